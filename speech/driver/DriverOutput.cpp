#include "speech/driver/DriverOutput.h"

namespace kelm::driver {
namespace {

class SilentOutput final : public IDriverOutput {
public:
    bool Open(int, HWND, int) override { return true; }
    void Close(int) override {}
    int Speak(int, std::string_view, int, int, SpeakEntry) override { return 1; }
    int SpeakPhonetic(int, std::string_view) override { return 1; }
    int SpeakRaw(int, std::string_view) override { return 1; }
    int Stop(int) override { return 1; }
    int Busy(int) override { return 0; }
    int Wait(int) override { return 1; }
};

// Constant-initialised and trivially destroyed, so a port closed by a static destructor at
// exit still finds it.
constinit SilentOutput g_silent;
constinit IDriverOutput* g_installed = nullptr;

}  // namespace

IDriverOutput& DriverOutput() noexcept { return g_installed ? *g_installed : g_silent; }

IDriverOutput* SetDriverOutput(IDriverOutput* output) noexcept
{
    IDriverOutput* const previous = g_installed;
    g_installed = output;
    return previous;
}

}  // namespace kelm::driver
