// The export's plan: what the first walk over the source says the book will hold, so the
// NCC and SMIL heads are written with the figures of their bodies.
#include "lib/daisy/CDaisyExportDetail.h"

#include <algorithm>

namespace kelm::daisy::exporting {

namespace {

constexpr DWORD kPageKinds = PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL;

}  // namespace

void ExportPlan::CountKinds(NccCounts& counts, DWORD kinds, DWORD pageNumber) const noexcept
{
    // One step bearing several kinds gives one NCC line for each: a page (the first kind
    // of the three) and a group.
    if (kinds & kPageKinds) {
        if (kinds & PHRINFO_PAGE_NORMAL) {
            ++counts.pagesNormal;
            counts.maxPageNormal = std::max(counts.maxPageNormal, pageNumber);
        } else if (kinds & PHRINFO_PAGE_FRONT) {
            ++counts.pagesFront;
        } else {
            ++counts.pagesSpecial;
        }
    }
    if (kinds & PHRINFO_GROUP) ++counts.groups;
}

namespace {

void AddCounts(NccCounts& to, const NccCounts& from) noexcept
{
    to.pagesNormal += from.pagesNormal;
    to.pagesFront += from.pagesFront;
    to.pagesSpecial += from.pagesSpecial;
    to.groups += from.groups;
    to.maxPageNormal = std::max(to.maxPageNormal, from.maxPageNormal);
}

}  // namespace

void ExportPlan::CloseSpan()
{
    const bool written = m_bInHeading && m_bSpanHasClip;
    if (m_bInHeading) m_headingWritten.push_back(written);
    if (written) {
        // Rule 4: the levels the NCC writer will write.
        const int level = m_iLastLevel == 0 ? 1 : std::clamp(m_iSpanLevel, 1, std::min(6, m_iLastLevel + 1));
        m_iLastLevel = level;
        ++m_counts.headings;
        m_counts.depth = std::max<DWORD>(m_counts.depth, static_cast<DWORD>(level));
        AddCounts(m_counts, m_spanHeadingKinds);
        m_smilDurationsMs.push_back(static_cast<DWORD>(std::min<uint64_t>(m_spanMs, 0xFFFFFFFEu)));
        m_totalMs += m_spanMs;
    }
    // Rule 2: the elements after the heading go wherever a SMIL file is open.
    if (written || m_bAnyWritten) AddCounts(m_counts, m_spanElements);
    m_bAnyWritten = m_bAnyWritten || written;
    m_bInHeading = false;
    m_bSpanHasClip = false;
    m_iSpanLevel = 0;
    m_spanMs = 0;
    m_spanHeadingKinds = NccCounts{};
    m_spanElements = NccCounts{};
}

void ExportPlan::AddHeading(int level, DWORD otherKinds, DWORD pageNumber)
{
    CloseSpan();
    m_bInHeading = true;
    m_iSpanLevel = level;
    CountKinds(m_spanHeadingKinds, otherKinds, pageNumber);
}

void ExportPlan::AddElement(DWORD kinds, DWORD pageNumber) { CountKinds(m_spanElements, kinds, pageNumber); }

bool ExportPlan::AddClip(const CPhraseInfo& phrase)
{
    DWORD lengthMs = 0;
    if (!m_bInHeading || !ClipLength(phrase, &lengthMs)) return false;
    m_bSpanHasClip = true;
    m_spanMs += lengthMs;
    ++m_dwClips;
    return true;
}

void ExportPlan::Finish() { CloseSpan(); }

bool ExportPlan::IsHeadingWritten(size_t ordinal) const noexcept
{
    return ordinal < m_headingWritten.size() && m_headingWritten[ordinal];
}

DWORD ExportPlan::SmilDurationMs(size_t index) const noexcept
{
    return index < m_smilDurationsMs.size() ? m_smilDurationsMs[index] : 0;
}

DWORD ExportPlan::TotalMs() const noexcept { return static_cast<DWORD>(std::min<uint64_t>(m_totalMs, 0xFFFFFFFEu)); }

}  // namespace kelm::daisy::exporting
