// The unit synthesis engine: the driver's speech back end. A reading string goes in, is cut
// into clauses (each with its setting prefix), timed and pitched (ProsodyItems.h,
// MoraTiming.h, PitchContour.h), laid as a unit command stream (UnitStream.h) and pulled out
// as 16-bit PCM chunk by chunk (ChunkGenerator.h). The PCM generator and the port output
// reach it through one dispatch entry.
//
// Design notes:
// (1) One engine per process, the driver's: the first port's open loads the dictionary,
//     later ports join it (the same dictionary and choice) and each close leaves it; the
//     last close frees it. So two ports speak from one engine and closing one leaves the
//     other speaking.
// (2) Texts wait in a queue of 64 slots and are spoken in turn, one at a time. A port has
//     at most one text in the queue: a second gives 511 until the first has been pulled to
//     its end (get PCM gives 0) or stopped. A full queue gives 504: the caller waits for a
//     0 from get PCM before queueing more. Get PCM hands out only the caller's own text:
//     509 with nothing written while another port's text is ahead of it.
// (3) Stop and close take only the calling port's texts out of the queue.
// (4) Everything is called from one thread at a time (the driver's rule); a call made while
//     another runs (from inside an output callback) gives 511.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/driver/ProsodyItems.h"
#include "speech/driver/VoiceDictionary.h"

namespace kelm::driver {

/// Dispatch types; 2..5, 7, 8 and above 10 do nothing and give 0. The type is read as 16 bits.
enum class EngineCall : WORD { Open = 0, Close = 1, Stop = 6, PutText = 9, GetPcm = 10 };

/// Statuses of the dispatch entry (callers compare with these values).
namespace engine_status {
inline constexpr int kOk = 0;                   ///< done; get PCM: the text is finished
inline constexpr int kNoInput = 2;              ///< put text: no text or an empty one; get PCM: no buffer; open: no record
inline constexpr int kNoMemory = 3;             ///< open: the work blocks; put text: the code string
inline constexpr int kAlreadyOpen = 9;          ///< open: the port is open, or the engine is open on another dictionary or choice
inline constexpr int kNotOpen = 10;             ///< the port has not opened the engine
inline constexpr int kDictionaryFailed = 501;   ///< open: the file or its mapping could not be had
inline constexpr int kDictionaryInvalid = 502;  ///< open: damaged, or without the sections asked for
inline constexpr int kBadChoice = 503;          ///< open: a choice not 1..3
inline constexpr int kQueueFull = 504;          ///< put text: 64 texts wait; wait for a 0 from get PCM
inline constexpr int kMore = 509;               ///< get PCM: more of the text follows
inline constexpr int kNothing = 510;            ///< get PCM: the port has no text being spoken
inline constexpr int kBusy = 511;               ///< put text: the port's text is still spoken; any call made inside another
inline constexpr int kDictionaryOther = -1;     ///< open: any other failure of the loader
}  // namespace engine_status

/// Open: the dictionary path (CP932) and the choice (1 male section, 2 female, 3 both; the
/// female voice at open when 2). The caller word is kept and not read.
struct EngineOpenRecord {
    LPCSTR path = nullptr;
    int choice = 0;
    DWORD callerWord = 0;
};

/// Put text: the normalised reading string (CP932, NUL-terminated), borrowed for the call.
struct EngineTextRecord {
    LPCSTR text = nullptr;
};

/// Get PCM: the caller's buffer of `bytes` bytes (an odd last byte is not used); the engine
/// sets `written` (bytes of whole 16-bit samples).
struct EnginePcmRecord {
    void* buffer = nullptr;
    DWORD bytes = 0;
    DWORD written = 0;
};

/// The dispatch entry: `record` is the type's record above (none for close and stop);
/// `reserved` is not read. Statuses in engine_status.
int UnitEngineDispatch(int port, int type, void* record, int reserved);

/// The dictionary of the open engine (both voice sections), null while none is open. Songs
/// lay their own streams over it.
const VoiceDictionary* EngineDictionary() noexcept;

/// Characters of a text read into its code string at most.
inline constexpr size_t kMaxCodeStringChars = 32767;

/// The code string of a CP932 text: read up to its NUL (at most kMaxCodeStringChars
/// characters), double-byte characters kept, ASCII to its full-width form, half-width kana
/// to full-width (a voicing mark joined), anything else dropped, 0x7F included; a lead byte
/// just before the NUL is dropped.
std::vector<ClauseChar> CodeString(LPCSTR text);

/// Reads a setting prefix at the start of a clause (full-width "F" or "M" with 1..5, "I"
/// 0..3, "S" 0..9, "T" 0..1, "V" 0..9, blanks between) into `settings`: "F" gives the female
/// voice when the choice has its second bit, "M" only when the choice is 2. Returns the codes
/// used (0 when the clause starts otherwise).
size_t ReadSettingPrefix(std::span<const ClauseChar> clause, int choice, ClauseSettings& settings) noexcept;

}  // namespace kelm::driver
