// The entry of libquodrv32.so for the programs that load it: when a program unloads the
// driver or ends, the ports it left open are closed, so no speech outlives its owner.
#include "speech/driver/PortTable.h"

namespace {

__attribute__((destructor)) void CloseLeftPorts() noexcept { kelm::driver::Ports().CloseAll(); }

}  // namespace
