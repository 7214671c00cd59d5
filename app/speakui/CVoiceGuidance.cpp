/*
 * Sends queued and immediate speech alike through SpeakText, which applies the resource plug-in's
 * replacements, cuts the result into pieces and hands them to the voice plug-in. Fixed words are
 * fetched by string id from the bound resource plug-in, so an unbound one yields empty words
 * rather than errors. Repeating announcements' threads are ended before the voice is closed or the
 * resource plug-in is exchanged. When guidance is off or the first piece is refused, the owner
 * window is told by a posted message.
 */
#include "app/speakui/CVoiceGuidance.h"

#include <string>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/ui/MessageQueue.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::speakui::FormatArgument;

namespace {

constexpr kelm::platform::TraceTag kTrace("Voice guidance");

// One replacement: the text `from` gives way to string `id`. Tables are applied from first to last
// on the same text, so their order matters.
struct WordRule {
    const char* from;
    UINT id;
};

}  // namespace

CVoiceGuidance::~CVoiceGuidance()
{
    // A job's thread must have ended before its stop event is closed and its record deleted,
    // because the thread works with both.
    for (REPEAT_JOB* job : m_repeatJobs) {
        EndRepeatThread(*job);
        if (job->hStop) CloseHandle(job->hStop);
        delete job;  // the speaker owns the records it handed out
    }
    // Emptied before CloseVoice below, which calls EndRepeatThreads and must not meet the deleted
    // records.
    m_repeatJobs.clear();
    if (m_hRepeatWindow) DestroyWindow(m_hRepeatWindow);
    m_pResources.reset();
    CloseVoice(FALSE);  // a voice still open: stopped, closed and unloaded, its handle freed
}

BOOL CVoiceGuidance::OpenVoice(HWND owner)
{
    if (m_pVoice) {
        kTrace("a voice is open already; it is kept");
        return TRUE;
    }
    m_pVoice = Open(owner, nullptr);
    return m_pVoice ? TRUE : FALSE;
}

void CVoiceGuidance::CloseVoice(BOOL wait)
{
    EndRepeatThreads();
    if (!m_pVoice) return;
    CVoiceHandle* voice = m_pVoice;
    // Cleared before Close deletes the handle, so from here on SpeakText and Stop find no voice
    // instead of one being torn down.
    m_pVoice = nullptr;
    Close(voice, wait);
}

void CVoiceGuidance::SetResourcePlugin(std::unique_ptr<CResourcePlugin> binding) noexcept
{
    EndRepeatThreads();
    m_pResources = std::move(binding);
}

void CVoiceGuidance::PostDone() const
{
    // Posted, not sent: the owner handles it from its message loop, after the call that caused it
    // has gone on.
    if (m_pOwner && m_pOwner->GetSafeHwnd()) PostMessageA(m_pOwner->GetSafeHwnd(), kVoiceDoneMessage, 0, 0);
}

int CVoiceGuidance::SpeakText(LPCSTR text, bool now)
{
    // Tested before the guidance switch, so without a voice the answer is 0 and nothing is posted
    // even when guidance is off.
    if (!m_pVoice) return 0;
    if (!m_bGuidanceOn) {
        PostDone();
        return 1;
    }
    CString copy(text ? text : "");
    // Replacement comes before splitting because it can change the text's length.
    ApplyReplacement(copy);
    std::vector<std::string> pieces = kelm::speakui::SplitForVoice(static_cast<LPCSTR>(copy), kVoiceTextLimitBytes - 1);
    // Empty text or blanks alone: the voice judges it as it stands (and refuses it).
    if (pieces.empty()) pieces.emplace_back(static_cast<LPCSTR>(copy));
    // Only the first piece may interrupt. The others are always queued, since an interrupt would
    // drop the piece before: three pieces spoken now give Interrupt, AddTail, AddTail.
    const int accepted =
        now ? Interrupt(m_pVoice, pieces.front().c_str()) : AddTail(m_pVoice, pieces.front().c_str());
    if (!accepted) {
        PostDone();
        return 0;
    }
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (!AddTail(m_pVoice, pieces[i].c_str())) {
            size_t cutBytes = 0;
            // Counts the refused piece and all after it: with five pieces and index 3 refused, the
            // sizes of pieces 3 and 4 are added. The call still counts as accepted, as the first
            // piece was taken.
            for (size_t j = i; j < pieces.size(); ++j) cutBytes += pieces[j].size();
            kTrace("the voice's queue is full: %zu bytes of a %d-byte text are not spoken", cutBytes,
                   copy.GetLength());
            break;
        }
    }
    if (m_pHost) m_pHost->PauseForGuidance();
    return IsOpen(m_pVoice);
}

int CVoiceGuidance::SpeakQueued(LPCSTR text) { return SpeakText(text, false); }
int CVoiceGuidance::SpeakNow(LPCSTR text) { return SpeakText(text, true); }

int CVoiceGuidance::SpeakQueuedString(UINT id)
{
    CString text;
    // A missing string leaves the text empty; it is passed on all the same, so the usual refusal
    // path tells the owner.
    LoadString(id, text);
    return SpeakQueued(text);
}

int CVoiceGuidance::SpeakNowString(UINT id)
{
    CString text;
    LoadString(id, text);
    return SpeakNow(text);
}

int CVoiceGuidance::Speak(LPCSTR text, int mode) { return mode == 1 ? SpeakNow(text) : SpeakQueued(text); }
int CVoiceGuidance::SpeakString(UINT id, int mode) { return mode == 1 ? SpeakNowString(id) : SpeakQueuedString(id); }

void CVoiceGuidance::Stop()
{
    // Qualified because Stop() in this class hides the engine's one-argument Stop.
    if (m_pVoice) CVoiceEngine::Stop(m_pVoice);
}

// With guidance switched off the answer is 0 even if text queued earlier is still being said, as
// the switch itself stops nothing.
int CVoiceGuidance::IsBusy() const { return m_bGuidanceOn ? CVoiceEngine::IsBusy() : 0; }

BOOL CVoiceGuidance::LoadString(UINT id, CString& out) const
{
    out = CResourcePlugin::LoadString(m_pResources.get(), id);
    return out.IsEmpty() ? FALSE : TRUE;
}

int CVoiceGuidance::LoadString(UINT id, LPSTR buffer, int size) const
{
    if (!buffer || size <= 0) return 0;
    const CString text = CResourcePlugin::LoadString(m_pResources.get(), id);
    const std::string_view whole(text, static_cast<size_t>(text.GetLength()));
    // One byte is kept for the NUL. Two double-byte characters into a buffer of 4 leave room for 3
    // bytes, so one character is copied and 2 returned; size 1 gives just the NUL.
    const size_t length = kelm::platform::Cp932PrefixLength(whole, static_cast<size_t>(size - 1));
    whole.copy(buffer, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

CString CVoiceGuidance::FormatStringWith(UINT id, std::span<const FormatArgument> arguments) const
{
    CString format;
    LoadString(id, format);
    // The format comes from a plug-in's strings, not from this program, so its conversions are
    // checked against the arguments before they are used.
    if (auto text = kelm::speakui::FormatChecked(static_cast<LPCSTR>(format), arguments)) return CString(*text);
    kTrace("string %u \"%s\" does not fit its %zu arguments; they are said alone", id, static_cast<LPCSTR>(format),
           arguments.size());
    return CString(kelm::speakui::JoinArguments(arguments));
}

int CVoiceGuidance::OpenText2Audio(HWND owner, HMODULE resources)
{
    return CVoiceEngine::OpenText2Audio(owner, resources, m_bGuidanceOn);
}

int CVoiceGuidance::OpenText2AudioTape(HWND owner, HMODULE resources)
{
    return CVoiceEngine::OpenText2AudioTape(owner, resources, m_bGuidanceOn);
}

CString CVoiceGuidance::FormatSize(ULONGLONG bytes)
{
    constexpr ULONGLONG kKilo = 1024;
    double value = static_cast<double>(bytes) / kKilo;
    const char* unit = "KB";
    // Strictly greater, so an exact power stays in the smaller unit: 1048576 bytes give "1024.0
    // KB", 1048577 give "1.0 MB". Below 1024 the unit is still KB: 512 gives "0.5 KB".
    if (bytes > kKilo * kKilo * kKilo) {
        value = static_cast<double>(bytes) / static_cast<double>(kKilo * kKilo * kKilo);
        unit = "GB";
    } else if (bytes > kKilo * kKilo) {
        value = static_cast<double>(bytes) / static_cast<double>(kKilo * kKilo);
        unit = "MB";
    }
    CString text;
    text.Format("%.1f %s", value, unit);
    return text;
}

namespace {

CString ApplyWordRules(const CVoiceGuidance& speaker, LPCSTR text, std::span<const WordRule> rules, bool lower)
{
    std::string words(text ? text : "");
    // The tables used with `lower` hold lower-case names, so "PCM" and "pcm" both match.
    if (lower) words = kelm::platform::AsciiLowerCase(words);
    for (const WordRule& rule : rules) {
        CString word;
        speaker.LoadString(rule.id, word);
        kelm::speakui::ReplaceAtCharacters(words, rule.from, static_cast<LPCSTR>(word));
    }
    return CString(words);
}

}  // namespace

CString CVoiceGuidance::SizeUnitsToWords(LPCSTR text) const
{
    // Matched in capitals, as FormatSize writes them; the text's case is left alone.
    static constexpr WordRule kRules[] = {{"KB", IDS_KILO_BYTES}, {"MB", IDS_MEGA_BYTES}, {"GB", IDS_GIGA_BYTES}};
    return ApplyWordRules(*this, text, kRules, false);
}

CString CVoiceGuidance::AudioFormatToWords(LPCSTR text) const
{
    // Were "pcm" to run first, "adpcm" would turn into "ad" and the word for "pcm", and its own
    // rule would find nothing.
    static constexpr WordRule kRules[] = {{"adpcm", IDS_ADPCM},  {"pcm", IDS_PCM},           {"mp2", IDS_MP2},
                                          {"mp3", IDS_MP3},      {"kbps", IDS_KBPS},         {"khz", IDS_KILO_HERTZ},
                                          {"mono", IDS_MONO},    {"stereo", IDS_STEREO}};
    return ApplyWordRules(*this, text, kRules, true);
}

CString CVoiceGuidance::FileTypeToWords(LPCSTR text) const
{
    // The dot goes first, so a dot inside a word put in by a later rule is kept.
    static constexpr WordRule kRules[] = {{".", IDS_DOT},   {"wav", IDS_WAVE},     {"mp3", IDS_MP3},
                                          {"mp2", IDS_MP2}, {"adpcm", IDS_ADPCM}, {"pcm", IDS_PCM}};
    return ApplyWordRules(*this, text, kRules, true);
}

CString CVoiceGuidance::FormatDuration(ULONGLONG milliseconds) const
{
    const ULONGLONG seconds = milliseconds / 1000;
    CString hour, minute, second;
    LoadString(IDS_HOUR, hour);
    LoadString(IDS_MINUTE, minute);
    LoadString(IDS_SECOND, second);
    CString text;
    // 3725999 ms are 3725 whole seconds, the rest dropped: 3725 / 3600 = 1 hour, 62 % 60 = 2
    // minutes, 3725 % 60 = 5 seconds. Zero parts are written too.
    text.Format("%llu%s %u%s %u%s", static_cast<unsigned long long>(seconds / 3600), static_cast<LPCSTR>(hour),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<LPCSTR>(minute),
                static_cast<unsigned>(seconds % 60), static_cast<LPCSTR>(second));
    return text;
}

void CVoiceGuidance::ApplyReplacement(CString& text) const
{
    if (m_pResources) text = m_pResources->GetReplaceText(text);
}
