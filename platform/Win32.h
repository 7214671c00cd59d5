// Everything of the Win32 core our code is written against, in one include.
#pragma once

#include "platform/CString.h"
#include "platform/CodePage.h"
#include "platform/Locale.h"
#include "platform/Module.h"
#include "platform/RuntimeHelpers.h"
#include "platform/SysInfo.h"
#include "platform/Trace.h"
#include "platform/WinError.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/WinTime.h"
#include "platform/WinTypes.h"
