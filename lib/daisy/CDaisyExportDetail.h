// Inside the DAISY export: the plan made by a first walk over the source (which headings
// get a SMIL file, how long each file plays, what the NCC head must count) and the audio
// files the book uses with the names they get in the book folder (BookAudioFiles.h, shared
// with the import and the project copy). Included only by the export's sources.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/book/CPhraseInfo.h"
#include "lib/daisy/BookAudioFiles.h"
#include "lib/daisy/DaisyPath.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

namespace kelm::daisy::exporting {

/// What the NCC body will hold, counted before it is written so that the head says the
/// same (the checker compares them).
struct NccCounts {
    DWORD headings = 0;
    DWORD pagesNormal = 0;
    DWORD pagesFront = 0;
    DWORD pagesSpecial = 0;
    DWORD groups = 0;
    DWORD maxPageNormal = 0;
    DWORD depth = 0;  ///< deepest level as the NCC writer nests the headings
    DWORD TocItems() const noexcept { return headings + pagesNormal + pagesFront + pagesSpecial + groups; }
};

/// The plan of an export, fed by the first walk in the order the source gives its steps.
///
/// Rules, which the writing walk follows step for step:
/// (1) A heading is written (and opens a SMIL file) only when a clip that is written
///     follows it before the next heading; otherwise it is left out whole, together with
///     the page and group kinds its own step bears.
/// (2) A page or group element is written when a SMIL file is open, that is, after a
///     written heading: the elements of a left-out heading go into the file before it.
/// (3) A clip is written when its times are known and in order (ClipLength) and a heading
///     came before it; each SMIL file plays the sum of its clips, and the book the sum of
///     all.
/// (4) Heading levels are nested as the NCC writer nests them: the first is 1, each later
///     one at most one deeper than the one before, all within 1..6.
class ExportPlan {
public:
    /// A heading step of `level` that also bears `otherKinds` (page and group flags).
    void AddHeading(int level, DWORD otherKinds, DWORD pageNumber);
    /// A page or group element (flags of PHRINFO_NAVIGATION_MASK without a heading).
    void AddElement(DWORD kinds, DWORD pageNumber);
    /// An audio clip; true when it is written (rule 3).
    bool AddClip(const CPhraseInfo& phrase);
    /// The tail: settles the last heading.
    void Finish();

    const NccCounts& Counts() const noexcept { return m_counts; }
    /// Whether heading number `ordinal` (0-based, over every heading step met) is written.
    bool IsHeadingWritten(size_t ordinal) const noexcept;
    /// Play time of SMIL file `index` (0-based), 0 beyond the last.
    DWORD SmilDurationMs(size_t index) const noexcept;
    size_t SmilCount() const noexcept { return m_smilDurationsMs.size(); }
    /// The whole book's time (held below 2^32 ms).
    DWORD TotalMs() const noexcept;
    /// Clips that are written.
    DWORD ClipCount() const noexcept { return m_dwClips; }

private:
    void CountKinds(NccCounts& counts, DWORD kinds, DWORD pageNumber) const noexcept;
    void CloseSpan();

    NccCounts m_counts;
    std::vector<bool> m_headingWritten;
    std::vector<DWORD> m_smilDurationsMs;
    uint64_t m_totalMs = 0;
    DWORD m_dwClips = 0;
    int m_iLastLevel = 0;  ///< nested level of the last written heading, 0 before it

    // The span from the last heading step to here.
    bool m_bInHeading = false;
    bool m_bSpanHasClip = false;
    bool m_bAnyWritten = false;  ///< a heading before this span was written
    int m_iSpanLevel = 0;
    uint64_t m_spanMs = 0;
    NccCounts m_spanHeadingKinds;  ///< kinds on the heading's own step (rule 1)
    NccCounts m_spanElements;      ///< elements after it (rule 2)
};

// The audio files and the clip rule, shared with the import (lib/daisy/BookAudioFiles.h).
using kelm::daisy::AudioFileList;
using kelm::daisy::CDExportAudioElement;
using kelm::daisy::ClipLength;
using kelm::daisy::CopyAudioFile;
using kelm::daisy::CopyResult;
using kelm::daisy::IsReservedName;
using kelm::daisy::kCopyBlockBytes;
using kelm::daisy::PageNumberOfText;

}  // namespace kelm::daisy::exporting
