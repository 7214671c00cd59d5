// Conversion of a project of the older format (a ".vrj" project file, an ".isc" section
// file beside it and one ".iph" phrase file per section) into a current project (the three
// files of lib/book/ImdRecords.h) in the same directory.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "lib/book/ImdRecords.h"
#include "lib/book/ProjectWriter.h"
#include "platform/CString.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"

/// Converts one old project, a section per call so that the caller can show progress:
/// OpenConvert, then ConvertNextSection until it returns 0, then CloseConvert; the result
/// opens with CIntermediateBook as "Ncc.imdn" in the old project's directory. The audio
/// files stay where they are and keep their names. Owns every file it opens.
///
/// On-disk guarantees:
/// (1) The old files are only read.
/// (2) The new project is written by the project writer (lib/book/ProjectWriter.h) into
///     work files beside the old ones, and they take the project names only in
///     CloseConvert after the whole old chain converted: a failed or abandoned conversion
///     leaves no project behind. An existing project in the
///     directory is never replaced (OpenConvert refuses to start).
/// (3) What is written forms legal chains: new ids run 1, 2, ... in the order of the old
///     chains; the header's first and last section and count, each section's phrase
///     count, duration, group count and highest page are those of the records written;
///     every chain ends with 0; the first phrase of a section never starts a group; the
///     title texts and headings are stored escaped, as the book model stores them.
/// (4) Every old record is read at most once per chain: a chain that comes back to a
///     record, points outside its file, or runs on past the old section count fails the
///     conversion, so a damaged old project cannot make it run or grow without end.
///
/// Threads: one thread at a time.
class CConvertImd {
public:
    CConvertImd() = default;
    /// Closes what is open; an unfinished conversion is discarded (CloseConvert).
    ~CConvertImd();
    CConvertImd(const CConvertImd&) = delete;
    CConvertImd& operator=(const CConvertImd&) = delete;

    /// Opens the old project whose ".vrj" is path and creates the work files. The old
    /// project's section count, which the caller compares with the number of sections
    /// ConvertNextSection reports. -1 with a message box naming the file when an old file
    /// cannot be opened or read in full, a project file of the new names already exists or
    /// the work files cannot be made; -1 with a trace when a title text cannot be written,
    /// the old count is impossible, or a conversion is already open here.
    int OpenConvert(const char* path);
    /// Converts the next section of the old chain with its phrases: 1. 0 when the chain has
    /// ended, on a failure (traced; a message box when a phrase file cannot be opened) and
    /// on every call after either.
    int ConvertNextSection();
    /// Writes the header and closes every file. 0 when the whole old chain converted, as
    /// long as the old section count says, and the project files now carry their names;
    /// -1 otherwise (the work files are deleted, nothing is left behind).
    int CloseConvert();

private:
    enum class State { Closed, Converting, Finished, Failed };

    struct OldSection;
    struct OldPhrase;
    struct Totals;

    int RefuseOpen(const char* message);
    int Fail(const char* reason);
    bool ReadOldSection(int id, OldSection& section);
    bool ReadOldPhraseChain(const OldSection& section, kelm::platform::FileHandle& file,
                            std::vector<OldPhrase>& chain);
    bool WritePhrases(const OldSection& section, const std::vector<OldPhrase>& chain, IMD_SECTION_DATA& record);
    [[nodiscard]] bool WriteSection(const IMD_SECTION_DATA& record);
    /// Appends one text-table entry; its offset, or IMD_NO_TEXT when the write failed.
    DWORD AppendText(std::string_view text);
    DWORD AppendEscapedText(std::string_view text);
    void CloseFiles() noexcept;

    State m_state = State::Closed;
    kelm::platform::FileHandle m_hOldProject;
    kelm::platform::FileHandle m_hOldSection;
    kelm::book::ProjectWriter m_Writer;         ///< the new project, under work names
    CString m_strProjectDir;                    ///< with its final separator ("": current folder)
    IMD_PROJECT_DATA m_Header;
    IMD_SECTION_DATA m_LastSection;             ///< last section written; its next follows
    int m_iNextOldSecID = 0;                    ///< 0: the old chain has ended
    DWORD m_dwOldSectionCount = 0;
    DWORD m_dwConverted = 0;                    ///< sections written (their ids are 1..this)
    DWORD m_dwPhrasesWritten = 0;               ///< phrase records written (ids 1..this)
    DWORD m_dwElapsed = 0;                      ///< ms before the next section
    std::set<int> m_OldSectionsSeen;            ///< old section ids already converted
};
