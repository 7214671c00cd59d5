// The contract header stands alone: it is included first, with nothing before it.
#include "platform/VoicePluginAbi.h"

static_assert(sizeof(PFN_StartText2Audio) == sizeof(void*));
static_assert(kVoiceDoneMessage == 957 && kText2AudioMessage == 0xBD0);
