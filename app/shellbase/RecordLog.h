// The program's trace log "Record.log" in the program's folder: bracket lines and notes of
// long pieces of work (building, exporting, writing a disc, recording), kept for support.
#pragma once

#include "platform/WinTypes.h"

/// Appends `text` (CP932, the caller ends lines with "\n") to the log, opening it at first
/// use: `newFile` starts the log afresh, also when it is already open; otherwise the text goes
/// to the end of what is there. A null text closes the log. TRUE when the whole text was
/// written; FALSE when the log cannot be opened (a missing or unwritable program folder) or
/// the write fails. Any thread: one lock covers open, write and close, so texts are never cut
/// into each other, a close never drops a text being written and no handle leaks.
BOOL WriteRecordLog(LPCSTR text, BOOL newFile = FALSE) noexcept;
