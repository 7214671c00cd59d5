#include "lib/daisy/CPhrFileObjectModel.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/book/CKELMMLReader.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

constexpr DWORD kUnknown = 0xFFFFFFFF;

// The identifiers this system writes into its SMIL files, whose numbers rise with the
// offset: audio ids "phrase_%06x" and text ids "bookid_%06u" (decimal digits, which still
// rise when read as hexadecimal). Only these are looked up by number; any other
// identifier (a foreign book's "d4e14" or "dtb7") may carry digits that do not rise, and
// a search by halving would start past its element.
constexpr std::string_view kNumberedPrefixes[] = {"phrase_", "bookid_"};

struct NumberedId {
    std::string prefix;
    int number = 0;
};

bool IsHexDigit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Splits an identifier of this system into its prefix and number; false for any other.
bool ReadOwnNumberedId(std::string_view id, NumberedId* out)
{
    size_t digits = 0;
    while (digits < id.size() && IsHexDigit(id[id.size() - 1 - digits])) ++digits;
    const std::string_view prefix = id.substr(0, id.size() - digits);
    bool own = false;
    for (const std::string_view known : kNumberedPrefixes) own = own || prefix == known;
    // Eight digits at most: the scanner reads the numbers as 32-bit values.
    if (!own || digits < 6 || digits > 8) return false;
    uint32_t number = 0;
    const std::string_view text = id.substr(prefix.size());
    std::from_chars(text.data(), text.data() + text.size(), number, 16);
    if (number < 1 || number > 0x7FFFFFFF) return false;
    out->prefix = prefix;
    out->number = static_cast<int>(number);
    return true;
}

// Length of an entry's clip in ms: 0 for entries that are no audio, the clip (0 when it
// ends before it begins) when both times are known, else unknown.
DWORD EntryLength(const CPhraseInformation& entry) noexcept
{
    if (entry.m_dwClipBegin != kUnknown && entry.m_dwClipEnd != kUnknown)
        return entry.m_dwClipEnd > entry.m_dwClipBegin ? entry.m_dwClipEnd - entry.m_dwClipBegin : 0;
    const BYTE kind = entry.m_byKind;
    const bool noAudio = kind == SMIL_KIND_FILE_START || kind == SMIL_KIND_FILE_END || kind == SMIL_KIND_TEXT ||
                         (kind & 0x0F) == SMIL_KIND_PAR || kind == SMIL_KIND_ANCHOR_OPEN ||
                         kind == SMIL_KIND_ANCHOR_CLOSE;
    return noAudio ? 0 : kUnknown;
}

// a + b, or unknown when either is unknown or the sum leaves the range.
DWORD AddMs(DWORD a, DWORD b) noexcept
{
    if (a == kUnknown || b == kUnknown || b >= kUnknown - a) return kUnknown;
    return a + b;
}

constexpr kelm::platform::TraceTag kTrace("@SMIL model");

}  // namespace

CPhrFileObjectModel::CPhrFileObjectModel() : m_pAnalyze(std::make_unique<CSmilFileAnalyze>())
{
    InitializeCriticalSection(&m_lock);
    BecomeStart();
}

CPhrFileObjectModel::~CPhrFileObjectModel()
{
    ReleasePhrFileObjectModel();
    DeleteCriticalSection(&m_lock);
}

void CPhrFileObjectModel::InitPhraseInformation(CPhraseInformation* entry) noexcept
{
    if (entry) entry->Init();
}

int CPhrFileObjectModel::InitPhrFileObjectModel(const char* path)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    ReleasePhrFileObjectModel();
    BecomeStart();
    if (!path) return SMIL_MODEL_OPEN_FAILED;
    m_hFile = CKELMMLReader::CreateFileA(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    if (!IsOpen()) return SMIL_MODEL_OPEN_FAILED;
    m_dwFileSize = CKELMMLReader::GetFileSize(m_hFile, nullptr);
    if (m_dwFileSize == kUnknown) {
        ReleasePhrFileObjectModel();
        return SMIL_MODEL_SIZE_FAILED;
    }
    int status = m_pAnalyze->SetPhraseElementOffset(m_hFile, 0, FILE_BEGIN, 0);
    if (status == 0) {
        m_header.Init();
        status = m_pAnalyze->GetSectionInformation(m_hFile, &m_header);
    }
    if (status != 0) {
        ReleasePhrFileObjectModel();
        return status;
    }
    BecomeStart();
    return 0;
}

void CPhrFileObjectModel::ReleasePhrFileObjectModel()
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (IsOpen()) CKELMMLReader::CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_dwFileSize = 0;
    m_header.m_dwTotalElapsed = kUnknown;
    m_header.m_dwTimeInThis = kUnknown;
    m_bEntryPending = false;
}

void CPhrFileObjectModel::BecomeStart()
{
    m_position = Position::Start;
    InitPhraseInformation(&m_current);
    m_current.m_byKind = SMIL_KIND_FILE_START;
    m_current.m_dwElapsed = m_header.m_dwTotalElapsed;
    m_bEntryPending = false;
}

void CPhrFileObjectModel::BecomeEnd()
{
    m_position = Position::End;
    InitPhraseInformation(&m_current);
    m_current.m_byKind = SMIL_KIND_FILE_END;
    m_current.m_dwElapsed = EndElapsed();
    m_bEntryPending = false;
}

DWORD CPhrFileObjectModel::EndElapsed() const noexcept { return AddMs(m_header.m_dwTotalElapsed, m_header.m_dwTimeInThis); }

DWORD CPhrFileObjectModel::ElapsedAfterCurrent() const noexcept
{
    // A pending entry has not been passed yet: the next step reads it and starts there.
    if (m_bEntryPending) return m_current.m_dwElapsed;
    return AddMs(m_current.m_dwElapsed, EntryLength(m_current));
}

void CPhrFileObjectModel::RestoreReader()
{
    if (!IsOpen() || m_position != Position::Inside || m_current.m_dwOffset == kUnknown) return;
    // Start and end need nothing: the steps from them find the body afresh.
    m_pAnalyze->SetPhraseElementOffset(m_hFile, static_cast<LONG>(m_current.m_dwOffset), FILE_BEGIN,
                                       m_bEntryPending ? 0 : 1);
}

int CPhrFileObjectModel::GetCurPhrsElement(CPhraseInformation* out)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!out) return 0;
    *out = m_current;
    return 1;
}

int CPhrFileObjectModel::Deliver(CPhraseInformation* out) const
{
    if (out) *out = m_current;
    return 1;
}

int CPhrFileObjectModel::StepWithoutFile(CPhraseInformation* out)
{
    if (m_position == Position::Inside) return 0;
    if (m_position == Position::Start)
        BecomeEnd();
    else
        BecomeStart();
    return Deliver(out);
}

int CPhrFileObjectModel::GetNextPhrsElement(CPhraseInformation* out, int details)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!IsOpen()) return StepWithoutFile(out);
    if (m_position == Position::End) {
        return Deliver(out);
    }
    if (m_position == Position::Inside && m_current.m_byKind == SMIL_KIND_AUDIO_FOUND) {
        // The boundary's second delivery, as the audio it is.
        m_current.m_byKind = SMIL_KIND_AUDIO;
        if (m_bEntryPending) {
            m_bEntryPending = false;
            RestoreReader();  // now past it
        }
        return Deliver(out);
    }
    if (m_position == Position::Start) {
        m_current.m_dwElapsed = m_header.m_dwTotalElapsed;
        if (m_pAnalyze->SetStartPhrase(m_hFile) != 1) return 0;
        m_position = Position::Inside;
        m_bEntryPending = false;
    }

    const DWORD elapsedMs = ElapsedAfterCurrent();
    CPhraseInformation next;
    const int status = m_pAnalyze->GetNextPhraseElement(m_hFile, &next);
    if (status == SMIL_BODY_END) {
        BecomeEnd();
        return Deliver(out);
    }
    if (status != 0) {
        // The entry stays, and so must the reader: a step back from here gives the entry
        // before this one, not this one again.
        RestoreReader();
        return 0;
    }
    next.m_dwElapsed = elapsedMs;
    m_bEntryPending = false;
    if (details) {
        if (m_pAnalyze->AnalyzePhraseElement(m_hFile, &next) != 0) {
            // Stay on the element reached, so that the next step passes it.
            m_current = next;
            RestoreReader();
            return 0;
        }
        if (next.m_byKind == SMIL_KIND_AUDIO && next.m_szValue[0]) next.m_byKind = SMIL_KIND_AUDIO_FOUND;
    }
    m_current = next;
    return Deliver(out);
}

int CPhrFileObjectModel::GetPrevPhrsElement(CPhraseInformation* out, int details)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!IsOpen()) return StepWithoutFile(out);
    if (m_position == Position::Start) {
        return Deliver(out);
    }
    DWORD elapsedMs = m_current.m_dwElapsed;  // at the start of the current entry
    if (m_position == Position::End) {
        elapsedMs = EndElapsed();
        if (m_pAnalyze->SetEndPhrase(m_hFile) != 1) return 0;
        m_position = Position::Inside;
        m_bEntryPending = false;
    } else if (m_current.m_byKind == SMIL_KIND_AUDIO && m_current.m_szValue[0]) {
        // Backward, an audio with an identifier comes first as audio, then as the boundary.
        m_current.m_byKind = SMIL_KIND_AUDIO_FOUND;
        return Deliver(out);
    }

    CPhraseInformation previous;
    const int status = m_pAnalyze->GetPrevPhraseElement(m_hFile, &previous);
    if (status == SMIL_BODY_START) {
        BecomeStart();
        return Deliver(out);
    }
    if (status != 0) {
        RestoreReader();
        return 0;
    }
    m_bEntryPending = false;
    const int detailStatus = details ? m_pAnalyze->AnalyzePhraseElement(m_hFile, &previous) : 0;
    // The previous entry ends where the current one starts.
    const DWORD lengthMs = EntryLength(previous);
    previous.m_dwElapsed = elapsedMs == kUnknown || lengthMs == kUnknown ? kUnknown
                           : lengthMs > elapsedMs                        ? 0
                                                                         : elapsedMs - lengthMs;
    m_current = previous;
    if (detailStatus != 0) {
        RestoreReader();
        return 0;
    }
    return Deliver(out);
}

int CPhrFileObjectModel::SetCurPhrsElement(CPhraseInformation* entry, int details)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!entry) return -1;
    const BYTE kind = entry->m_byKind;
    if (!IsOpen()) {
        if (kind == SMIL_KIND_FILE_START)
            BecomeStart();
        else if (kind == SMIL_KIND_FILE_END)
            BecomeEnd();
        else
            return -1;
        return 0;
    }

    int answer = 0;
    m_bEntryPending = false;
    if (kind == SMIL_KIND_FILE_START) {
        m_position = Position::Start;
        answer = m_pAnalyze->SetPhraseElementOffset(m_hFile, 0, FILE_BEGIN, 0);
    } else if (kind == SMIL_KIND_FILE_END) {
        m_position = Position::End;
        answer = m_pAnalyze->SetPhraseElementOffset(m_hFile, 0, FILE_END, 0);
    } else {
        m_position = Position::Inside;
        const LONG offset = static_cast<LONG>(entry->m_dwOffset);
        const bool seek = (kind & 0x0F) == SMIL_KIND_SEEK;
        answer = m_pAnalyze->SetPhraseElementOffset(m_hFile, offset, FILE_BEGIN, seek ? 0 : details);
        m_bEntryPending = answer == 0 && !details;
        if (answer == 0 && seek && details) {
            CPhraseInformation found;
            found.m_dwElapsed = entry->m_dwElapsed;
            answer = m_pAnalyze->GetNextPhraseElement(m_hFile, &found);
            if (answer == 0) answer = m_pAnalyze->AnalyzePhraseElement(m_hFile, &found);
            if (answer == 0) {
                if (found.m_byKind == SMIL_KIND_AUDIO && (kind & SMIL_SEEK_AS_BOUNDARY))
                    found.m_byKind = SMIL_KIND_AUDIO_FOUND;
                *entry = found;
            }
        }
    }
    m_current = *entry;
    if (m_header.m_dwTotalElapsed == kUnknown) m_current.m_dwElapsed = kUnknown;
    return answer;
}

void CPhrFileObjectModel::SetCurElapsedMills(DWORD ms)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    m_current.m_dwElapsed = ms;
}

void CPhrFileObjectModel::SetFileTimes(DWORD startMs, DWORD lengthMs)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    m_header.m_dwTotalElapsed = startMs;
    m_header.m_dwTimeInThis = lengthMs;
    if (m_position == Position::Start) m_current.m_dwElapsed = startMs;
    if (m_position == Position::End) m_current.m_dwElapsed = EndElapsed();
}

int CPhrFileObjectModel::ParsePhrsElement(CPhraseInformation* entry)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!entry || !IsOpen()) return -1;
    const int answer = m_pAnalyze->AnalyzePhraseElement(m_hFile, entry);
    RestoreReader();
    return answer;
}

DWORD CPhrFileObjectModel::GetSpecifiedOffsetTime(DWORD target, DWORD knownPos, DWORD knownElapsed)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!IsOpen()) return 0;
    const DWORD startMs = m_header.m_dwTotalElapsed;
    if (startMs == kUnknown) return kUnknown;
    const DWORD endMs = EndElapsed();

    // Count from the nearer known place: a known point before the target, else the file's
    // start or end, split at six tenths of what lies after the point.
    LONG from = 0;
    DWORD baseMs = startMs;
    bool forward = true;
    const bool haveKnownPoint = knownPos != 0 && knownElapsed != kUnknown && knownPos <= target;
    if (haveKnownPoint) {
        const DWORD rest = m_dwFileSize > knownPos ? m_dwFileSize - knownPos : 0;
        if (target - knownPos < rest / 10 * 6 || endMs == kUnknown) {
            from = static_cast<LONG>(knownPos);
            baseMs = knownElapsed;
        } else {
            forward = false;
        }
    } else if (target >= m_dwFileSize / 10 * 6 && endMs != kUnknown) {
        forward = false;
    }
    if (forward) {
        const DWORD elapsedMs = m_pAnalyze->CalcuElapsedMills(m_hFile, from, baseMs, target, 1);
        RestoreReader();
        return elapsedMs == kUnknown ? 0 : elapsedMs;
    }
    // From the end: the file's duration less the clips from the target to the walked
    // body's last entry. Clips after that entry (a second body, audio after the body's end)
    // are never played, so they take nothing off.
    DWORD afterMs = 0;
    CPhraseInformation last;
    if (m_pAnalyze->SetEndPhrase(m_hFile) != 1) {
        RestoreReader();
        return 0;
    }
    if (m_pAnalyze->GetPrevPhraseElement(m_hFile, &last) == 0 && last.m_dwOffset >= target) {
        // Counted on from 1: the reader's 0 means a file it cannot count.
        const DWORD fromOneMs = m_pAnalyze->CalcuElapsedMills(m_hFile, static_cast<LONG>(target), 1, last.m_dwOffset + 1, 1);
        if (fromOneMs == 0 || fromOneMs == kUnknown) {
            RestoreReader();
            return 0;
        }
        afterMs = fromOneMs - 1;
    }
    RestoreReader();
    return afterMs > endMs ? 0 : endMs - afterMs;
}

int CPhrFileObjectModel::GetSpecifiedIdElement(LPCSTR id, LONG from, CPhraseInformation* entry, BYTE type)
{
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (!id || !*id) return 0;
    if (!IsOpen()) return SMIL_MODEL_ID_NOT_FOUND;

    CPhraseInformation found;
    DWORD at = SMIL_NOT_FOUND;
    const bool byNumber =
        type == SMIL_ID_SEARCH_NUMBERED || ((type & SMIL_ID_SEARCH_BY_SIZE) && m_dwFileSize >= SMIL_NUMBERED_SEARCH_MIN_SIZE);
    NumberedId numbered;
    if (byNumber && ReadOwnNumberedId(id, &numbered)) {
        at = m_pAnalyze->GetSpecifiedValueOffset(m_hFile, id, numbered.prefix.c_str(), numbered.number, &found);
        if (at != SMIL_NOT_FOUND && std::strcmp(found.m_szValue, id) != 0) {
            kTrace("the search by number found another element for \"%.64s\"", id);
            at = SMIL_NOT_FOUND;
        }
        if (at == SMIL_NOT_FOUND) {
            // Ids that do not rise with the offset (a foreign book using the same pattern)
            // mislead the halving: search the whole file.
            kTrace("not found by number; searching the whole file for \"%.64s\"", id);
            found.Init();
            at = m_pAnalyze->GetSpecifiedValueOffset(m_hFile, 0, id, &found, 1);
        }
    } else {
        const bool forward = byNumber || type == SMIL_ID_SEARCH_BY_SIZE || type == SMIL_ID_SEARCH_FORWARD;
        at = m_pAnalyze->GetSpecifiedValueOffset(m_hFile, from, id, &found, forward ? 1 : 0);
    }
    if (at == SMIL_NOT_FOUND) {
        RestoreReader();
        return SMIL_MODEL_ID_NOT_FOUND;
    }
    m_position = Position::Inside;
    m_bEntryPending = false;
    m_current = found;
    if (entry) *entry = found;
    return 0;
}
