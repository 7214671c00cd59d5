/*
 * Writes one SMIL file as text, from the head through nested par, seq, audio and anchor lines to
 * the closing tags. The expected order is CreateHead, CreateBodyHead, then for each phrase
 * CreatePar followed by its clips and links, and last CreateTail. m_openElements is the stack of
 * elements open inside the body's outer seq; it gives each line's indentation, the end tag due
 * next and whether a call is allowed. Body lines gather in m_pending before they reach m_pWriter,
 * while head and tail bypass it and so flush it first. Byte offsets of written tags are worked out
 * on the way and kept in m_dwLastElementOffset.
 */
#include "lib/daisy/CSmilFileWriter.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "lib/book/CKELMMLString.h"
#include "lib/daisy/DaisyPath.h"
#include "lib/daisy/DaisyXmlOutput.h"

using kelm::daisy::AppendSeconds;
using kelm::daisy::AppendTag;
using kelm::daisy::AppendXmlOnce;
using kelm::daisy::EscapeXmlOnce;
using kelm::daisy::FormatTag;
using kelm::daisy::TagKind;
using kelm::daisy::WriteRaw;

namespace {

constexpr const char* kCrLf = "\r\n";
// Lines gathered before they go to the writer: some forty clips' worth.
constexpr size_t kPendingBytes = 4096;

std::string Clock(DWORD ms)
{
    char text[32];
    return CKELMMLString::ConvertStringTime(text, ms, 1);
}

std::string Seconds(DWORD ms)
{
    std::string text;
    kelm::daisy::AppendSeconds(text, ms);
    return text;
}

}  // namespace

CSmilFileWriter::CSmilFileWriter() : m_pWriter(std::make_unique<CKELMMLWriter>(kelm::daisy::kTextFileBufferBytes)) {}

CSmilFileWriter::~CSmilFileWriter() = default;

// Drops whatever an abandoned file left behind. The writer is replaced when it still buffers
// bytes, since these would otherwise end up in the next file; this test has to come before
// m_pending is cleared. The version goes back to 0, so a 2.02 book must set it again before
// CreateHead.
void CSmilFileWriter::Restart()
{
    if (m_pWriter->GetBufferedLength() != 0 || !m_pending.empty())
        m_pWriter = std::make_unique<CKELMMLWriter>(kelm::daisy::kTextFileBufferBytes);
    m_pending.clear();
    m_pendingFile = nullptr;
    m_offsets.Reset();
    m_iDaisyVersion = 0;
    m_dwPhraseCount = 0;
    m_openElements.clear();
    m_dwLastElementOffset = 0;
}

// Number 12 gives "kmv000012.smil". Either output may be null; nameOut needs 15 bytes for numbers
// of up to six digits, fullPathOut MAX_PATH.
void CSmilFileWriter::GetSmilFileName(LPCSTR folder, int number, LPSTR fullPathOut, LPSTR nameOut)
{
    char name[32];
    std::snprintf(name, sizeof name, "kmv%06d.smil", number);
    if (nameOut) std::strcpy(nameOut, name);
    if (folder && fullPathOut) (void)kelm::daisy::JoinPath(folder, name, fullPathOut, MAX_PATH);
}

int CSmilFileWriter::CreateHead(HANDLE file, const CSectionInformation* info)
{
    if (!info) return -62;
    // Waiting lines go to m_pendingFile, which may be an earlier file, so they leave before the
    // offset count restarts.
    if (const int result = FlushPending(); result != 0) return result;
    m_offsets.Reset();  // a new file begins
    // Any version but 0 selects the 2.02 names. The reader accepts both spellings of the two time
    // entries.
    const bool daisy202 = m_iDaisyVersion != 0;
    // The declaration in DAISY 2.0 too: without it a Shift_JIS file would be read as UTF-8.
    const std::string charset = EscapeXmlOnce(info->GetCharset());
    std::string head = charset.empty() ? "<?xml version=\"1.0\"?>" : "<?xml version=\"1.0\" encoding=\"" + charset + "\"?>";
    head += kCrLf;
    head += "<!DOCTYPE smil PUBLIC \"-//W3C//DTD SMIL 1.0//EN\" \"http://www.w3.org/TR/REC-smil/SMIL10.dtd\">";
    head += kCrLf;
    head += "<smil>";
    head += kCrLf;
    head += "<head>";
    head += kCrLf;
    const auto meta = [&](std::string_view name, std::string_view content) {
        head += "\t" + FormatTag(TagKind::Empty, "meta", {{"name", name}, {"content", content}}) + kCrLf;
    };
    meta("dc:title", info->GetTitle());
    meta("dc:format", daisy202 ? "Daisy 2.02" : "Daisy 2.0");
    meta("dc:identifier", info->GetIdentifier());
    meta("ncc:generator", info->GetGenerator());
    meta(daisy202 ? "ncc:totalElapsedTime" : "total-elapsed-time", Clock(info->m_dwTotalElapsed));
    meta(daisy202 ? "ncc:timeInThisSmil" : "time-in-this-smil", Clock(info->m_dwTimeInThis));
    meta("title", info->GetCaption());
    head += "\t<layout>";
    head += kCrLf;
    head += "\t\t" + FormatTag(TagKind::Empty, "region", {{"id", daisy202 ? "txtView" : "txt-view"}}) + kCrLf;
    head += "\t</layout>";
    head += kCrLf;
    head += "</head>";
    head += kCrLf;
    return WriteRaw(*m_pWriter, file, head);
}

int CSmilFileWriter::CreateBodyHead(HANDLE file, const CSectionInformation* info)
{
    if (!info) return -62;
    if (const int result = FlushPending(); result != 0) return result;
    // Clip ids start again at 1 in each body. The outer seq written below is not put on the stack,
    // so CloseAll leaves it open and CreateTail closes it.
    m_dwPhraseCount = 0;
    m_openElements.clear();
    return WriteRaw(*m_pWriter, file,
                    std::string("<body>") + kCrLf + FormatTag(TagKind::Start, "seq", {{"dur", Seconds(info->m_dwTimeInThis)}}) +
                        kCrLf);
}

std::string& CSmilFileWriter::StartLine(size_t depth)
{
    // One buffer for every line of the file: a line costs no allocation once it has grown.
    m_line.assign(depth, '\t');
    return m_line;
}

int CSmilFileWriter::EndLine(HANDLE file, size_t depth, DWORD* offset)
{
    // m_pending holds lines of a single file, so a change of handle sends the old file's lines out
    // first.
    if (file != m_pendingFile) {
        if (const int result = FlushPending(); result != 0) return result;
        m_pendingFile = file;
    }
    m_line += kCrLf;
    // The tag begins after the lines still waiting and the line's tabs.
    const DWORD tagOffset = m_offsets.Next(*m_pWriter, file) + static_cast<DWORD>(m_pending.size() + depth);
    // Appended only after the offset is taken, because the sum needs the size of the earlier lines
    // alone. With the next write due at 500, 120 bytes waiting and two tabs, the tag starts at
    // 622; the flush below does not change that.
    m_pending += m_line;
    if (m_pending.size() >= kPendingBytes) {
        if (const int result = FlushPending(); result != 0) return result;
    }
    if (offset) *offset = tagOffset;
    return 0;
}

int CSmilFileWriter::FlushPending()
{
    if (m_pending.empty()) return 0;
    const int result = WriteRaw(*m_pWriter, m_pendingFile, m_pending);
    // Cleared after a failed write too, so those lines are not sent a second time.
    m_pending.clear();
    return result;
}

int CSmilFileWriter::Push(HANDLE file, Open element, std::string_view tag, DWORD* offset)
{
    // The outer seq counts as one level: a par on the empty stack gets one tab, a seq inside it
    // two.
    const size_t depth = m_openElements.size() + 1;
    StartLine(depth) += tag;
    if (const int result = EndLine(file, depth, offset); result != 0) return result;
    // Pushed only once the line is accepted, so a failure leaves no element to close that was not
    // recorded as opened.
    m_openElements.push_back(element);
    return 0;
}

// The stack must not be empty. Its size before the pop equals the depth Push used, so the end tag
// lines up with its start tag.
int CSmilFileWriter::Pop(HANDLE file, DWORD* offset)
{
    const Open element = m_openElements.back();
    const size_t depth = m_openElements.size();
    StartLine(depth) += element == Open::Par ? "</par>" : element == Open::Seq ? "</seq>" : "</a>";
    if (const int result = EndLine(file, depth, offset); result != 0) return result;
    m_openElements.pop_back();
    return 0;
}

int CSmilFileWriter::CloseAll(HANDLE file)
{
    while (!m_openElements.empty()) {
        if (const int result = Pop(file); result != 0) return result;
    }
    return 0;
}

int CSmilFileWriter::CreateTail(HANDLE file)
{
    if (const int result = CloseAll(file); result != 0) return result;
    if (const int result = FlushPending(); result != 0) return result;
    if (const int result = WriteRaw(*m_pWriter, file, std::string("</seq>") + kCrLf + "</body>" + kCrLf + "</smil>" + kCrLf);
        result != 0)
        return result;
    DWORD written = 0;
    return m_pWriter->WriteFile(file, nullptr, 0, &written) ? 0 : -61;
}

int CSmilFileWriter::CreatePar(HANDLE file, LPCSTR nccName, LPCSTR elementId, LPCSTR bookId)
{
    // Ends the previous phrase, so pars do not nest.
    if (const int result = CloseAll(file); result != 0) return result;
    if (const int result = Push(file, Open::Par, "<par endsync=\"last\">"); result != 0) return result;
    // The reference is escaped whole, as one value.
    m_value.assign(nccName ? nccName : "");
    m_value += '#';
    m_value += elementId ? elementId : "";
    const size_t depth = m_openElements.size() + 1;
    AppendTag(StartLine(depth), TagKind::Empty, "text", {{"src", m_value}, {"id", bookId ? bookId : ""}});
    DWORD offset = 0;
    if (const int result = EndLine(file, depth, &offset); result != 0) return result;
    // The offset kept is that of the text element, not of the par around it.
    m_dwLastElementOffset = offset;
    return 0;
}

int CSmilFileWriter::CreateAudio(HANDLE file, LPCSTR src, DWORD beginMs, DWORD endMs)
{
    // Design note 2: a clip belongs to a par.
    if (m_openElements.empty()) return -62;
    // Directly inside a par the clip first opens a seq, which later clips share. Inside an anchor
    // or an open seq it is added as it stands.
    if (m_openElements.back() == Open::Par) {
        if (const int result = Push(file, Open::Seq, "<seq>"); result != 0) return result;
    }
    // Every clip of a book passes here: the line is written straight into the line buffer,
    // the times and the id without a format string.
    const size_t depth = m_openElements.size() + 1;
    std::string& line = StartLine(depth);
    line += "<audio src=\"";
    const char* const source = src ? src : "";
    // The escaped file name is reused while the source stays the same, as it often does for
    // successive clips. The empty test covers the first call.
    if (m_clipName.empty() || m_clipSource != source) {
        m_clipSource = source;
        m_clipName.clear();
        AppendXmlOnce(m_clipName, kelm::daisy::FileNamePart(source));
    }
    line += m_clipName;
    line += "\" clip-begin=\"npt=";
    AppendSeconds(line, beginMs);
    line += "\" clip-end=\"npt=";
    AppendSeconds(line, endMs);
    line += "\" id=\"phrase_";
    // The number is hexadecimal: after nine clips the next id is "phrase_00000a", the form the
    // reader's search by key and number looks for.
    kelm::daisy::AppendSixDigits(line, m_dwPhraseCount + 1, 16);
    line += "\"/>";
    DWORD offset = 0;
    if (const int result = EndLine(file, depth, &offset); result != 0) return result;
    // Counted only after success, so a failed clip does not use up a number.
    ++m_dwPhraseCount;
    m_dwLastElementOffset = offset;
    return 0;
}

int CSmilFileWriter::CreateLink(HANDLE file, LPCSTR href, int open)
{
    DWORD offset = 0;
    if (open) {
        // Design note 3: an anchor lives in a par, in a seq of its own.
        if (m_openElements.empty()) return -62;
        if (const int result = Push(file, Open::Seq, "<seq>"); result != 0) return result;
        if (const int result = Push(file, Open::Anchor, FormatTag(TagKind::Start, "a", {{"href", href ? href : ""}}), &offset);
            result != 0)
            return result;
    } else {
        if (m_openElements.empty() || m_openElements.back() != Open::Anchor) return -62;
        if (const int result = Pop(file); result != 0) return result;
        // The first Pop closes the anchor, the second the seq opened with it, which lies directly
        // below on the stack. The offset kept is that of the "</seq>" tag. A clip that follows
        // joins the seq around the link or, directly in the par, opens a new one.
        if (const int result = Pop(file, &offset); result != 0) return result;
    }
    m_dwLastElementOffset = offset;
    return 0;
}
