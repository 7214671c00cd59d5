// The English resource plug-in: its resources are the compiled KvrEng.rc; its one entry
// tells their language, English (United States), 1033.
#include "platform/ResourcePluginAbi.h"

LANGID ResourceGetLangID(void) { return MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT); }
