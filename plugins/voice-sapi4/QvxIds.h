// Resource ids of the voice plug-in's own resources (QvxSAPI4.rc).
#pragma once

#define IDD_VOICE_IF 5000
