/*
 * Generates XHTML and SMIL documents from a seed, puts given bytes on disk, and walks such a file
 * with CKELMMLParser from either end. A ScannedFile keeps the path, the bytes and the open handle
 * in step, and a walk notes kind, offsets and name for the items it reaches. The backward walk
 * turns its list round, so both directions yield document order. DocumentMaker takes its choices
 * from one random engine, so the seed and the order of the draws settle the text.
 */
#include "lib/book/tests/ScannerFixture.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "lib/book/CKELMMLReader.h"
#include "platform/CodePage.h"

namespace kelm::booktest {

// The path is built from m_dir, so the class has to declare m_dir before m_path; members are
// initialized in declaration order.
ScannedFile::ScannedFile(const std::string& bytes, const std::string& name) : m_path(m_dir.File(name))
{
    Rewrite(bytes);
}

void ScannedFile::Rewrite(const std::string& bytes)
{
    // The old handle goes before the file is written, because it was opened for shared reading
    // only. A caller that kept the handle's value has to fetch it again after a rewrite.
    m_file.Reset();
    m_bytes = bytes;
    kelm::testing::WriteFileBytes(m_path, bytes);
    m_file.Reset(CKELMMLReader::CreateFileA(m_path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
}

namespace {

// Reads the parser's present position, so it has to run before the next parse step moves on.
ScannedItem Current(const CKELMMLParser& parser, int kind)
{
    return {kind, parser.GetOffset(), parser.GetNextOffset(), parser.GetName()};
}

// Steps one way from one end of the file until a non-zero status or the step limit.
Walk WalkFromEnd(CKELMMLParser& parser, HANDLE file, size_t limit, bool forward)
{
    Walk walk;
    // A non-zero status here skips the loop and leaves the walk without items.
    walk.status = parser.ParseFirstXMLFile(file, 0, forward ? FILE_BEGIN : FILE_END);
    for (size_t step = 0; walk.status == 0; ++step) {
        // The limit counts steps, and the step that reports the end is one of them. With limit 3,
        // a file of exactly three items is marked endless, since a fourth call would be needed to
        // see its end; the limit must exceed the expected item count.
        if (step == limit) {
            walk.endless = true;
            break;
        }
        const int kind = forward ? parser.ParseNextXMLFile(file, &walk.status) : parser.ParsePrevXMLFile(file, &walk.status);
        // The step that ends the walk adds no item, as the parser's position then belongs to no
        // new one.
        if (walk.status == 0) walk.items.push_back(Current(parser, kind));
    }
    // Items were collected from the last to the first; reversing them allows a direct comparison
    // with a forward walk.
    if (!forward) std::reverse(walk.items.begin(), walk.items.end());
    return walk;
}

}  // namespace

Walk WalkForward(CKELMMLParser& parser, HANDLE file, size_t limit) { return WalkFromEnd(parser, file, limit, true); }

Walk WalkBackward(CKELMMLParser& parser, HANDLE file, size_t limit) { return WalkFromEnd(parser, file, limit, false); }

// Drops an end item that shares its offset with the start item just before it, which is how one
// empty tag shows up as two items. A start at 10 followed by an end at 10 keeps only the start; an
// end at 15 stays.
std::vector<ScannedItem> WithoutEmptyElementEnds(const std::vector<ScannedItem>& items)
{
    std::vector<ScannedItem> kept;
    for (size_t i = 0; i < items.size(); ++i) {
        const bool extraEnd = i > 0 && items[i].kind == KELMML_ITEM_END && items[i - 1].kind == KELMML_ITEM_START &&
                              items[i].offset == items[i - 1].offset;
        if (!extraEnd) kept.push_back(items[i]);
    }
    return kept;
}

namespace {

// Builds one document per Make call. Adding, removing or moving a draw changes everything
// generated after it for the same seed. The standard leaves the distribution's algorithm to the
// library, so another library may give other text for that seed.
class DocumentMaker {
public:
    explicit DocumentMaker(const DocumentOptions& options) : m_options(options), m_random(options.seed) {}

    std::string Make()
    {
        switch (m_options.kind) {
        case DocumentKind::Ncc:
            return Ncc();
        case DocumentKind::Smil:
            return Smil();
        case DocumentKind::DiscInfo:
            return DiscInfo();
        }
        return {};
    }

private:
    // Yields 0 to count - 1, so count must be at least 1 and must not exceed the size of the table
    // it indexes.
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
    bool Chance(int percent) { return Pick(100) < percent; }

    // Follows the choice made in Prolog, which therefore has to run first. Blank ignores that
    // choice, so both kinds of line break can occur in one document.
    std::string Newline() { return m_crlf ? "\r\n" : "\n"; }
    // White space between attributes: often one blank, sometimes a line break and a tab.
    std::string Blank()
    {
        static const char* const blanks[] = {" ", " ", " ", "  ", "\t", "\r\n\t", "\n  "};
        return blanks[Pick(7)];
    }
    std::string Attribute(const std::string& name, const std::string& value)
    {
        // The value is written unescaped. That holds for Words because its quotes are entities, so
        // neither quote character can end the attribute early.
        const char quote = Chance(20) ? '\'' : '"';
        return Blank() + name + (Chance(10) ? " = " : "=") + quote + value + quote;
    }
    std::string Number(const char* format, int value)
    {
        // The longest result, "ncc.html#bookid_" with a number, takes 22 characters at six digits
        // and 26 at ten, which fits the buffer.
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return text;
    }
    // Words with entities, references and (in a Shift_JIS document) Japanese text.
    std::string Words(int length)
    {
        static const char* const latin[] = {"daisy", "talking", "book", "&amp;", "&lt;x&gt;", "&quot;q&quot;",
                                            "caf&#233;", "&#x41;", "page", "it&apos;s"};
        // In CP932 several of these characters, such as 表 and ソ, end in the byte 0x5C, the ASCII
        // backslash, which catches code that treats every byte as a character.
        static const char* const japanese[] = {"表", "ソ", "能", "日本語", "本", "十"};
        std::string text;
        // Length is a minimum in bytes, and the last word may overshoot it. For 10, "daisy" (5) is
        // too short and "daisy book" (10) stops the loop; for 1, a single word results.
        while (static_cast<int>(text.size()) < length) {
            if (!text.empty()) text += ' ';
            if (m_options.shiftJis && Chance(40))
                text += kelm::platform::Utf8ToCp932(japanese[Pick(6)]);
            else
                text += latin[Pick(10)];
        }
        return text;
    }
    std::string Value(int length) { return Words(length); }
    // Text of an element: mostly short, now and then far longer than the window.
    std::string ElementText() { return Words(Chance(8) ? 300 + Pick(2500) : 1 + Pick(30)); }
    // The name may carry attributes, as the region tag in Smil does; they are copied as they
    // stand.
    std::string EmptyTag(const std::string& name) { return "<" + name + (Chance(50) ? " />" : "/>"); }

    std::string Prolog(const char* doctype)
    {
        // Drawn before the first Newline call, so that one document keeps one line ending outside
        // its attribute blanks.
        m_crlf = Chance(60);
        std::string text = std::string("<?xml version=\"1.0\" encoding=\"") +
                           (m_options.shiftJis ? "Shift_JIS" : "utf-8") + "\"?>" + Newline();
        text += std::string("<!DOCTYPE ") + doctype + (Chance(50) ? " []" : "") + ">" + Newline();
        return text;
    }

    std::string Meta(const std::string& name, const std::string& content, bool scheme)
    {
        std::string line = "\t<meta" + Attribute("name", name) + Attribute("content", content);
        if (scheme) line += Attribute("scheme", "ISBN");
        return line + (Chance(50) ? Blank() : "") + "/>" + Newline();
    }

    std::string Head(const char* title)
    {
        std::string text = "<head>" + Newline() + "\t<title>" + title + " " + Words(10) + "</title>" + Newline();
        text += "\t<meta http-equiv=\"Content-type\" content=\"text/html; charset=" +
                std::string(m_options.shiftJis ? "Shift_JIS" : "utf-8") + "\"/>" + Newline();
        static const char* const names[] = {"dc:creator", "dc:title", "dc:publisher", "dc:source", "ncc:narrator",
                                            "ncc:generator", "ncc:totalTime", "ncc:depth"};
        const int metas = 5 + Pick(10);
        // Picks one of the 5 to 14 meta elements to hold at least 1,500 bytes, so every head has
        // one long attribute value whatever else is drawn.
        const int longOne = Pick(metas);
        for (int i = 0; i < metas; ++i) {
            const std::string content = i == longOne ? Value(1500 + Pick(2500)) : Value(1 + Pick(40));
            text += Meta(names[Pick(8)], content, Chance(20));
        }
        // Words never yields two hyphens or "?>", so neither this comment nor the processing
        // instruction below can end early.
        text += "\t<!-- made by the scanner tests: " + Words(20) + " -->" + Newline();
        text += "\t<?kelm-test " + Words(8) + "?>" + Newline();
        return text + "</head>" + Newline();
    }

    std::string Ncc()
    {
        std::string text = Prolog("html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                  "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"");
        text += "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">" + Newline();
        text += Head("NCC") + "<body>" + Newline();
        for (int i = 1; i <= m_options.elements; ++i) {
            // Both parts come from the loop counter, so targets and ids stay unique within the
            // document.
            const std::string href = Number("kmv%06d.smil", i) + Number("#bookid_%06d", i);
            // Headings take two of the five outcomes, about 40 percent; pages, groups and
            // paragraphs get about 20 percent each. With no elements the body stays empty.
            switch (Pick(5)) {
            case 0:
            case 1: {
                const std::string level = std::to_string(1 + Pick(6));
                text += "\t<h" + level + Attribute("id", Number("heading_%06d", i)) + Attribute("class", "section") +
                        "><a" + Attribute("href", href) + ">" + ElementText() + "</a></h" + level + ">" + Newline();
                break;
            }
            case 2:
                text += "\t<span" + Attribute("class", "page-normal") + Attribute("id", Number("page_%06d", i)) +
                        "><a" + Attribute("href", href) + ">" + std::to_string(i) + "</a></span>" + Newline();
                break;
            case 3:
                text += "\t<div" + Attribute("class", "group") + "><a" + Attribute("href", href) + ">!</a></div>" +
                        Newline();
                break;
            default:
                text += "\t<p>" + ElementText() + EmptyTag("br") + "</p>" + Newline();
                break;
            }
        }
        return text + "</body>" + Newline() + "</html>" + Newline();
    }

    std::string Smil()
    {
        std::string text = Prolog("smil PUBLIC \"-//W3C//DTD SMIL 1.0//EN\" \"http://www.w3.org/TR/REC-smil/SMIL10.dtd\"");
        text += "<smil>" + Newline() + "<head>" + Newline();
        // The title plays the part of the long value here, because this document does not go
        // through Head.
        text += Meta("ncc:totalElapsedTime", "0:01:02.500", false) + Meta("dc:title", Value(1500 + Pick(2500)), false);
        text += "\t<layout>" + EmptyTag("region id=\"txtView\"") + "</layout>" + Newline();
        text += "</head>" + Newline() + "<body>" + Newline() + "\t<seq dur=\"12.345s\">" + Newline();
        int phrase = 1;
        for (int i = 1; i <= m_options.elements; ++i) {
            text += "\t\t<par endsync=\"last\"" + Attribute("id", Number("par_%06d", i));
            if (Chance(20)) text += Attribute("system-required", "pagenumber-on");
            text += ">" + Newline() + "\t\t\t<text" + Attribute("src", Number("ncc.html#bookid_%06d", i)) +
                    Attribute("id", Number("text_%06d", i)) + "/>" + Newline() + "\t\t\t<seq>" + Newline();
            const int clips = 1 + Pick(4);
            for (int c = 0; c < clips; ++c) {
                // Numbers rise by 1 to 3 across the whole document, so clip ids are unique and
                // ascending but have gaps. They are written in hexadecimal: phrase 10 becomes
                // "phrase_00000a".
                phrase += 1 + Pick(3);
                text += "\t\t\t\t<audio" + Attribute("src", "kmv000001.mp3") + Attribute("clip-begin", "npt=1.000s") +
                        Attribute("clip-end", "npt=2.250s") + Attribute("id", Number("phrase_%06x", phrase)) + "/>" +
                        Newline();
            }
            text += "\t\t\t</seq>" + Newline() + "\t\t</par>" + Newline();
        }
        return text + "\t</seq>" + Newline() + "</body>" + Newline() + "</smil>" + Newline();
    }

    std::string DiscInfo()
    {
        std::string text = Prolog("html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                  "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"");
        // The language is fixed to Japanese even when the text is plain ASCII; the encoding alone
        // follows the shiftJis option.
        text += "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"ja\" lang=\"ja\">" + Newline();
        text += Head("CD Information") + "<body>" + Newline();
        for (int i = 1; i <= m_options.elements; ++i)
            text += "<a" + Attribute("href", Number("./book%d/ncc.html", i)) + ">" + ElementText() + "</a>" + Newline();
        return text + "</body>" + Newline() + "</html>" + Newline();
    }

    DocumentOptions m_options;
    std::mt19937 m_random;
    bool m_crlf = true;
};

}  // namespace

// Each call seeds a fresh maker, so documents do not depend on those generated earlier.
std::string GenerateDocument(const DocumentOptions& options) { return DocumentMaker(options).Make(); }

}  // namespace kelm::booktest
