// Helpers shared by the XML scanner's tests: a file of given bytes opened for reading, and
// walks that record every item the scanner returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/book/CKELMMLParser.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace kelm::booktest {

/// Writes bytes to a fresh temporary file and keeps it open for reading (shared read).
class ScannedFile {
public:
    explicit ScannedFile(const std::string& bytes, const std::string& name = "scanned.xml");
    ScannedFile(const ScannedFile&) = delete;
    ScannedFile& operator=(const ScannedFile&) = delete;

    HANDLE Handle() const { return m_file.Get(); }
    const std::string& Path() const { return m_path; }
    const std::string& Bytes() const { return m_bytes; }
    /// Replaces the file's bytes (reopened: the handle changes).
    void Rewrite(const std::string& bytes);

private:
    kelm::testing::TempDir m_dir;
    std::string m_path;
    std::string m_bytes;
    kelm::platform::FileHandle m_file;
};

/// Kinds of generated documents: ncc.html, a SMIL file, a disc information page.
enum class DocumentKind { Ncc, Smil, DiscInfo };

struct DocumentOptions {
    DocumentKind kind = DocumentKind::Ncc;
    uint32_t seed = 1;
    int elements = 40;       ///< body elements (headings, pars, links)
    bool shiftJis = false;   ///< declared Shift_JIS, with Japanese text in CP932
};

/// A well-formed document of that kind made from the seed: CR LF or LF line ends, blanks
/// and line breaks between attributes, both quote characters, entities and character
/// references, comments, a processing instruction, a DOCTYPE with an empty internal subset,
/// empty-element tags, and items longer than the scanner's window (a meta content of
/// thousands of bytes, long text runs). No ">" inside values or comments.
std::string GenerateDocument(const DocumentOptions& options);

/// One item as a step returned it.
struct ScannedItem {
    int kind = 0;
    DWORD offset = 0;
    DWORD nextOffset = 0;
    std::string name;

    bool operator==(const ScannedItem&) const = default;
};

/// How a walk ended: the last status (1 end of file, 2 start of file, or an error) and
/// whether the step limit cut it short.
struct Walk {
    std::vector<ScannedItem> items;
    int status = 0;
    bool endless = false;
};

/// Steps forward from the start of the file until a non-zero status; at most `limit` steps.
Walk WalkForward(CKELMMLParser& parser, HANDLE file, size_t limit);
/// Steps backward from the end of the file; the items come back in file order.
Walk WalkBackward(CKELMMLParser& parser, HANDLE file, size_t limit);
/// The forward items without the extra end of each empty-element tag (the items a backward
/// walk returns).
std::vector<ScannedItem> WithoutEmptyElementEnds(const std::vector<ScannedItem>& items);

}  // namespace kelm::booktest
