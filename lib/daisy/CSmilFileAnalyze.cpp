#include "lib/daisy/CSmilFileAnalyze.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lib/book/XmlEntities.h"
#include "lib/daisy/DaisyClock.h"
#include "lib/daisy/DaisyXmlInput.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

using kelm::platform::BeginsNoCase;
using kelm::platform::EqualsNoCase;

// Where a forward walk through the body ends: the body's or the smil's end tag, or the start
// of another body (a damaged file's).
bool IsBodyEnd(int kind, std::string_view name)
{
    if (kind == KELMML_ITEM_START) return EqualsNoCase(name, "body");
    return kind == KELMML_ITEM_END && (EqualsNoCase(name, "body") || EqualsNoCase(name, "smil"));
}

using kelm::platform::EndsNoCase;

constexpr kelm::platform::TraceTag kTrace("@SMIL");

// The start of a value read from the book, as a trace shows it (at most 64 bytes, whole
// characters).
std::string Excerpt(std::string_view text)
{
    return std::string(text.substr(0, kelm::platform::Cp932PrefixLength(text, 64)));
}

// Copies text into a record's text buffer; a text that does not fit leaves it empty (a cut
// file name or id would name something else). So does a text holding a NUL byte: the
// record would end it there, and an id cut so would be met where no search for it finds it.
void CopyText(char (&buffer)[CPhraseInformation::kTextSize], const std::string& text, DWORD offset)
{
    if (text.size() >= sizeof buffer) {
        kTrace("value at offset %u is too long for a phrase record: %s...", offset, Excerpt(text).c_str());
        buffer[0] = '\0';
        return;
    }
    if (text.find('\0') != std::string::npos) {
        kTrace("value at offset %u holds a NUL byte: %s...", offset, Excerpt(text).c_str());
        buffer[0] = '\0';
        return;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

struct ParKindRule {
    std::string_view prefix;
    BYTE kind;
};
constexpr ParKindRule kParKinds[] = {{"footnote-on", SMIL_KIND_PAR_FOOTNOTE},
                                     {"sidebar-on", SMIL_KIND_PAR_SIDEBAR},
                                     {"prodnote-on", SMIL_KIND_PAR_PRODNOTE},
                                     {"pagenumber-on", SMIL_KIND_PAR_PAGENUMBER}};

}  // namespace

struct CSmilFileAnalyze::Clip {
    DWORD beginMs = SMIL_NOT_FOUND;  ///< 0xFFFFFFFF: absent, or not a clock value
    DWORD endMs = SMIL_NOT_FOUND;
    bool Known() const noexcept { return beginMs != SMIL_NOT_FOUND && endMs != SMIL_NOT_FOUND; }
};

CSmilFileAnalyze::CSmilFileAnalyze() : m_pParser(std::make_unique<CKELMMLParser>()) { InitializeCriticalSection(&m_lock); }

CSmilFileAnalyze::~CSmilFileAnalyze() { DeleteCriticalSection(&m_lock); }

UINT CSmilFileAnalyze::CodePageOf(HANDLE file) const noexcept { return file == m_hDeclaredFile ? m_uCodePage : 0; }

void CSmilFileAnalyze::NoteDeclaration(HANDLE file)
{
    if (!EqualsNoCase(m_pParser->GetName(), "?xml")) return;
    bool found = false;
    const std::string encoding = NamedValue(file, "encoding", &found);
    m_hDeclaredFile = file;
    m_uCodePage = found ? kelm::book::CodePageOfCharset(encoding) : 0;
}

std::string CSmilFileAnalyze::RawAttributeValue(HANDLE file, int index)
{
    std::string raw;
    if (const int status = kelm::daisy::ReadWholeAttributeValue(*m_pParser, file, index, raw); status != KELMML_OK)
        kTrace("the value at attribute %u of the current tag cannot be read whole", static_cast<DWORD>(index));
    return raw;
}

std::string CSmilFileAnalyze::AttributeValue(HANDLE file, int index)
{
    return kelm::book::DecodeXmlReferences(RawAttributeValue(file, index), CodePageOf(file));
}

std::string CSmilFileAnalyze::IdentifierValue(HANDLE file, int index)
{
    // The searches by identifier match the bytes the file holds: an id written with a
    // reference ("p&#50;") would be met as "p2" by a step, where no search finds it, so a
    // jump or a backward walk would miss the place a forward walk meets. It is no id.
    const std::string raw = RawAttributeValue(file, index);
    if (raw.find('&') != std::string::npos) {
        kTrace("id at offset %u holds a reference; read as none", m_pParser->GetAttrValueOffset(index));
        return {};
    }
    return kelm::book::DecodeXmlReferences(raw, CodePageOf(file));
}

std::string CSmilFileAnalyze::NamedValue(HANDLE file, LPCSTR name, bool* found)
{
    *found = false;
    const int count = m_pParser->ParseCurBufferAttrs();
    for (int i = 1; i <= count; ++i) {
        if (EqualsNoCase(m_pParser->GetAttrQName(i), name)) {
            *found = true;
            return AttributeValue(file, i);
        }
    }
    return {};
}

BYTE CSmilFileAnalyze::ParKind()
{
    BYTE kind = SMIL_KIND_PAR;
    const int count = m_pParser->ParseCurBufferAttrs();
    for (int i = 1; i <= count; ++i) {
        if (!EqualsNoCase(m_pParser->GetAttrQName(i), "system-required")) continue;
        // The last one decides; a value of no known structure makes a plain par again.
        const std::string_view value = m_pParser->GetAttrValue(i);
        kind = SMIL_KIND_PAR;
        for (const ParKindRule& rule : kParKinds)
            if (BeginsNoCase(value, rule.prefix)) kind = rule.kind;
    }
    return kind;
}

int CSmilFileAnalyze::PositionOn(HANDLE file, DWORD offset, LPCSTR name)
{
    if (const int status = m_pParser->ParseSpecifiedOffset(file, offset, 1); status != KELMML_OK) return status;
    if (EqualsNoCase(m_pParser->GetName(), name)) return KELMML_OK;
    kTrace("offset %u holds no %s element", offset, name);
    return KELMML_NO_ITEM;
}

CSmilFileAnalyze::Clip CSmilFileAnalyze::ReadClip()
{
    Clip clip;
    const int count = m_pParser->ParseCurBufferAttrs();
    for (int i = 1; i <= count; ++i) {
        const std::string_view name = m_pParser->GetAttrQName(i);
        DWORD* target = nullptr;
        if (EqualsNoCase(name, "clip-begin") || EqualsNoCase(name, "clipbegin"))
            target = &clip.beginMs;
        else if (EqualsNoCase(name, "clip-end") || EqualsNoCase(name, "clipend"))
            target = &clip.endMs;
        if (!target) continue;
        const std::string_view value = m_pParser->GetAttrValue(i);
        if (!kelm::daisy::ParseClockValue(value, target)) {
            *target = SMIL_NOT_FOUND;
            kTrace("clip time at offset %u is not a clock value: \"%s\"", m_pParser->GetAttrValueOffset(i),
                   Excerpt(value).c_str());
        }
    }
    return clip;
}

void CSmilFileAnalyze::ReadAudio(HANDLE file, CPhraseInformation* phrase)
{
    phrase->m_szSource[0] = '\0';
    phrase->m_szValue[0] = '\0';
    const Clip clip = ReadClip();  // reads the attribute list the loop below walks
    phrase->m_dwClipBegin = clip.beginMs;
    phrase->m_dwClipEnd = clip.endMs;
    bool haveId = false;
    const int count = m_pParser->GetAttrLength();
    for (int i = 1; i <= count; ++i) {
        const std::string_view name = m_pParser->GetAttrQName(i);
        if (EqualsNoCase(name, "src"))
            CopyText(phrase->m_szSource, AttributeValue(file, i), m_pParser->GetAttrValueOffset(i));
        else if (!haveId && BeginsNoCase(name, "id")) {
            CopyText(phrase->m_szValue, IdentifierValue(file, i), m_pParser->GetAttrValueOffset(i));
            haveId = true;
        }
    }
}

void CSmilFileAnalyze::ReadMeta(HANDLE file, CSectionInformation* info)
{
    const int count = m_pParser->ParseCurBufferAttrs();
    int nameIndex = 0;
    int contentIndex = 0;
    for (int i = 1; i <= count; ++i) {
        const std::string_view name = m_pParser->GetAttrQName(i);
        if (!nameIndex && EqualsNoCase(name, "name")) nameIndex = i;
        if (!contentIndex && EqualsNoCase(name, "content")) contentIndex = i;
    }
    if (!nameIndex || !contentIndex) return;
    const std::string name = AttributeValue(file, nameIndex);
    const std::string content = AttributeValue(file, contentIndex);
    DWORD* time = nullptr;
    if (EndsNoCase(name, "total-elapsed-time") || EndsNoCase(name, "totalElapsedTime"))
        time = &info->m_dwTotalElapsed;
    else if (EndsNoCase(name, "time-in-this-smil") || EndsNoCase(name, "timeInThisSmil"))
        time = &info->m_dwTimeInThis;
    else if (EndsNoCase(name, "dc:title"))
        info->SetCaption(content.c_str());
    else if (EndsNoCase(name, "generator"))
        info->SetGenerator(content.c_str());
    else if (EndsNoCase(name, "title"))
        info->SetTitle(content.c_str());
    if (time && !kelm::daisy::ParseClockValue(content, time))
        kTrace("head time at offset %u is not a clock value: \"%s\"", m_pParser->GetOffset(), Excerpt(content).c_str());
}

int CSmilFileAnalyze::GetSectionInformation(HANDLE file, CSectionInformation* info)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!info) return SMIL_NO_RECORD;
    if (const int status = m_pParser->ParseFirstXMLFile(file, 0, FILE_BEGIN); status != KELMML_OK) return status;
    m_hDeclaredFile = file;
    m_uCodePage = 0;

    // (1) before the head: only the XML declaration matters; (2) in the head: every meta,
    // up to the head's end or the body; (3) after it, while the file's own time is not
    // known: the first seq with a dur before any audio.
    enum class Stage { BeforeHead, InHead, AfterHead } stage = Stage::BeforeHead;
    while (true) {
        int status = KELMML_OK;
        const int kind = m_pParser->ParseNextXMLFile(file, &status);
        if (status == KELMML_END_OF_FILE) return KELMML_OK;
        if (status != KELMML_OK) return status;
        const std::string_view name = m_pParser->GetName();
        const bool start = kind == KELMML_ITEM_START;
        if (stage == Stage::BeforeHead) {
            if (start && BeginsNoCase(name, "head"))
                stage = Stage::InHead;
            else if (start && BeginsNoCase(name, "body"))
                stage = Stage::AfterHead;  // a file without a head
            else if (start)
                NoteDeclaration(file);
            continue;
        }
        if (stage == Stage::InHead) {
            if (start && BeginsNoCase(name, "meta"))
                ReadMeta(file, info);
            else if ((start && BeginsNoCase(name, "body")) || (kind == KELMML_ITEM_END && BeginsNoCase(name, "head")))
                stage = Stage::AfterHead;
            continue;
        }
        if (info->m_dwTimeInThis != SMIL_NOT_FOUND) return KELMML_OK;
        if (!start) continue;
        if (BeginsNoCase(name, "audio")) return KELMML_OK;
        if (!BeginsNoCase(name, "seq") || m_pParser->ParseCurBufferQName("dur", 1) != 1) continue;
        const std::string_view dur = m_pParser->GetAttrValue(1);
        if (!kelm::daisy::ParseClockValue(dur, &info->m_dwTimeInThis))
            kTrace("seq dur at offset %u is not a clock value: \"%s\"", m_pParser->GetOffset(), Excerpt(dur).c_str());
        return KELMML_OK;
    }
}

bool CSmilFileAnalyze::IsEmptyElementItem(HANDLE file)
{
    // A start tag ending in "/>", or the end the scanner reports for one: it starts with
    // "<" and a name, where a true end tag starts with "</".
    const DWORD offset = m_pParser->GetOffset();
    const DWORD next = m_pParser->GetNextOffset();
    if (next < offset + 3) return false;
    std::string head;
    std::string tail;
    if (kelm::daisy::ReadBytesAt(file, offset, 2, head) != KELMML_OK ||
        kelm::daisy::ReadBytesAt(file, next - 2, 2, tail) != KELMML_OK)
        return false;
    return head[0] == '<' && head[1] != '/' && tail == "/>";
}

int CSmilFileAnalyze::SetPhraseElementOffset(HANDLE file, LONG offset, DWORD mode, int step)
{
    const int status = m_pParser->ParseFirstXMLFile(file, offset, mode);
    if (status != KELMML_OK || !step) return status;
    int readStatus = KELMML_OK;
    m_pParser->ParseNextXMLFile(file, &readStatus);
    return readStatus;
}

BYTE CSmilFileAnalyze::StartTagKind(std::string_view name)
{
    if (EqualsNoCase(name, "par")) return ParKind();
    if (EqualsNoCase(name, "text")) return SMIL_KIND_TEXT;
    if (EqualsNoCase(name, "audio")) return SMIL_KIND_AUDIO;
    if (EqualsNoCase(name, "a")) return SMIL_KIND_ANCHOR_OPEN;
    return 0;
}

int CSmilFileAnalyze::StepPhraseElement(HANDLE file, CPhraseInformation* phrase, bool forward)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!phrase) return SMIL_NO_RECORD;
    while (true) {
        int status = KELMML_OK;
        const int kind = forward ? m_pParser->ParseNextXMLFile(file, &status) : m_pParser->ParsePrevXMLFile(file, &status);
        // The scanner's end and start of the file pass through as the body's.
        static_assert(KELMML_END_OF_FILE == SMIL_BODY_END && KELMML_START_OF_FILE == SMIL_BODY_START);
        if (status != KELMML_OK) return status;
        const std::string_view name = m_pParser->GetName();
        // The body's tag on the side a step leaves it by: its end forward, its start backward.
        // Forward, the smil's end and another body's start also end a body whose end tag is
        // missing, so nothing after them is walked (SetEndPhrase starts the backward walk at
        // the same place, and a backward walk stops at that body's start).
        if (forward ? IsBodyEnd(kind, name) : kind == KELMML_ITEM_START && EqualsNoCase(name, "body"))
            return forward ? SMIL_BODY_END : SMIL_BODY_START;
        // An empty anchor ("<a href=.../>") encloses nothing to play: it is passed over
        // whole, its start and the end the scanner adds going forward, so that a step never
        // lands twice on one offset and both directions meet the same elements.
        if (EqualsNoCase(name, "a") && IsEmptyElementItem(file)) continue;
        BYTE found = 0;
        if (kind == KELMML_ITEM_START)
            found = StartTagKind(name);
        else if (kind == KELMML_ITEM_END && EqualsNoCase(name, "a"))
            found = SMIL_KIND_ANCHOR_CLOSE;
        if (!found) continue;
        phrase->m_byKind = found;
        phrase->m_dwOffset = m_pParser->GetOffset();
        return KELMML_OK;
    }
}

int CSmilFileAnalyze::GetNextPhraseElement(HANDLE file, CPhraseInformation* phrase)
{
    return StepPhraseElement(file, phrase, true);
}

int CSmilFileAnalyze::GetPrevPhraseElement(HANDLE file, CPhraseInformation* phrase)
{
    return StepPhraseElement(file, phrase, false);
}

int CSmilFileAnalyze::AnalyzePhraseElement(HANDLE file, CPhraseInformation* phrase)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!phrase) return SMIL_NO_RECORD;
    const BYTE kind = phrase->m_byKind;
    const DWORD offset = phrase->m_dwOffset;
    if (kind == SMIL_KIND_AUDIO || kind == SMIL_KIND_AUDIO_FOUND) {
        if (const int status = PositionOn(file, offset, "audio"); status != KELMML_OK) return status;
        ReadAudio(file, phrase);
        return KELMML_OK;
    }
    if (kind == SMIL_KIND_TEXT || (kind & 0x0F) == SMIL_KIND_PAR || kind == SMIL_KIND_ANCHOR_OPEN) {
        const bool anchor = kind == SMIL_KIND_ANCHOR_OPEN;
        if (const int status = PositionOn(file, offset, anchor ? "a" : kind == SMIL_KIND_TEXT ? "text" : "par");
            status != KELMML_OK)
            return status;
        phrase->m_dwClipBegin = phrase->m_dwClipEnd = 0;
        bool found = false;
        if (anchor) {
            CopyText(phrase->m_szValue, NamedValue(file, "href", &found), offset);
            return KELMML_OK;
        }
        phrase->m_szValue[0] = '\0';
        const int count = m_pParser->ParseCurBufferAttrs();
        for (int i = 1; i <= count && !found; ++i) {
            found = EqualsNoCase(m_pParser->GetAttrQName(i), "id");
            if (found) CopyText(phrase->m_szValue, IdentifierValue(file, i), m_pParser->GetAttrValueOffset(i));
        }
        return KELMML_OK;
    }
    if (kind != SMIL_KIND_ANCHOR_CLOSE) return KELMML_OK;

    if (const int status = PositionOn(file, offset, "a"); status != KELMML_OK) return status;
    phrase->m_dwClipBegin = phrase->m_dwClipEnd = 0;
    while (true) {
        int status = KELMML_OK;
        const int item = m_pParser->ParsePrevXMLFile(file, &status);
        if (status == KELMML_START_OF_FILE) return SMIL_ANCHOR_WITHOUT_START;
        if (status != KELMML_OK) return status;
        if (item != KELMML_ITEM_START) continue;
        const std::string_view name = m_pParser->GetName();
        if (EqualsNoCase(name, "body")) return SMIL_ANCHOR_WITHOUT_START;
        if (!EqualsNoCase(name, "a") || IsEmptyElementItem(file)) continue;
        bool found = false;
        CopyText(phrase->m_szValue, NamedValue(file, "href", &found), m_pParser->GetOffset());
        return m_pParser->ParseSpecifiedOffset(file, offset, 1);
    }
}

DWORD CSmilFileAnalyze::GetSpecifiedValueOffset(HANDLE file, LPCSTR value, LPCSTR key, int keyArg,
                                                CPhraseInformation* phrase)
{
    DWORD position = SMIL_NOT_FOUND;
    if (m_pParser->ParseBSearchSpecifiedValue(key, keyArg, file, &position) != KELMML_OK) return SMIL_NOT_FOUND;
    const DWORD length = value ? static_cast<DWORD>(std::strlen(value)) : 0;
    const DWORD from = position > length ? position - length : 0;
    return GetSpecifiedValueOffset(file, static_cast<LONG>(from), value, phrase, 1);
}

DWORD CSmilFileAnalyze::GetSpecifiedValueOffset(HANDLE file, LONG offset, LPCSTR value, CPhraseInformation* phrase,
                                                int forward)
{
    if (!value || !*value || !phrase) return SMIL_NOT_FOUND;
    DWORD from = offset < 0 ? 0 : static_cast<DWORD>(offset);
    while (true) {
        const int status = forward ? m_pParser->ParseNextSpecifiedValue(value, file, from, 1)
                                   : m_pParser->ParsePrevSpecifiedValue(value, file, from, 1);
        if (status != KELMML_OK) return SMIL_NOT_FOUND;
        const std::string_view name = m_pParser->GetName();
        const DWORD at = m_pParser->GetOffset();
        if (EqualsNoCase(name, "par") || EqualsNoCase(name, "text")) {
            phrase->m_byKind = EqualsNoCase(name, "text") ? SMIL_KIND_TEXT : ParKind();
            CopyText(phrase->m_szValue, value, at);
            phrase->m_dwClipBegin = phrase->m_dwClipEnd = 0;
        } else if (EqualsNoCase(name, "audio")) {
            phrase->m_byKind = SMIL_KIND_AUDIO_FOUND;
            ReadAudio(file, phrase);
        } else {
            // Another element bearing the value (a meta whose content equals an id, say):
            // the element wanted may still come.
            from = forward ? m_pParser->GetNextOffset() : at;
            continue;
        }
        phrase->m_dwElapsed = SMIL_NOT_FOUND;
        phrase->m_dwOffset = at;
        return at;
    }
}

DWORD CSmilFileAnalyze::CalcuElapsedMills(HANDLE file, LONG offset, DWORD base, DWORD limit, int forward)
{
    if (const int status = m_pParser->ParseFirstXMLFile(file, offset, FILE_BEGIN); status != KELMML_OK) {
        kTrace("elapsed time: cannot start at offset %u", static_cast<DWORD>(offset));
        return 0;
    }
    int64_t elapsedMs = base;
    while (true) {
        int status = KELMML_OK;
        const int kind = forward ? m_pParser->ParseNextXMLFile(file, &status) : m_pParser->ParsePrevXMLFile(file, &status);
        if (status == KELMML_END_OF_FILE || status == KELMML_START_OF_FILE) break;
        if (status != KELMML_OK) {
            kTrace("elapsed time: the file cannot be read near offset %u", m_pParser->GetOffset());
            return 0;
        }
        if (kind != KELMML_ITEM_START || !EqualsNoCase(m_pParser->GetName(), "audio")) continue;
        const DWORD at = m_pParser->GetOffset();
        if (forward ? at >= limit : at < limit) break;
        const Clip clip = ReadClip();
        if (!clip.Known()) {
            kTrace("elapsed time: the clip at offset %u has no usable begin or end", at);
            return 0;
        }
        if (clip.endMs < clip.beginMs) {
            // A foreign book's clip may end before it begins; it plays nothing, so it adds
            // nothing, instead of wrapping every later time.
            kTrace("elapsed time: the clip at offset %u ends before it begins; counted 0", at);
            continue;
        }
        const int64_t lengthMs = int64_t{clip.endMs} - clip.beginMs;
        elapsedMs += forward ? lengthMs : -lengthMs;
    }
    if (elapsedMs < 0 || elapsedMs > int64_t{0xFFFFFFFF}) {
        kTrace("elapsed time out of range from the base %u; held at the bound", base);
        return elapsedMs < 0 ? 0 : 0xFFFFFFFF;
    }
    return static_cast<DWORD>(elapsedMs);
}

int CSmilFileAnalyze::SetStartPhrase(HANDLE file)
{
    if (m_pParser->ParseFirstXMLFile(file, 0, FILE_BEGIN) != KELMML_OK) return 0;
    m_hDeclaredFile = file;
    m_uCodePage = 0;
    bool inSmil = false;
    while (true) {
        int status = KELMML_OK;
        const int kind = m_pParser->ParseNextXMLFile(file, &status);
        if (status != KELMML_OK) return 0;
        const std::string_view name = m_pParser->GetName();
        if (kind == KELMML_ITEM_START) {
            if (!inSmil) NoteDeclaration(file);
            if (EqualsNoCase(name, "smil")) inSmil = true;
            if (inSmil && EqualsNoCase(name, "body")) return 1;
        } else if (kind == KELMML_ITEM_END && inSmil && (EqualsNoCase(name, "smil") || EqualsNoCase(name, "body"))) {
            return 0;
        }
    }
}

int CSmilFileAnalyze::SetEndPhrase(HANDLE file)
{
    // The backward walk starts exactly where the forward walk ends: at the first body or
    // smil end tag after the body's start, else at the end of the file. Taking the last end
    // tag of the file instead would walk, backwards only, whatever a damaged file holds
    // after its first end (a second body, elements after the body's end).
    if (SetStartPhrase(file) != 1) return 0;
    while (true) {
        int status = KELMML_OK;
        const int kind = m_pParser->ParseNextXMLFile(file, &status);
        if (status == KELMML_END_OF_FILE) return m_pParser->ParseFirstXMLFile(file, 0, FILE_END) == KELMML_OK ? 1 : 0;
        if (status != KELMML_OK) return 0;
        if (!IsBodyEnd(kind, m_pParser->GetName())) continue;
        // An empty body ("<body/>") ends on its own tag, where a backward step would pass
        // the body's start: begin just after the tag, so the first step back meets it.
        if (kind == KELMML_ITEM_END && IsEmptyElementItem(file))
            return m_pParser->ParseFirstXMLFile(file, static_cast<LONG>(m_pParser->GetNextOffset()), FILE_BEGIN) == KELMML_OK
                       ? 1
                       : 0;
        return 1;
    }
}
