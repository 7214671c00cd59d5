// The text-to-audio job over a file destination and a copy of the chosen voice mode.
#include "plugins/voice-sapi4/CText2Audio.h"

#include <atomic>
#include <new>

#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/ui/MessageQueue.h"
#include "plugins/voice-sapi4/CVIFDlg.h"
#include "plugins/voice-sapi4/CVoiceDlg.h"
#include "plugins/voice-sapi4/VoiceSettings.h"

namespace {

// Turns a text file into speech in a wave file, one line at a time, paced by the window that gets
// its messages. Open leaves the picked voice in m_pChosen; Start copies it onto a file
// destination, reads the whole text into m_text and calls Next for the first line. When the engine
// finishes a line, Sink posts kText2AudioLineDone, and Next is then called again until it answers
// 0. CloseFile undoes what Start set up; Open, the destructor and Start's later failure paths all
// run it, so it must cope with a half-started job.
constexpr kelm::platform::TraceTag kTrace("Text to audio");

// A short pause before each line, as the job has always given the engine.
constexpr DWORD kLinePauseMs = 10;
// The destination's file mode: a new file.
constexpr DWORD kNewFileMode = 1;

bool IsWhiteSpace(char16_t c)
{
    // The line feed is absent because lines are already cut there. U+3000 is the full-width space
    // of Japanese text, U+FEFF the byte order mark.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x3000 || c == 0xFEFF;
}

bool IsBlankLine(std::u16string_view line)
{
    for (char16_t c : line)
        if (!IsWhiteSpace(c)) return false;
    return true;
}

}  // namespace

// Turns two of the engine's notices into posted messages. It touches only a constant window handle
// and an atomic count, so the engine's thread needs no lock. The job holds the first reference;
// the object deletes itself when the last one goes, which may be after CloseFile.
class CText2Audio::Sink final : public ITTSNotifySink, public ITTSBufNotifySink {
public:
    explicit Sink(HWND notify) : m_hNotify(notify) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::AnswerOneOf(iid, IID_ITTSNotifySink, static_cast<ITTSNotifySink*>(this),
                                      IID_ITTSBufNotifySink, static_cast<ITTSBufNotifySink*>(this), object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE AttribChanged(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AudioStart(QWORD) override { return Post(kText2AudioStarted); }
    HRESULT STDMETHODCALLTYPE AudioStop(QWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TextDataDone(QWORD, DWORD) override { return Post(kText2AudioLineDone); }
    HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD) override { return S_OK; }
    // Mouths, bookmarks and word positions mean nothing to a file being written.
    HRESULT STDMETHODCALLTYPE Visual(QWORD, WCHAR, WCHAR, DWORD, PTTSMOUTH) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE BookMark(QWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE WordPosition(QWORD, DWORD) override { return S_OK; }

private:
    ~Sink() = default;

    // Answers S_OK even when posting fails: the failure is traced and the engine is not told.
    HRESULT Post(WPARAM what) const
    {
        if (!PostMessageA(m_hNotify, kText2AudioMessage, what, 0))
            kTrace("message %u not posted (%u)", static_cast<unsigned>(what), static_cast<unsigned>(GetLastError()));
        return S_OK;
    }

    const HWND m_hNotify;
    std::atomic<ULONG> m_refs{1};
};

CText2Audio::CText2Audio(CVIFDlg* guidance) : m_pGuidance(guidance) {}

CText2Audio::~CText2Audio() { CloseFile(); }

int CText2Audio::Open(HWND owner, HMODULE resources, BOOL speak, const char* subKey)
{
    CloseFile();
    // The earlier choice is dropped before the dialog, so after Cancel HasVoice is false and Start
    // answers -1.
    m_pChosen.reset();
    const bool guidance = m_pGuidance && m_pGuidance->IsOpen();
    if (guidance) {
        // The dialog speaks through its own mode: the guidance voice is let finish first.
        m_pGuidance->Stop();
        m_pGuidance->Wait();
    }
    std::unique_ptr<CTTSMode> initial = LoadMode(subKey);
    if (!initial && guidance) initial = m_pGuidance->CopyVoiceMode();
    if (!initial) initial = DefaultMode();
    if (!initial) {
        kTrace("no voice to offer");
        return -1;
    }

    CVoiceDlg dialog(resources, owner);
    dialog.SetMode(std::move(initial));
    dialog.m_bSpeak = speak;
    // An OK that yields no mode is handled like Cancel.
    std::unique_ptr<CTTSMode> chosen = dialog.DoModal() == IDOK ? dialog.GetMode() : nullptr;
    if (chosen) {
        SaveMode(subKey, *chosen);
        m_pChosen = std::move(chosen);
    } else if (guidance) {
        m_pGuidance->ResetVoice();
    }
    if (speak && guidance) m_pGuidance->Say(m_pChosen ? "OK" : "Cancel");
    return m_pChosen ? 0 : -1;
}

void CText2Audio::Post(WPARAM what, LPARAM value) const
{
    if (!PostMessageA(m_hNotify, kText2AudioMessage, what, value))
        kTrace("message %u not posted (%u)", static_cast<unsigned>(what), static_cast<unsigned>(GetLastError()));
}

int CText2Audio::Start(HWND notify, const char* textPath, const char* wavePath)
{
    CloseFile();
    m_hNotify = notify;
    if (!m_pChosen) return -1;
    if (!textPath) return -4;
    if (!wavePath) return -2;

    if (FAILED(CoCreateInstance(CLSID_AudioDestFile, nullptr, CLSCTX_ALL, IID_IAudioFile,
                                reinterpret_cast<void**>(&m_pFile)))) {
        kTrace("no file destination");
        m_pFile = nullptr;
        return -2;
    }
    m_pFile->RealTimeSet(kText2AudioRealTime);

    // Rendering uses a copy, so m_pChosen stays on the wave device and can serve the next Start.
    m_pFileMode = CTTSMode::CopyMode(*m_pChosen, m_pFile);
    if (!m_pFileMode) {
        kTrace("the voice does not open on the file destination");
        CloseFile();
        return -1;
    }

    m_pSink = new (std::nothrow) Sink(notify);
    if (!m_pSink) {
        CloseFile();
        return -3;
    }
    // The sink has two bases and crosses as a void pointer, so the cast must pick the base that
    // matches the interface id.
    if (FAILED(m_pFileMode->Register(static_cast<ITTSNotifySink*>(m_pSink), IID_ITTSNotifySink, &m_dwKey))) {
        kTrace("the notify sink cannot be registered");
        CloseFile();
        return -5;
    }

    // The text first, so a text that cannot be read leaves the wave file alone.
    if (const int read = ReadText(textPath); read != 0) {
        CloseFile();
        return read;
    }

    // The length includes the terminating zero: "a.wav" gives 6. If the conversion fails, the
    // string still gets one unit and the test below ends in -2.
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, wavePath, -1, nullptr, 0);
    std::u16string widePath;
    try {
        widePath.resize(static_cast<size_t>(wideLength > 0 ? wideLength : 1));
    } catch (const std::bad_alloc&) {
        CloseFile();
        return -3;
    }
    if (wideLength <= 0 || MultiByteToWideChar(CP_ACP, 0, wavePath, -1, widePath.data(), wideLength) <= 0 ||
        FAILED(m_pFile->Set(widePath.c_str(), kNewFileMode))) {
        kTrace("the wave file cannot be written");
        CloseFile();
        return -2;
    }

    // Design note 2: one more than the line feeds after the first character.
    m_nLines = 1;
    for (size_t i = 1; i < m_text.size(); ++i)
        if (m_text[i] == u'\n') ++m_nLines;
    m_nConsumed = 0;
    m_position = 0;
    if (Next() == 0) Post(kText2AudioLineDone, 0);  // design note 3
    return 0;
}

std::u16string CText2Audio::DecodeText(const std::string& bytes)
{
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The bytes FF FE 41 00 42 give (5 - 2) / 2 = 1 unit, "A"; the 42 is left over.
        const size_t units = (bytes.size() - 2) / 2;  // an odd last byte is dropped
        text.resize(units);
        for (size_t i = 0; i < units; ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                            (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    } else if (!bytes.empty()) {
        // ReadText refuses 0x10000000 bytes or more, so its lengths fit an int; another caller
        // must keep to that range too.
        const int length = static_cast<int>(bytes.size());
        const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
        if (units > 0) {
            text.resize(static_cast<size_t>(units));
            MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text.data(), units);
        }
    }
    // Added even after a final line feed, so the result is never empty: an empty file becomes one
    // blank line.
    text += u'\n';
    return text;
}

int CText2Audio::ReadText(const char* textPath)
{
    const HANDLE file = CreateFileA(textPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        kTrace("the text file cannot be opened (%u)", static_cast<unsigned>(GetLastError()));
        return -4;
    }
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    // 0xFFFFFFFF can be a real low half, so GetLastError decides. A nonzero high half means 4 GiB
    // or more, where the low half alone could look small.
    if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0 || size >= kText2AudioMaxFileBytes) {
        kTrace("the text file is too large or has no size");
        CloseHandle(file);
        return -4;
    }
    int result = 0;
    try {
        std::string bytes(size, '\0');
        DWORD read = 0;
        // An empty file skips the read and goes straight to DecodeText; a short read counts as a
        // failure.
        if (size > 0 && (!ReadFile(file, bytes.data(), size, &read, nullptr) || read != size)) {
            kTrace("the text file cannot be read (%u)", static_cast<unsigned>(GetLastError()));
            result = -4;
        } else {
            m_text = DecodeText(bytes);
        }
    } catch (const std::bad_alloc&) {
        result = -3;
    }
    CloseHandle(file);
    return result;
}

int CText2Audio::Next()
{
    // Without an open job the answer is 0 too, but no progress is posted.
    if (!m_pFileMode) return 0;
    // Lines are taken until one is not empty, never past the text's end.
    while (m_nConsumed < m_nLines && m_position < m_text.size()) {
        size_t end = m_text.find(u'\n', m_position);
        if (end == std::u16string::npos) end = m_text.size();
        std::u16string_view line(m_text.data() + m_position, end - m_position);
        // Position and count move on before the blank test, so a skipped line still counts for the
        // percentage.
        m_position = end + 1;
        ++m_nConsumed;
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        if (IsBlankLine(line)) continue;

        Post(kText2AudioProgress, MulDiv(100, m_nConsumed, m_nLines));
        Sleep(kLinePauseMs);
        m_line.assign(line);
        // The size is in bytes and includes the terminating zero: "Hi" gives (2 + 1) * 2 = 6. The
        // zero comes from m_line; the view into m_text has none.
        const SDATA data{m_line.data(), static_cast<DWORD>((m_line.size() + 1) * sizeof(char16_t))};
        const HRESULT hr = m_pFileMode->TextData(CHARSET_TEXT, 0, data, static_cast<ITTSBufNotifySink*>(m_pSink),
                                                 IID_ITTSBufNotifySink);
        if (FAILED(hr)) {
            // No notice comes for a refused line; the caller is told it is done, so the
            // job goes on with the next one.
            kTrace("the engine refused a line (0x%08X)", static_cast<unsigned>(hr));
            Post(kText2AudioLineDone, 0);
        }
        return 1;
    }
    // Keeps the job at its end: a further call skips the loop, posts 100 again and answers 0.
    m_nConsumed = m_nLines;
    Post(kText2AudioProgress, 100);
    return 0;
}

void CText2Audio::CloseFile()
{
    // The engine stops first, so nothing is written after the file is completed.
    if (m_pFileMode) {
        // Needs the mode still open, so it comes before the reset. A zero key means that Start
        // never got as far as registering.
        if (m_dwKey) m_pFileMode->UnRegister(m_dwKey);
        m_pFileMode.reset();
    }
    m_dwKey = 0;
    if (m_pFile) {
        if (FAILED(m_pFile->Flush())) kTrace("the wave file cannot be completed");
        m_pFile->Release();
        m_pFile = nullptr;
    }
    // Gives up only the job's own reference, after the mode is gone.
    if (m_pSink) m_pSink->Release();
    m_pSink = nullptr;
    m_text.clear();
    // Clearing alone would keep the buffer, which can be large, for as long as the job object
    // lives.
    m_text.shrink_to_fit();
    m_position = 0;
    m_nLines = 0;
    m_nConsumed = 0;
}
