// Small pieces the DAISY book reader's source files share. Internal to lib/daisy.
#pragma once

#include "lib/book/CPhraseInfo.h"
#include "lib/daisy/CPhrFileObjectModel.h"
#include "lib/daisy/DaisyRecords.h"
#include "platform/Trace.h"
#include "platform/WinTypes.h"

namespace kelm::daisy::detail {

inline constexpr DWORD kNone = 0xFFFFFFFF;

/// The NCC model's markers: the head (element number 0) and the tail (-1).
bool IsHeadMarker(const CDaisyInformation& record) noexcept;
bool IsTailMarker(const CDaisyInformation& record) noexcept;
bool IsElement(const CDaisyInformation& record) noexcept;
bool HasRel(const CDaisyInformation& record) noexcept;

/// Entries an NCC element may point to: a text, a par, an audio with an identifier.
bool CarriesId(BYTE kind) noexcept;
/// True when the entry bears the element's fragment identifier.
bool NamesElement(const CPhraseInformation& entry, const CDaisyInformation& element) noexcept;

/// The cursor kind a SMIL entry gives by itself: audio, anchor opening or closing; 0 for
/// the rest (starts and ends of files, pars, texts, an audio's boundary delivery).
constexpr DWORD EntryCursorFlags(BYTE kind) noexcept
{
    return kind == SMIL_KIND_AUDIO           ? PHRINFO_AUDIO
           : kind == SMIL_KIND_ANCHOR_OPEN  ? PHRINFO_ANCHOR_OPEN
           : kind == SMIL_KIND_ANCHOR_CLOSE ? PHRINFO_ANCHOR_CLOSE
                                            : 0;
}

/// The trace tag of the DAISY book reader's source files.
inline constexpr kelm::platform::TraceTag kTrace("@DAISY");

}  // namespace kelm::daisy::detail
