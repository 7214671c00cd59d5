// The XML scanner on truncated, damaged and random files (fixed seeds): every walk ends,
// in an error where the file ends inside a tag, and no step or search reads out of
// bounds (the sanitizer build runs these too).
#include "lib/book/CKELMMLParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "lib/book/tests/ScannerFixture.h"

namespace {

using kelm::booktest::DocumentKind;
using kelm::booktest::GenerateDocument;
using kelm::booktest::ScannedFile;
using kelm::booktest::ScannedItem;
using kelm::booktest::WalkBackward;
using kelm::booktest::WalkForward;
using kelm::booktest::WithoutEmptyElementEnds;

// Feeds cut, mutated and random bytes to one long-lived scanner and checks that it keeps its
// promises. BaseDocuments supplies well-formed input, Damage spoils it and picks search patterns
// and offsets, and Exercise walks the result both ways, reads attributes and runs the searches.
// Only status codes, bounds and the agreement of the two walks are checked here, as damaged input
// has no right answer to compare with. Random choices come from seeded generators, so a failing
// round can be repeated.
bool IsOneOf(int value, std::initializer_list<int> allowed)
{
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

class Damage {
public:
    explicit Damage(uint32_t seed) : m_random(seed) {}

    // Gives 0 to count - 1, so count must be at least 1; callers with possibly empty input have to
    // check first.
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }

    std::string RandomBytes()
    {
        static const std::string markup = "<<<>>>//==\"\"''  \t\r\n!?-&;#xabcdefghAUDIOpar0123456789";
        std::string bytes(Pick(3000), '\0');
        // About eight bytes in ten come from the markup set, so that random files still open tags,
        // quotes and attributes often enough to reach the deeper scanner paths.
        for (char& c : bytes) c = Pick(10) < 8 ? markup[Pick(static_cast<int>(markup.size()))] : static_cast<char>(Pick(256));
        return bytes;
    }

    std::string Mutate(std::string bytes)
    {
        static const std::string markup = "<>/=\"' \0&!?";
        // One to eight edits. The loop stops early once erasing has emptied the text, because
        // Pick(0) has no valid range.
        for (int edits = 1 + Pick(8); edits > 0 && !bytes.empty(); --edits) {
            const size_t at = Pick(static_cast<int>(bytes.size()));
            const char c = Pick(2) ? markup[Pick(static_cast<int>(markup.size()))] : static_cast<char>(Pick(256));
            switch (Pick(3)) {
            case 0:
                bytes.insert(at, 1, c);
                break;
            case 1:
                // The count may run past the end; erase then removes just what is left.
                bytes.erase(at, 1 + Pick(20));
                break;
            default:
                bytes[at] = c;
                break;
            }
        }
        return bytes;
    }

    // A slice of the file to search for (a name or value that may well be there).
    std::string Slice(const std::string& bytes)
    {
        // Below two bytes Pick(size - 1) would have no valid range. One call in ten also takes
        // this path, giving a run of up to 300 letters that is unlikely to be in the file.
        if (bytes.size() < 2 || Pick(10) == 0) return std::string(1 + Pick(300), 'x');
        const size_t at = Pick(static_cast<int>(bytes.size() - 1));
        return bytes.substr(at, 1 + Pick(12));
    }

    // Reaches from 0 to size + 1, so searches also start at the end of the file and one byte
    // beyond it.
    DWORD Offset(const std::string& bytes) { return static_cast<DWORD>(Pick(static_cast<int>(bytes.size()) + 2)); }

private:
    std::mt19937 m_random;
};

// Steps both ways, reads attributes, and searches; returns the forward walk's status.
int Exercise(CKELMMLParser& parser, const ScannedFile& file, Damage& damage)
{
    const std::string& bytes = file.Bytes();
    const size_t limit = 2 * bytes.size() + 8;  // every step but an empty element's end moves on
    const auto forward = WalkForward(parser, file.Handle(), limit);
    EXPECT_FALSE(forward.endless);
    EXPECT_TRUE(IsOneOf(forward.status, {KELMML_END_OF_FILE, KELMML_MALFORMED})) << forward.status;
    const auto backward = WalkBackward(parser, file.Handle(), limit);
    EXPECT_FALSE(backward.endless);
    EXPECT_TRUE(IsOneOf(backward.status, {KELMML_START_OF_FILE, KELMML_MALFORMED})) << backward.status;
    // The walks are compared only when the forward one got through the file; after a malformed tag
    // they may stop at different places.
    if (forward.status == KELMML_END_OF_FILE) {
        EXPECT_EQ(backward.status, KELMML_START_OF_FILE);
        EXPECT_EQ(backward.items, WithoutEmptyElementEnds(forward.items));
    }

    int tagsRead = 0;
    for (const ScannedItem& item : forward.items) {
        // The counter moves on start tags only, since the kind is tested first. Reading stops
        // after 20 of them to keep each round short.
        if (item.kind != KELMML_ITEM_START || ++tagsRead > 20) continue;
        EXPECT_EQ(parser.ParseSpecifiedOffset(file.Handle(), item.offset, 1), 0);
        const int count = parser.ParseCurBufferAttrs();
        EXPECT_TRUE(count >= 0 && count <= CKELMMLAttrs::kPoolSize);
        for (int i = 1; i <= count; ++i) {
            const CAttributes* attribute = parser.GetAttrsElement(i);
            // Strictly less, because at least the closing quote and the end of the tag follow a
            // value.
            EXPECT_LT(attribute->m_dwValueOffset + attribute->m_iValueLength, item.nextOffset);
        }
        parser.ParseCurBufferQName(damage.Slice(bytes).c_str(), damage.Pick(2));
    }

    for (int search = 0; search < 4; ++search) {
        const std::string pattern = damage.Slice(bytes);
        const DWORD offset = damage.Offset(bytes);
        // A failed name search gives the PREV code in the forward direction too, unlike the value
        // searches, which have a code for each direction.
        EXPECT_TRUE(IsOneOf(parser.ParseNextSpecifiedName(pattern.c_str(), file.Handle(), offset, damage.Pick(2)),
                            {0, KELMML_NOT_FOUND_PREV}));
        EXPECT_TRUE(IsOneOf(parser.ParsePrevSpecifiedName(nullptr, file.Handle(), offset, 1), {0, KELMML_NOT_FOUND_PREV}));
        EXPECT_TRUE(IsOneOf(parser.ParseNextSpecifiedValue(pattern.c_str(), file.Handle(), offset, 1),
                            {0, KELMML_NOT_FOUND_NEXT}));
        EXPECT_TRUE(IsOneOf(parser.ParsePrevSpecifiedValue(nullptr, file.Handle(), offset, damage.Pick(2)),
                            {0, KELMML_NOT_FOUND_PREV}));
        DWORD found = 0;
        // The wanted number runs from -8 to 55, so negative ones are tried as well.
        EXPECT_TRUE(IsOneOf(parser.ParseBSearchSpecifiedValue(pattern.substr(0, 3).c_str(), damage.Pick(64) - 8,
                                                              file.Handle(), &found),
                            {0, KELMML_NOT_FOUND_NEXT}));
        // 0xFFFFFFFF marks a search that found nothing; otherwise the offset must lie within the
        // file or at its end.
        EXPECT_TRUE(found == 0xFFFFFFFF || found <= bytes.size());
        int status = 0;
        parser.ParseNextXMLFile(file.Handle(), &status);  // from wherever a search left it
        parser.ParsePrevXMLFile(file.Handle(), &status);
    }
    return forward.status;
}

std::vector<std::string> BaseDocuments()
{
    std::vector<std::string> documents;
    // Three kinds with two seeds each give six documents; seed 22 is even and therefore the
    // Shift_JIS one of each pair.
    for (const DocumentKind kind : {DocumentKind::Ncc, DocumentKind::Smil, DocumentKind::DiscInfo})
        for (uint32_t seed = 21; seed < 23; ++seed) documents.push_back(GenerateDocument({kind, seed, 8, seed % 2 == 0}));
    return documents;
}

TEST(CKELMMLParserFuzzTest, TruncatedFilesEndInAnErrorWhenCutInsideATag)
{
    const std::vector<std::string> documents = BaseDocuments();
    Damage damage(0x5EED);
    ScannedFile file("");
    CKELMMLParser parser;
    for (int round = 0; round < 1500; ++round) {
        const std::string& document = documents[round % documents.size()];
        // The length is at most size - 1, so at least the last byte is lost, and an empty file is
        // possible.
        const std::string cut = document.substr(0, damage.Pick(static_cast<int>(document.size())));
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << cut.size() << " bytes");
        file.Rewrite(cut);
        const int status = Exercise(parser, file, damage);
        const size_t lastOpen = cut.rfind('<');
        // A '<' with no '>' after it means the cut fell inside a tag: "<a><b" has its last '<' at
        // 3 and nothing closes it, so the walk must end as malformed.
        const bool insideTag = lastOpen != std::string::npos && cut.find('>', lastOpen) == std::string::npos;
        EXPECT_EQ(status, insideTag ? KELMML_MALFORMED : KELMML_END_OF_FILE);
        if (HasFatalFailure() || HasFailure()) break;
    }
}

TEST(CKELMMLParserFuzzTest, DamagedAndRandomFilesNeverCrashNorLoop)
{
    const std::vector<std::string> documents = BaseDocuments();
    Damage damage(0xC0FFEE);
    ScannedFile file("");
    CKELMMLParser parser;
    for (int round = 0; round < 2500; ++round) {
        // Of every five rounds, three mutate a document and two use random bytes.
        const std::string bytes =
            round % 5 < 3 ? damage.Mutate(documents[round % documents.size()]) : damage.RandomBytes();
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << bytes.size() << " bytes");
        file.Rewrite(bytes);
        // The status is ignored: damage may or may not leave a file that can be walked to its end.
        Exercise(parser, file, damage);
        if (HasFailure()) break;
    }
}

}  // namespace
