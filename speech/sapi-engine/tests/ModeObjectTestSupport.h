// Doubles for the mode object's tests: a destination that logs every call and refuses the
// rates it is told to, notify and buffer sinks that log what they are told and count their
// references, and a fixture with its own settings and dictionaries.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/com/Sapi4.h"
#include "platform/testing/TestSupport.h"
#include "speech/sapi-engine/TtsModeObject.h"

namespace kelm::velsapitest {

/// Counts its references; a test checks they come back to 1.
class Counted {
public:
    ULONG References() const { return m_refs; }

protected:
    std::atomic<ULONG> m_refs{1};
};

/// A destination that logs its calls ("Claim", "WaveFormatSet 11025 16", ...), refuses the
/// rates in `refused` and keeps the notify sink passed to it. Not deleted by Release.
class RecordingAudio final : public IAudio, public IAudioDest, public Counted {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }

    HRESULT STDMETHODCALLTYPE Flush() override { return Log("Flush"); }
    HRESULT STDMETHODCALLTYPE LevelGet(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LevelSet(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PassNotify(PVOID sink, IID iid) override;
    HRESULT STDMETHODCALLTYPE PosnGet(PQWORD position) override;
    HRESULT STDMETHODCALLTYPE Claim() override { return refuseClaim ? Log("Claim refused"), E_FAIL : Log("Claim"); }
    HRESULT STDMETHODCALLTYPE UnClaim() override { return Log("UnClaim"); }
    HRESULT STDMETHODCALLTYPE Start() override { return Log("Start"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Log("Stop"); }
    HRESULT STDMETHODCALLTYPE TotalGet(PQWORD total) override;
    HRESULT STDMETHODCALLTYPE ToFileTime(PQWORD position, FILETIME* time) override;
    HRESULT STDMETHODCALLTYPE WaveFormatGet(PSDATA format) override;
    HRESULT STDMETHODCALLTYPE WaveFormatSet(SDATA format) override;
    HRESULT STDMETHODCALLTYPE FreeSpace(DWORD* bytes, BOOL* eof) override;
    HRESULT STDMETHODCALLTYPE DataSet(PVOID, DWORD bytes) override;
    HRESULT STDMETHODCALLTYPE BookMark(DWORD) override { return S_OK; }

    std::vector<std::string> Calls();
    void ClearCalls();
    IAudioDestNotifySink* Sink();

    std::set<DWORD> refused;        ///< rates WaveFormatSet refuses
    bool withoutDest = false;       ///< QueryInterface refuses IAudioDest
    std::atomic<bool> refuseClaim{false};  ///< Claim fails, as with no sound device
    std::atomic<QWORD> position{0};
    /// What FreeSpace answers at its n-th call (from 0); 0x10000 when unset.
    std::function<DWORD(int)> freeSpace;
    /// DataSet calls that fail before one is taken (-1: all).
    std::atomic<int> dataSetFailures{0};
    /// The bytes DataSet took, in order.
    std::vector<BYTE> Written();

private:
    HRESULT Log(const std::string& call);
    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<BYTE> m_written;
    int m_iFreeSpaceCalls = 0;
    IAudioDestNotifySink* m_pSink = nullptr;
};

/// A notify sink in both forms (Register with either IID) and a buffer sink, logging each
/// notice as a line: "AttribChanged 1", "AudioStart 40", "Visual m 0", "TextDataDone 1".
/// A sink on the test's stack. Its owner holds it until the engine has let go of it: the
/// destructor waits (up to 10 s) for the worker's last Release, which may come just after the
/// TextDataDone a test waits on.
class LoggingSink final : public ITTSNotifySinkW, public ITTSNotifySinkA, public ITTSBufNotifySinkW, public Counted {
public:
    LoggingSink() = default;
    LoggingSink(const LoggingSink&) = delete;
    LoggingSink& operator=(const LoggingSink&) = delete;
    ~LoggingSink();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }

    HRESULT STDMETHODCALLTYPE AttribChanged(DWORD attribute) override;
    HRESULT STDMETHODCALLTYPE AudioStart(QWORD timeStamp) override;
    HRESULT STDMETHODCALLTYPE AudioStop(QWORD timeStamp) override;
    HRESULT STDMETHODCALLTYPE Visual(QWORD, WCHAR, WCHAR enginePhoneme, DWORD, PTTSMOUTH mouth) override;
    HRESULT STDMETHODCALLTYPE Visual(QWORD, CHAR, CHAR enginePhoneme, DWORD, PTTSMOUTH mouth) override;
    HRESULT STDMETHODCALLTYPE TextDataDone(QWORD, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD) override;
    HRESULT STDMETHODCALLTYPE BookMark(QWORD, DWORD mark) override;
    HRESULT STDMETHODCALLTYPE WordPosition(QWORD, DWORD byteOffset) override;

    ITTSNotifySinkW* Wide() { return this; }
    ITTSNotifySinkA* Ansi() { return this; }
    ITTSBufNotifySinkW* Buffer() { return this; }
    std::vector<std::string> Lines();
    /// Lines that begin with `prefix`.
    std::vector<std::string> Lines(const std::string& prefix);

private:
    HRESULT Log(const std::string& line);
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

/// Gives this process a runtime folder of its own, once: the dictionary store's locks and
/// mappings apart from other programs'.
void PlaceRuntimeFolderOnce();

/// Dispatches the calling thread's posted messages until `done` or 10 s have passed.
bool PumpUntil(const std::function<bool()>& done);

/// SDATA over a UTF-16 text with its terminator.
SDATA WideData(const std::u16string& text);

/// The fixture of the mode object: settings of its own, the engine's folder pointed at the
/// built data (when it was built), the 11,025 Hz dictionary chosen, and the mode object's
/// central released at the end.
class ModeTest : public ::testing::Test {
public:
    /// The engine's data: the build's bin/vellora, or the folder KELM_VELLORA_DIR names.
    static std::string DataFolder();
    /// Whether the dictionaries are there (the tests that speak skip without them).
    static bool HaveData();

protected:
    ModeTest();
    ~ModeTest() override;
    /// Opens mode `mode` on `audio` (the fixture's recording one when null).
    HRESULT Open(size_t mode, IUnknown* audio = nullptr);
    /// Releases the central opened.
    void Close();
    template <class Interface>
    Interface* As(REFIID iid)
    {
        Interface* object = nullptr;
        EXPECT_EQ(S_OK, m_central->QueryInterface(iid, reinterpret_cast<void**>(&object)));
        if (object) object->Release();  // the central keeps it alive
        return object;
    }
    std::string ReadValue(const char* name);
    void WriteValue(const char* name, const std::string& text);

    testing::TempDir m_dir;
    platform::ScopedRegistryRoot m_root;
    RecordingAudio m_audio;
    ITTSCentralW* m_central = nullptr;
};

}  // namespace kelm::velsapitest
