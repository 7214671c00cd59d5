/*
 * Implements the doubles and the fixture that let a test run a mode object with no sound device.
 * The mode object writes to a recording destination and sends notices to a sink; each keeps its
 * log under its own mutex and hands out copies, because a worker thread may add to it while the
 * test reads. A test opens a mode, sends text, pumps messages until an awaited line appears, then
 * compares the logs. The fixture chooses folders and dictionary before a mode can be opened, and
 * releases the central while the destination still exists.
 */
#include "ModeObjectTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/LockFile.h"
#include "platform/ui/MessageQueue.h"
#include "speech/driver/quodrv32.h"
#include "speech/textanalysis/quolib32.h"

namespace kelm::velsapitest {

HRESULT RecordingAudio::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown is answered through IAudio because the class inherits it twice and a direct cast
    // would be ambiguous.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAudio))
        *object = static_cast<IAudio*>(this);
    else if (IsEqualIID(iid, IID_IAudioDest) && !withoutDest)
        *object = static_cast<IAudioDest*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT RecordingAudio::PassNotify(PVOID sink, IID)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The pointer is kept without AddRef and the IID is ignored, so the caller must pass an
    // IAudioDestNotifySink and keep it alive while Sink() is used.
    m_pSink = static_cast<IAudioDestNotifySink*>(sink);
    m_calls.push_back(sink ? "PassNotify" : "PassNotify null");
    return S_OK;
}

HRESULT RecordingAudio::PosnGet(PQWORD at)
{
    *at = position;
    return S_OK;
}

// The total stays 1000 ahead of the position: at position 40 it is 1040.
HRESULT RecordingAudio::TotalGet(PQWORD total)
{
    *total = position + 1000;
    return S_OK;
}

HRESULT RecordingAudio::ToFileTime(PQWORD position, FILETIME* time)
{
    // Only the low 32 bits of the position are kept, beside a fixed high half: position 40 gives
    // low 40, high 7.
    time->dwLowDateTime = static_cast<DWORD>(*position);
    time->dwHighDateTime = 7;
    return S_OK;
}

HRESULT RecordingAudio::WaveFormatGet(PSDATA) { return E_NOTIMPL; }

HRESULT RecordingAudio::WaveFormatSet(SDATA format)
{
    // Reads WAVEFORMATEX fields by offset and logs rate, bits, bytes per second and block size:
    // 11,025 Hz 16-bit mono gives "WaveFormatSet 11025 16 22050 2". At least 16 bytes must be
    // there, as the size is not checked.
    const auto* bytes = static_cast<const BYTE*>(format.pData);
    const DWORD rate = platform::LoadLe32(bytes + 4);
    Log("WaveFormatSet " + std::to_string(rate) + " " + std::to_string(platform::LoadLe16(bytes + 14)) + " " +
        std::to_string(platform::LoadLe32(bytes + 8)) + " " + std::to_string(platform::LoadLe16(bytes + 12)));
    return refused.count(rate) ? AUDERR_WAVEFORMATNOTSUPPORTED : S_OK;
}

HRESULT RecordingAudio::FreeSpace(DWORD* bytes, BOOL* eof)
{
    int call = 0;
    {
        // Only the count needs the lock; the callback runs after it is released, so it may itself
        // call Calls() or Written().
        std::lock_guard<std::mutex> guard(m_lock);
        call = m_iFreeSpaceCalls++;
    }
    *bytes = freeSpace ? freeSpace(call) : 0x10000;
    if (eof) *eof = FALSE;
    return S_OK;
}

HRESULT RecordingAudio::DataSet(PVOID data, DWORD bytes)
{
    // A count of 2 refuses two writes and takes the third; a negative count never changes, so it
    // refuses for good. This branch must come before the guard below, since Log takes the same
    // non-recursive mutex.
    if (int failures = dataSetFailures.load(); failures != 0) {
        if (failures > 0) --dataSetFailures;
        Log("DataSet refused");
        return AUDERR_NOTCLAIMED;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back("DataSet " + std::to_string(bytes));
    const auto* from = static_cast<const BYTE*>(data);
    m_written.insert(m_written.end(), from, from + bytes);
    return S_OK;
}

std::vector<BYTE> RecordingAudio::Written()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_written;
}

std::vector<std::string> RecordingAudio::Calls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

void RecordingAudio::ClearCalls()
{
    // Clears the call log only; the written bytes and the FreeSpace count carry on.
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
}

IAudioDestNotifySink* RecordingAudio::Sink()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pSink;
}

HRESULT RecordingAudio::Log(const std::string& call)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
    return S_OK;
}

LoggingSink::~LoggingSink()
{
    // The owner's own reference is the 1 waited for. After the deadline the test fails instead of
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_refs.load() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(m_refs.load(), 1u) << "the engine still holds a notify sink";
}

HRESULT LoggingSink::AttribChanged(DWORD attribute) { return Log("AttribChanged " + std::to_string(attribute)); }
HRESULT LoggingSink::AudioStart(QWORD at) { return Log("AudioStart " + std::to_string(at)); }
HRESULT LoggingSink::AudioStop(QWORD at) { return Log("AudioStop " + std::to_string(at)); }

// The last letter tells which interface was called: phoneme m with height 0 and hints 0 gives
// "Visual m 0 0 W" here and "A" from the overload below.
HRESULT LoggingSink::Visual(QWORD, WCHAR, WCHAR phoneme, DWORD hints, PTTSMOUTH mouth)
{
    return Log("Visual " + std::string(1, static_cast<char>(phoneme)) + " " + std::to_string(mouth->bMouthHeight) +
               " " + std::to_string(hints) + " W");
}

HRESULT LoggingSink::Visual(QWORD, CHAR, CHAR phoneme, DWORD hints, PTTSMOUTH mouth)
{
    return Log("Visual " + std::string(1, phoneme) + " " + std::to_string(mouth->bMouthHeight) + " " +
               std::to_string(hints) + " A");
}

HRESULT LoggingSink::TextDataDone(QWORD at, DWORD flags)
{
    return Log("TextDataDone " + std::to_string(at) + " " + std::to_string(flags));
}

HRESULT LoggingSink::TextDataStarted(QWORD) { return Log("TextDataStarted"); }
HRESULT LoggingSink::BookMark(QWORD, DWORD mark) { return Log("BookMark " + std::to_string(mark)); }
HRESULT LoggingSink::WordPosition(QWORD, DWORD offset) { return Log("WordPosition " + std::to_string(offset)); }

std::vector<std::string> LoggingSink::Lines()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

std::vector<std::string> LoggingSink::Lines(const std::string& prefix)
{
    std::vector<std::string> matching;
    // Lines() returns a copy, so the filter runs without the lock.
    for (const std::string& line : Lines())
        if (line.starts_with(prefix)) matching.push_back(line);
    return matching;
}

HRESULT LoggingSink::Log(const std::string& line)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(line);
    return S_OK;
}

bool PumpUntil(const std::function<bool()>& done)
{
    // The limit is real time. The condition is tested again after the queue is drained, so a
    // notice that was just dispatched counts even at the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

SDATA WideData(const std::u16string& text)
{
    // The result points into `text`, which must outlive its use. The size is in bytes with the
    // terminator: two characters give 6.
    return SDATA{const_cast<char16_t*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))};
}

void PlaceRuntimeFolderOnce()
{
    // The static initialiser runs once per process, and the directory object is never deleted, so
    // no destructor removes the folder while it is in use.
    static testing::TempDir* runtime = [] {
        auto* dir = new testing::TempDir();
        platform::SetRuntimeFolder(dir->Path());
        return dir;
    }();
    (void)runtime;
}

ModeTest::ModeTest() : m_root(platform::Utf8ToCp932(m_dir.Path() + "/settings"))
{
    PlaceRuntimeFolderOnce();
    velsapi::SetEngineFolderForTesting(HaveData() ? DataFolder() : m_dir.Path());
    SetDictInfoA(3);  // High11.vsd: the driver's rate is 11,025 Hz
}

ModeTest::~ModeTest()
{
    Close();
    velsapi::SetEngineFolderForTesting("");
}

std::string ModeTest::DataFolder()
{
    // A build that makes no dictionaries (ThreadSanitizer's) may be given another build's.
    const char* given = std::getenv("KELM_VELLORA_DIR");
    return given && *given ? given : KELM_VELLORA_DIR;
}

// One dictionary file stands for the whole set.
bool ModeTest::HaveData() { return std::filesystem::exists(DataFolder() + "/VC1.DIC"); }

HRESULT ModeTest::Open(size_t mode, IUnknown* audio)
{
    // Releases any earlier central first, as its pointer is about to be overwritten.
    Close();
    return velsapi::CreateModeObject(mode, audio ? audio : static_cast<IAudio*>(&m_audio), &m_central);
}

void ModeTest::Close()
{
    if (m_central) m_central->Release();
    // Clearing the pointer lets a test call Close() itself before the destructor calls it again.
    m_central = nullptr;
}

std::string ModeTest::ReadValue(const char* name)
{
    char text[256] = {};
    return OnseiGetRegiStr(name, "", text, sizeof(text)) ? std::string(text) : std::string("(none)");
}

// A failed assertion returns only from this helper; the calling test runs on, though marked as
// failed.
void ModeTest::WriteValue(const char* name, const std::string& text) { ASSERT_EQ(0, OnseiSetRegiStr(name, text.c_str())); }

}  // namespace kelm::velsapitest
