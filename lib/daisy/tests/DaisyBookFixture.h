// A small DAISY book described in a test and written through the NCC and SMIL export
// holders the way the export drives them (one SMIL file per heading, a par per NCC
// element, the clips after it), with WAV files made by sox for its clips.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/daisy/CSmilFileWriter.h"
#include "lib/daisy/DaisyRecords.h"
#include "platform/WinTypes.h"
#include "platform/testing/TestSupport.h"

namespace kelm::testing {

/// One step of a book as a reader's cursor gives it: a navigation element (heading, page,
/// group; one phrase may bear several) or an audio clip.
struct BookStep {
    DWORD flags = 0;        ///< PHRINFO_SECTION, PHRINFO_PAGE_*, PHRINFO_GROUP, PHRINFO_AUDIO
    int level = 0;          ///< heading level
    std::string caption;    ///< heading text (CP932)
    std::string label;      ///< page label (CP932)
    std::string audio;      ///< audio file name of a clip
    DWORD beginMs = 0;
    DWORD endMs = 0;
};

BookStep Heading(int level, std::string caption);
BookStep Page(DWORD kind, std::string label);
BookStep Group();
BookStep Clip(std::string audio, DWORD beginMs, DWORD endMs);

struct BookLayout {
    int version = 1;        ///< 0 DAISY 2.0, 1 DAISY 2.02
    IPA_TITLE_INFO title;   ///< texts as given; FillTitleNumbers sets the numbers
    std::vector<BookStep> steps;
};

/// Sets the title numbers from the steps as a source book would report them: deepest
/// level, page counts and highest normal page, navigation items, total time.
void FillTitleNumbers(BookLayout& layout);

/// What writing a book gave.
struct WrittenBook {
    int result = 0;                          ///< 0, or the first failing holder's code
    int nccClosed = 0;                       ///< CSecFileExport::CloseFile's result
    DWORD nccSize = 0;
    std::vector<std::string> smilNames;      ///< in order
    std::vector<DWORD> nccElementOffsets;    ///< GetLastElementOffset after each NCC line
    std::vector<DWORD> smilElementOffsets;   ///< GetLastElementOffset after each par and clip
};

/// Writes the book: ncc.html through a CSecFileExport (created in workFolder, committed to
/// bookFolder), the SMIL files through a CPhrFileExport straight into bookFolder. CP932
/// folder paths.
WrittenBook WriteBook(const BookLayout& layout, const std::string& bookFolder, const std::string& workFolder);

/// "Small book" by "A. Writer" (English, UTF-8): the headings "Small book", "Chapter one"
/// and "Chapter two" at level 1 over 1.2 s each of "talk.wav".
BookLayout SmallBook();

/// A book written by WriteBook into a temporary folder of its own, with every audio file
/// it names present as an empty file (readers check that the files exist; nothing plays
/// them). ASCII folder path.
class TempDaisyBook {
public:
    explicit TempDaisyBook(BookLayout layout);
    std::string Folder() const;
    std::string Ncc() const;  ///< Folder() + "/ncc.html"
    const WrittenBook& Written() const { return m_written; }
    const BookLayout& Layout() const { return m_layout; }

private:
    TempDir m_dir;
    BookLayout m_layout;
    WrittenBook m_written;
};

/// Writes one SMIL file at path (CP932) through a CSmilFileWriter: the head and body head
/// of `info` in DAISY `version` (0 2.0, 1 2.02), then `body` (the writer's calls for pars,
/// anchors and clips), then the tail. A failing call is a test failure.
void WriteSmilFile(const std::string& path, const CSectionInformation& info, int version,
                   const std::function<void(CSmilFileWriter& writer, HANDLE file)>& body);

/// A SMIL 1.0 file in UTF-8 with its DOCTYPE: `head` and a layout in its head, `body` in
/// its body, both as they stand.
std::string SmilText(const std::string& head, const std::string& body);

/// Makes a mono 16-bit WAV file of each audio name the steps use in folder (UTF-8), long
/// enough for its clips; false when sox is missing or fails.
bool MakeClipAudio(const BookLayout& layout, const std::string& folder);

/// The text with the value of the "dc:date" meta replaced by 2000-01-01, after checking it
/// has the form yyyy-mm-dd (an empty text when it has not).
std::string WithFixedDate(const std::string& ncc);

}  // namespace kelm::testing
