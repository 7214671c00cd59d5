// The contract header stands alone: it is included first, with nothing before it.
#include "platform/ResourcePluginAbi.h"

static_assert(sizeof(PFN_VoxentrySet) == sizeof(void*));
