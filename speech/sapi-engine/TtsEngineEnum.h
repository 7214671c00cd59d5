// The engine's enumerator: the eight voice modes in order through ITTSEnumW/A, the mode
// that fits a wish through ITTSFindW/A, and Select, which opens a mode object on the
// client's audio object. One reference count over its four interfaces.
#pragma once

#include "platform/com/Com.h"

namespace kelm::velsapi {

/// A new enumerator at the first mode, answering `iid` (IUnknown, ITTSEnumW/A, ITTSFindW/A).
HRESULT CreateEngineEnum(REFIID iid, void** object);

}  // namespace kelm::velsapi
