// The recording test voice (TestVoiceControl.h): one source for every variant; each
// variant's export list decides which entries it offers, and KELM_TEST_VOICE_OPEN_FAILS
// makes VoiceOpen refuse.
#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "platform/VoicePluginAbi.h"
#include "platform/WinSync.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"

namespace {

constexpr LANGID kDefaultLanguage = 0x0409;

struct Text {
    std::string bytes;
    ULONGLONG startedMs = 0;
};

/// The text-to-audio rendering that TestVoiceSetRender switches on. The entries that hand a
/// line over start `line`, a thread that writes the line's audio and posts
/// kText2AudioLineDone; every entry joins it before it touches the file, so the file is the
/// thread's alone while it runs.
struct Render {
    static constexpr int kRate = 22050;
    static constexpr double kTwoPi = 6.283185307179586;

    int toneMs = 0;  // 0: off
    int pauseMs = 0;
    HWND notify = nullptr;
    std::FILE* file = nullptr;
    uint32_t dataBytes = 0;
    std::vector<std::string> lines;  // those that hold more than blanks
    size_t next = 0;                 // the next line to hand over
    std::thread line;
};

/// Everything the voice holds, under one lock. Plain members; the functions below keep the
/// rules.
struct VoiceState {
    ~VoiceState();

    std::mutex lock;
    std::condition_variable waitReleased;

    std::vector<std::string> log;
    bool open = false;
    HWND owner = nullptr;
    LANGID language = kDefaultLanguage;
    bool automatic = false;
    bool holdWait = false;
    bool waiting = false;

    bool speaking = false;
    Text current;
    std::deque<std::string> waitingTexts;
    int waitingBytes = 0;  // with each text's NUL

    std::map<std::string, int, std::less<>> results;
    std::map<std::string, std::vector<TestVoicePost>, std::less<>> scripts;
    bool renderTones = false;

    Render render;

    // Automatic mode's thread, joined by VoiceClose so that none is left when it returns.
    std::thread worker;
    HANDLE wake = nullptr;
    bool quit = false;
};

VoiceState& State()
{
    static VoiceState state;
    return state;
}

// ---------------------------------------------------------------------------------------
// Rendering; the caller holds the lock.

void PutLe(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

/// The 44-byte header of a 16-bit mono PCM WAV file holding `dataBytes` of samples.
std::string WaveHeader(uint32_t dataBytes)
{
    std::string out = "RIFF";
    PutLe(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);  // PCM
    PutLe(out, 1, 2);  // mono
    PutLe(out, Render::kRate, 4);
    PutLe(out, Render::kRate * 2, 4);
    PutLe(out, 2, 2);
    PutLe(out, 16, 2);
    out += "data";
    PutLe(out, dataBytes, 4);
    return out;
}

/// The line thread's work: the tone, the pause, then the line is done.
void RenderLine(Render& r)
{
    std::string samples;
    const int toneFrames = Render::kRate * r.toneMs / 1000;
    const int frames = toneFrames + Render::kRate * r.pauseMs / 1000;
    for (int i = 0; i < frames; ++i) {
        const double value = i < toneFrames ? 0.5 * std::sin(Render::kTwoPi * 440.0 * i / Render::kRate) : 0.0;
        PutLe(samples, static_cast<uint32_t>(static_cast<int16_t>(value * 32767.0)) & 0xFFFF, 2);
    }
    if (r.file && std::fwrite(samples.data(), 1, samples.size(), r.file) == samples.size())
        r.dataBytes += static_cast<uint32_t>(samples.size());
    PostMessageA(r.notify, kText2AudioMessage, kText2AudioLineDone, 0);
}

void JoinLine(Render& r)
{
    if (r.line.joinable()) r.line.join();
}

/// Completes the open wave file (its sizes written) and forgets the text.
void CloseRenderFile(Render& r)
{
    JoinLine(r);
    if (r.file) {
        const std::string header = WaveHeader(r.dataBytes);
        std::fseek(r.file, 0, SEEK_SET);
        std::fwrite(header.data(), 1, header.size(), r.file);
        std::fclose(r.file);
    }
    r.file = nullptr;
    r.dataBytes = 0;
    r.lines.clear();
    r.next = 0;
}

/// Hands the next line to a line thread: 1; 0 when none is left (progress 100 posted); -1
/// without an open file.
int HandOver(Render& r)
{
    JoinLine(r);
    if (!r.file) return -1;
    if (r.next >= r.lines.size()) {
        PostMessageA(r.notify, kText2AudioMessage, kText2AudioProgress, 100);
        return 0;
    }
    ++r.next;
    PostMessageA(r.notify, kText2AudioMessage, kText2AudioProgress,
                 static_cast<LPARAM>(r.next * 100 / r.lines.size()));
    r.line = std::thread(RenderLine, std::ref(r));
    return 1;
}

/// Opens the job's files and hands the first line over: 0, -4 for a text that cannot be
/// read, -2 for a wave file that cannot be made. A text without a line still gets one
/// kText2AudioLineDone.
int StartRender(Render& r, HWND notify, const char* textPath, const char* wavePath)
{
    CloseRenderFile(r);
    r.notify = notify;
    std::FILE* text = std::fopen(kelm::platform::Cp932ToUtf8(textPath ? textPath : "").c_str(), "rb");
    if (!text) return -4;
    std::string bytes;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, text)) > 0;) bytes.append(buffer, got);
    std::fclose(text);
    r.file = std::fopen(kelm::platform::Cp932ToUtf8(wavePath ? wavePath : "").c_str(), "wb+");
    if (!r.file) return -2;
    const std::string header = WaveHeader(0);
    std::fwrite(header.data(), 1, header.size(), r.file);
    size_t begin = 0;
    while (begin < bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(begin, end - begin);
        if (line.find_first_not_of(" \t\r") != std::string::npos) r.lines.push_back(line);
        begin = end + 1;
    }
    if (r.lines.empty()) {
        r.line = std::thread([notify] { PostMessageA(notify, kText2AudioMessage, kText2AudioLineDone, 0); });
        return 0;
    }
    HandOver(r);
    return 0;
}

const char* const kText2AudioEntries[] = {"OpenText2Audio",      "OpenText2AudioTape", "StartText2Audio",
                                          "NextText2Audio",      "CloseFileText2Audio", "CloseText2Audio"};

bool IsText2AudioEntry(std::string_view name)
{
    for (const char* entry : kText2AudioEntries)
        if (name == entry) return true;
    return false;
}

std::string Printable(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

std::string Hex(const void* handle)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(handle));
    return buffer;
}

/// Appends one line; the caller holds the lock.
void Log(VoiceState& s, const char* verb, int result, std::initializer_list<std::string> args = {})
{
    std::string line = std::string(verb) + "\t" + std::to_string(result);
    for (const std::string& arg : args) line += "\t" + arg;
    s.log.push_back(line);

    const char* path = std::getenv("KELM_SPEECH_LOG");
    if (!path || !*path) return;
    std::string utf8 = kelm::platform::Cp932ToUtf8(line) + "\n";
    if (FILE* file = std::fopen(path, "ab")) {
        std::fwrite(utf8.data(), 1, utf8.size(), file);
        std::fclose(file);
    }
}

int CopyOut(const std::string& text, char* buffer, int size)
{
    if (buffer && size > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(text.size());
}

/// Exactly one blank: a text the voice never queues.
bool IsOneBlank(const char* text) { return text[0] == ' ' && text[1] == '\0'; }

/// Starts the oldest waiting text when none is speaking.
void StartNext(VoiceState& s)
{
    if (s.speaking || s.waitingTexts.empty()) return;
    s.current.bytes = std::move(s.waitingTexts.front());
    s.waitingTexts.pop_front();
    s.waitingBytes -= static_cast<int>(s.current.bytes.size()) + 1;
    s.current.startedMs = GetTickCount64();
    s.speaking = true;
    if (s.wake) SetEvent(s.wake);
}

/// Ends the current text. A text stopped while others wait ends without a notice: the
/// owner resumes only after the text that replaced it.
void EndCurrent(VoiceState& s, bool stopped)
{
    if (!s.speaking) return;
    s.speaking = false;
    s.current.bytes.clear();
    if (!(stopped && !s.waitingTexts.empty())) PostMessageA(s.owner, kVoiceDoneMessage, 0, 0);
    StartNext(s);
}

void ClearWaiting(VoiceState& s)
{
    s.waitingTexts.clear();
    s.waitingBytes = 0;
}

/// Queues a text that passed the caller's checks (the caller then starts it with
/// StartNext); false when the queue is full.
bool Put(VoiceState& s, const char* text)
{
    const int bytes = static_cast<int>(std::strlen(text)) + 1;
    if (static_cast<int>(s.waitingTexts.size()) >= kVoiceQueueTexts || s.waitingBytes + bytes > kVoiceQueueBytes)
        return false;
    s.waitingTexts.emplace_back(text);
    s.waitingBytes += bytes;
    return true;
}

bool TooLong(const char* text) { return std::strlen(text) >= static_cast<size_t>(kVoiceTextLimitBytes); }

[[maybe_unused]] void AutomaticWorker()
{
    VoiceState& s = State();
    for (;;) {
        DWORD timeoutMs = INFINITE;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.quit) break;
            if (s.speaking) {
                const ULONGLONG dueMs = s.current.startedMs + 60 + 10 * s.current.bytes.size();
                const ULONGLONG nowMs = GetTickCount64();
                if (nowMs >= dueMs) {
                    EndCurrent(s, false);
                    continue;
                }
                timeoutMs = static_cast<DWORD>(dueMs - nowMs);
            }
        }
        WaitForSingleObject(s.wake, timeoutMs);
    }
}

/// Ends the automatic thread; the caller does not hold the lock.
void StopWorker(VoiceState& s)
{
    std::thread worker;
    HANDLE wake = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        worker = std::move(s.worker);
        wake = s.wake;
        s.quit = true;
    }
    if (worker.joinable()) {
        SetEvent(wake);
        worker.join();
    }
    std::lock_guard<std::mutex> guard(s.lock);
    if (wake) CloseHandle(wake);
    s.wake = nullptr;
    s.quit = false;
}

// A variant without VoiceClose is unloaded with its automatic thread still running: end it
// here rather than leave a thread in code that is about to go.
VoiceState::~VoiceState()
{
    StopWorker(*this);
    CloseRenderFile(render);
}

/// Closes the voice without a notice for what was queued; the caller does not hold the lock.
bool CloseVoice(VoiceState& s)
{
    StopWorker(s);
    std::lock_guard<std::mutex> guard(s.lock);
    CloseRenderFile(s.render);
    const bool wasOpen = s.open;
    s.open = false;
    s.waitReleased.notify_all();
    s.owner = nullptr;
    s.speaking = false;
    s.current.bytes.clear();
    ClearWaiting(s);
    return wasOpen;
}

int Text2AudioResult(VoiceState& s, std::string_view entry)
{
    const auto found = s.results.find(entry);
    return found == s.results.end() ? 0 : found->second;
}

void PostScript(VoiceState& s, std::string_view entry, HWND notify)
{
    const auto found = s.scripts.find(entry);
    if (found == s.scripts.end()) return;
    for (const TestVoicePost& post : found->second) PostMessageA(notify, kText2AudioMessage, post.wParam, post.lParam);
}

int OpenJob(const char* entry, HWND owner, HMODULE resources, int speak)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const int result = Text2AudioResult(s, entry);
    Log(s, entry, result, {Hex(owner), Hex(resources), std::to_string(speak)});
    return result;
}

int PlainText2Audio(const char* entry)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.render.toneMs > 0) CloseRenderFile(s.render);
    const int result = Text2AudioResult(s, entry);
    Log(s, entry, result);
    return result;
}

HWND g_notify = nullptr;  // StartText2Audio's window, for the scripts of NextText2Audio

/// Writes a TestVoiceToneMs(text) tone of 440 Hz as 16-bit mono WAV at kTestVoiceToneRate;
/// false when the file cannot be written.
bool WriteTone(const char* wavePath, const std::string& text)
{
    const uint32_t frames = static_cast<uint32_t>(
        static_cast<uint64_t>(TestVoiceToneMs(static_cast<int>(text.size()))) * kTestVoiceToneRate / 1000);
    std::string wav;
    wav += "RIFF";
    PutLe(wav, 36 + frames * 2, 4);
    wav += "WAVEfmt ";
    PutLe(wav, 16, 4);
    PutLe(wav, 1, 2);
    PutLe(wav, 1, 2);
    PutLe(wav, kTestVoiceToneRate, 4);
    PutLe(wav, kTestVoiceToneRate * 2, 4);
    PutLe(wav, 2, 2);
    PutLe(wav, 16, 2);
    wav += "data";
    PutLe(wav, frames * 2, 4);
    // A square wave keeps the plug-in free of maths; its loudness is all a judge needs.
    for (uint32_t i = 0; i < frames; ++i) PutLe(wav, (i / 18) % 2 ? 8000u : static_cast<uint16_t>(-8000), 2);
    FILE* out = std::fopen(wavePath, "wb");
    if (!out) return false;
    const bool written = std::fwrite(wav.data(), 1, wav.size(), out) == wav.size();
    return std::fclose(out) == 0 && written;
}

std::string ReadAll(const char* path)
{
    std::string text;
    FILE* in = path ? std::fopen(path, "rb") : nullptr;
    if (!in) return text;
    char buffer[512];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
    std::fclose(in);
    return text;
}

}  // namespace

extern "C" {

int VoiceOpen(HWND owner)
{
    CloseVoice(State());
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
#ifdef KELM_TEST_VOICE_OPEN_FAILS
    Log(s, "open", 0, {Hex(owner)});
    return 0;
#else
    s.open = true;
    s.owner = owner;
    s.waiting = false;
    const char* mode = std::getenv("KELM_TEST_VOICE");
    if (s.automatic || (mode && std::string_view(mode) == "auto")) {
        s.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        try {
            if (!s.wake) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            s.worker = std::thread(AutomaticWorker);
            // Named, so a test can tell that none is left after VoiceClose.
            pthread_setname_np(s.worker.native_handle(), "kelm-testvoice");
        } catch (const std::system_error&) {
            if (s.wake) CloseHandle(s.wake);
            s.wake = nullptr;
            s.open = false;
            s.owner = nullptr;
            Log(s, "open", 0, {Hex(owner)});
            return 0;
        }
    }
    Log(s, "open", 1, {Hex(owner)});
    return 1;
#endif
}

int VoiceClose(void)
{
    const bool wasOpen = CloseVoice(State());
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    Log(s, "close", wasOpen ? 1 : 0);
    return 0;
}

int VoiceAddTail(const char* text)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const bool refused = !s.open || s.waiting || !text || !*text || TooLong(text) || IsOneBlank(text);
    const int result = (!refused && Put(s, text)) ? 1 : 0;
    StartNext(s);
    Log(s, "queued", result, {Printable(text)});
    return result;
}

int VoiceInterrupt(const char* text)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    int result = 0;
    if (s.open && !s.waiting && text && *text && !TooLong(text)) {
        ClearWaiting(s);
        if (!IsOneBlank(text)) result = Put(s, text) ? 1 : 0;
        // With a new text waiting, the stopped one ends without a notice.
        EndCurrent(s, true);
        StartNext(s);
    }
    Log(s, "now", result, {Printable(text)});
    return result;
}

int VoiceStop(void)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.open) {
        ClearWaiting(s);
        EndCurrent(s, true);
    }
    Log(s, "stop", s.open ? 1 : 0);
    return 0;
}

int VoiceIsBusy(void)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.open && (s.speaking || !s.waitingTexts.empty()) ? 1 : 0;
}

int VoiceWait(void)
{
    VoiceState& s = State();
    std::unique_lock<std::mutex> guard(s.lock);
    Log(s, "wait", 0);
    if (!s.open) return 0;
    s.waiting = true;
    s.waitReleased.wait(guard, [&s] { return !s.holdWait || !s.open; });
    while (s.speaking) EndCurrent(s, false);
    s.waiting = false;
    return 0;
}

int VoiceSetting(HWND owner, HMODULE resources)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto scripted = s.results.find("VoiceSetting");
    const int result = !s.open ? 0 : scripted == s.results.end() ? 1 : scripted->second;
    Log(s, "setting", result, {Hex(owner), Hex(resources)});
    return result;
}

int VoiceGetCount(void)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.open ? static_cast<int>(s.waitingTexts.size()) : 0;
}

LANGID VoiceGetLangID(void)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.open ? s.language : 0;
}

int OpenText2Audio(HWND owner, HMODULE resources, int speak)
{
    return OpenJob("OpenText2Audio", owner, resources, speak);
}

int OpenText2AudioTape(HWND owner, HMODULE resources, int speak)
{
    return OpenJob("OpenText2AudioTape", owner, resources, speak);
}

int StartText2Audio(HWND notify, const char* textPath, const char* wavePath)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    int result = Text2AudioResult(s, "StartText2Audio");
    if (result == 0 && s.render.toneMs > 0) result = StartRender(s.render, notify, textPath, wavePath);
    Log(s, "StartText2Audio", result, {Hex(notify), Printable(textPath), Printable(wavePath)});
    if (s.renderTones && result == 0 && wavePath) {
        const std::string text = ReadAll(textPath);
        const bool written = WriteTone(wavePath, text);
        Log(s, "tone", written ? TestVoiceToneMs(static_cast<int>(text.size())) : -1, {Printable(text.c_str())});
    }
    g_notify = notify;
    PostScript(s, "StartText2Audio", notify);
    return result;
}

int NextText2Audio(void)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const int result = s.render.toneMs > 0 ? HandOver(s.render) : Text2AudioResult(s, "NextText2Audio");
    Log(s, "NextText2Audio", result);
    PostScript(s, "NextText2Audio", g_notify);
    return result;
}

int CloseFileText2Audio(void) { return PlainText2Audio("CloseFileText2Audio"); }

int CloseText2Audio(void) { return PlainText2Audio("CloseText2Audio"); }

// ---------------------------------------------------------------------------------------
// Controls.

void TestVoiceReset(void)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.clear();
    s.language = kDefaultLanguage;
    s.automatic = false;
    s.holdWait = false;
    s.results.clear();
    s.scripts.clear();
    s.renderTones = false;
    CloseRenderFile(s.render);
    s.render.toneMs = 0;
    s.render.pauseMs = 0;
    g_notify = nullptr;
    s.waitReleased.notify_all();
}

int TestVoiceCopyLog(char* buffer, int size)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string all;
    for (const std::string& line : s.log) all += line + "\n";
    return CopyOut(all, buffer, size);
}

void TestVoiceClearLog(void)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.clear();
}

int TestVoiceRelease(int count)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    int ended = 0;
    while (s.speaking && (count <= 0 || ended < count)) {
        EndCurrent(s, false);
        ++ended;
    }
    return ended;
}

int TestVoiceCurrent(char* buffer, int size)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.speaking) return -1;
    return CopyOut(s.current.bytes, buffer, size);
}

void TestVoiceSetLangID(LANGID language)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.language = language;
}

void TestVoiceSetAutomatic(BOOL automatic)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.automatic = automatic != FALSE;
}

void TestVoiceHoldWait(BOOL hold)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.holdWait = hold != FALSE;
    s.waitReleased.notify_all();
}

BOOL TestVoiceIsWaiting(void)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.waiting ? TRUE : FALSE;
}

BOOL TestVoiceSetResult(const char* entry, int result)
{
    if (!entry || (!IsText2AudioEntry(entry) && std::string_view(entry) != "VoiceSetting")) return FALSE;
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.results[entry] = result;
    return TRUE;
}

void TestVoiceRenderTones(BOOL on)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.renderTones = on != FALSE;
}

BOOL TestVoiceScript(const char* entry, const TestVoicePost* posts, int count)
{
    if (!entry || count < 0 || (count > 0 && !posts)) return FALSE;
    const std::string_view name(entry);
    if (name != "StartText2Audio" && name != "NextText2Audio") return FALSE;
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.scripts[std::string(name)] = std::vector<TestVoicePost>(posts, posts + count);
    return TRUE;
}

void TestVoiceSetRender(int toneMs, int pauseMs)
{
    VoiceState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    CloseRenderFile(s.render);
    s.render.toneMs = std::max(toneMs, 0);
    s.render.pauseMs = std::max(pauseMs, 0);
}

}  // extern "C"
