/*
 * Holds the one replaceable output pointer behind the driver's exports, falling back to the wave
 * device output while nothing is installed.
 */
#include "speech/driver/DriverOutput.h"

#include "speech/driver/WaveOutput.h"

namespace kelm::driver {
namespace {

constinit IDriverOutput* g_installed = nullptr;

}  // namespace

IDriverOutput& DriverOutput() noexcept { return g_installed ? *g_installed : WaveOutput(); }

IDriverOutput* SetDriverOutput(IDriverOutput* output) noexcept
{
    IDriverOutput* const previous = g_installed;
    g_installed = output;
    return previous;
}

}  // namespace kelm::driver
