// The layer's own COM classes, found by CoCreateInstance after the registered ones.
#pragma once

#include "platform/com/Com.h"

namespace kelm::com {

ClassFactory FindBuiltInClass(REFCLSID clsid) noexcept;

}  // namespace kelm::com
