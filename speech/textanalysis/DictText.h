// User dictionaries as plain text and back, so users can keep, edit and share their words:
// the editor's conversion page and `quodict totext`/`fromtext` run these two functions.
//
// The text (CP932, lines ended by LF; CR LF read as LF):
//   line 1  kDictTextHeader, which also begins with ";" so a reader skips it as a comment;
//   line 2  "; 上の行は必ずなければなりません。";
//   then "headword SPACE entry" lines, in the dictionary's order when written.
//
// Rules for reading a text:
// (1) A file is a dictionary text only when its first line begins with the header.
// (2) A line is read whole, up to 2,047 bytes without its line end; a longer one refuses
//     the file. From a line are dropped a last CR and a last 0x1A, then the leading bytes up
//     to the space; a line beginning with ";" is a comment. The headword runs to the first
//     space or tab; exactly one of them follows it and the rest is the entry, so an entry
//     that begins with a space or a tab is refused by the entry rules, never shortened. A
//     line without a separator or with an empty entry is skipped.
// (3) The words go through DictBuilder (user kind): sorted, a repeated headword's readings
//     joined in file order, every entry checked by the entry rules, the blocks refused when
//     the index cannot hold them. A refused line fails the whole file, naming its line.
// (4) The dictionary is written to "<path>.$$$", flushed and moved over the target by the
//     platform's replacing move: the target is at every moment the old file or the new one
//     whole, never truncated under a process that maps it. Nothing is written on failure.
// Any thread; the functions share nothing.
#pragma once

#include <functional>
#include <string>

#include "platform/WinTypes.h"

namespace kelm::speech {

/// Line 1 of a dictionary text (rule 1).
inline constexpr char kDictTextHeader[] = "; quolib user dictionary text, format 1";
/// Line 2, CP932.
extern const char kDictTextSecondLine[];

/// Told the progress, 0-100, as the conversion goes.
using DictTextProgress = std::function<void(int percent)>;

/// 0 the file cannot be opened for reading. With `dictionary`: 2 a user dictionary (its
/// header carries the tag), else 1. Without: 2 when its first line (up to the first LF, at
/// most 255 bytes) begins with the header, else 1 (also on a read error).
int CheckDictTextFile(LPCSTR path, bool dictionary) noexcept;

enum DictTextResult : int {
    kDictTextDone = 0,
    kDictTextCannotRead = -1,   ///< the source cannot be read, or is no user dictionary / text
    kDictTextCannotWrite = -2,  ///< the target cannot be written (nothing replaced)
    kDictTextRefused = -3,      ///< a line or the block count is refused (`why` says which)
};

/// Writes user dictionary `dictPath` as text to `textPath`: the two header lines, then each
/// block's lines, telling b * 100 / n before block b of n, and 100 at the end.
int DictToText(LPCSTR dictPath, LPCSTR textPath, const DictTextProgress& progress = {});

/// Builds user dictionary `dictPath` from text `textPath` (rules 1-4), telling the file
/// position * 100 / size before each line and 100 at the end. `why` (if given) gets the
/// reason of a failure, with the line number of a refused line.
int TextToDict(LPCSTR textPath, LPCSTR dictPath, const DictTextProgress& progress = {}, std::string* why = nullptr);

}  // namespace kelm::speech
