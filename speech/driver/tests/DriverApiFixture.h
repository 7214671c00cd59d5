// What the driver's interface tests share: an output that records what reaches it, and a
// fixture that starts each test from the values at load with no port open.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/testing/TestSupport.h"
#include "speech/driver/DriverOutput.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/PortTable.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver::test {

// The test sources hold UTF-8 while the driver takes code page 932 bytes, so Japanese literals go
// through here on their way in and in expected texts.
inline std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

/// One call that reached the output.
struct OutputCall {
    // The defaults let a test write a call with just its kind and port; echo and pan then equal
    // the -1 that RecordingOutput leaves for calls carrying neither.
    OutputCall(std::string kindOf, int portOf, std::string textOf = {}, int echoOf = -1, int panOf = -1)
        : kind(std::move(kindOf)), port(portOf), text(std::move(textOf)), echo(echoOf), pan(panOf)
    {
    }
    std::string kind;  // "open", "close", "speak", "speak1", "phonetic", "raw", "stop", "busy", "wait"
    int port;
    std::string text;
    // -1 also stands for a spoken string that had no E token; pan works the same way for P.
    int echo;
    int pan;
    // Compares all five fields, so a list of expected calls checks echo and pan as well as the
    // text.
    bool operator==(const OutputCall&) const = default;
};

// GoogleTest finds this by name when a comparison fails; the text is turned back into UTF-8 so
// that the message can be read.
inline void PrintTo(const OutputCall& call, std::ostream* out)
{
    *out << call.kind << "(" << call.port << ", \"" << platform::Cp932ToUtf8(call.text) << "\", " << call.echo << ", "
         << call.pan << ")";
}

// Keeps every call in one list, in order of arrival, so a test can check the order across kinds
// too. Apart from Open, calls that return a value answer 1.
class RecordingOutput final : public IDriverOutput {
public:
    bool Open(int port, HWND, int) override
    {
        // Recorded before the answer is chosen, so an open that is made to fail still appears in
        // the list.
        calls.push_back({"open", port});
        return !failOpen;
    }
    void Close(int port) override { calls.push_back({"close", port}); }
    int Speak(int port, std::string_view reading, int echo, int pan, SpeakEntry entry) override
    {
        calls.push_back({entry == SpeakEntry::Stopping ? "speak" : "speak1", port, std::string(reading), echo, pan});
        return 1;
    }
    int SpeakPhonetic(int port, std::string_view phonetic) override { return Record("phonetic", port, phonetic); }
    int SpeakRaw(int port, std::string_view raw) override { return Record("raw", port, raw); }
    int Stop(int port) override { return Record("stop", port, {}); }
    int Busy(int port) override { return Record("busy", port, {}); }
    int Wait(int port) override { return Record("wait", port, {}); }

    /// The calls of one kind.
    std::vector<OutputCall> Of(const std::string& kind) const
    {
        std::vector<OutputCall> found;
        for (const OutputCall& call : calls) {
            if (call.kind == kind) found.push_back(call);
        }
        return found;
    }

    std::vector<OutputCall> calls;
    bool failOpen = false;

private:
    int Record(const char* kind, int port, std::string_view text)
    {
        calls.push_back({kind, port, std::string(text)});
        return 1;
    }
};

// Settings, ports and the output are shared by the whole process, so each test sets them up and
// puts them back.
class DriverApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings().Reset();
        SetDriverOutput(&m_output);
    }
    void TearDown() override
    {
        // Ports close while m_output is still attached, since closing reaches the output;
        // detaching follows because m_output dies with the fixture.
        Ports().CloseAll();
        SetDriverOutput(nullptr);
        Settings().Reset();
    }

    /// The current values of types 0..8.
    static std::vector<int> Functions()
    {
        std::vector<int> values;
        for (int type = 0; type < kFeatureTypes; ++type) values.push_back(VMGetFunction(type));
        return values;
    }

    // Declared before m_environment, whose initialiser takes this folder's path; destruction in
    // reverse order then restores the variable before the folder goes.
    kelm::testing::TempDir m_runtime;
    kelm::testing::ScopedEnvironment m_environment{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
    RecordingOutput m_output;
};

}  // namespace kelm::driver::test
