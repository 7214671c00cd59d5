// The sound format of a book: the format of the audio its title phrase plays, whether the
// book is a project ("Ncc.imdn") or a DAISY book ("ncc.html").
#pragma once

#include "lib/audio/KelmSoundInfo.h"
#include "platform/WinTypes.h"

class IKelmAnalyze;

/// Fills `sound` with the format of the title phrase's audio of the book at `path` (CP932):
/// a path ending in ".imdn" (any case) is opened as a project, read-only, so nothing of it is
/// ever written; any other as a DAISY book. 1; 0 with `sound` zeroed when the book cannot
/// be parsed, has no title phrase, or its audio cannot be read. UI thread or a worker.
int GetBookSoundInfo(LPCSTR path, KELMSOUNDINFO* sound);
/// As GetBookSoundInfo for a book already open in `reader`; the reader stays open. 1 or 0.
int GetTitleSoundInfo(IKelmAnalyze& reader, KELMSOUNDINFO* sound);
