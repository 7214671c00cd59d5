// Everything of the window layer our code is written against, in one include.
#pragma once

#include "platform/ui/CDialog.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/CWnd.h"
#include "platform/ui/ControlColors.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "platform/ui/WinUser.h"
