// The thread that speaks a mode object's queued texts: each text cut into sentence pieces
// and control tags, each piece converted by quolib32, rendered by the driver and handed to
// the client's destination as its free space allows, with the buffer sink's notices
// (TextDataStarted, WordPosition, BookMark, TextDataDone) on the way.
//
// Design notes:
// (1) One thread per mode object, made at the first Start. Stop signals quit and joins it;
//     the worker looks at its requests between render steps of 0x4000 bytes and between
//     polls of the destination, so the join is short and nothing of the mode is used
//     after Stop returns.
// (2) The process's one conversion and one rendering are real locks (ConvertLock,
//     RenderLock), waited for without a time-out.
// (3) Delivery: all that is left when it fits; else what fits when it is 1,000 bytes or
//     more, or when the free space stayed the same over two polls (a destination whose
//     buffer is smaller still gets its data); polls 100 ms apart on the platform's clock. A
//     refused DataSet claims and starts the destination again and is tried at most
//     kDataSetTries times; then the text ends with TextDataDone (traced).
// (4) A text that fails to render (memory, the generator) ends with TextDataDone, traced;
//     a phonetic piece the driver refuses ends that piece only.
// (5) AudioReset: the worker drops the text it holds without a notice (the mode object
//     ends every started text with TextDataDone flag 1), stops, flushes and lets the
//     destination go.
#pragma once

#include <memory>

#include "speech/sapi-engine/TtsModeObject.h"

namespace kelm::velsapi {

inline constexpr int kDataSetTries = 5;
inline constexpr DWORD kPollMs = 100;

/// The worker of `mode` (design notes); the mode object owns it and calls it on the
/// client's thread.
std::unique_ptr<IModeWorker> MakeModeWorker(TtsModeObject& mode);

}  // namespace kelm::velsapi
