// The undo log of an open project: steps of the bytes that writes overwrote.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "lib/book/ImdRecords.h"
#include "platform/WinTypes.h"

namespace kelm::book {

/// The book's totals kept in memory: saved when an edit or an undo step begins and put
/// back when the edit fails or the step is undone.
struct BookTotals {
    IMDBOOK_ITEM_INFO items;
    int maxLevel = 0;
    DWORD copyRightCount[4] = {};
    DWORD copyRightTime[4] = {};
};

/// The steps of undo, oldest first. The log knows no file: the book hands it the bytes a
/// write is about to overwrite and, on undo, writes a step's copies back itself.
///
/// Contract:
/// (1) Only the newest step records, and only while the log is armed (a step was opened
///     since the last Clear) and no step is being restored.
/// (2) A step's copies are kept in the order the writes came; the book writes them back
///     newest first, so each byte ends as it was when the step was opened, and puts back
///     the totals the step was opened with.
/// (3) Records and texts appended during a step stay in the files, unlinked by the
///     restored neighbours; the log keeps nothing for them (a new id has no old bytes).
/// (4) Opening a step drops the oldest while the log holds depth or more; depth 0 keeps
///     no step but still arms the log.
class UndoLog {
public:
    enum class CopyKind { Header, Section, Phrase, Text };
    /// One kept copy: what the file held at a record id (or a text table offset).
    struct Copy {
        CopyKind kind = CopyKind::Header;
        DWORD position = 0;
        std::vector<BYTE> bytes;
    };
    /// The position to return to, the totals at opening and the copies, oldest first.
    struct Step {
        DWORD sectionId = 0;
        DWORD phraseId = 0;
        BookTotals totals;
        std::vector<Copy> copies;
    };

    /// Sets the depth and drops the oldest steps while the log holds depth or more; the
    /// recording step survives unless depth is 0.
    void SetDepth(DWORD depth);
    DWORD Depth() const noexcept { return m_depth; }
    /// The steps held.
    DWORD Count() const noexcept { return static_cast<DWORD>(m_steps.size()); }
    /// A step was opened since the last Clear.
    bool Armed() const noexcept { return m_armed; }
    /// Writes now hand their old bytes to the newest step.
    bool Recording() const noexcept { return m_armed && !m_restoring && m_current != nullptr; }
    /// A step records or is being restored: reads that fail then are expected (a record
    /// that is not written yet), not faults.
    bool Busy() const noexcept { return m_current != nullptr || m_restoring; }

    /// Arms the log and opens a step returning to (sectionId, phraseId) with totals.
    void Open(DWORD sectionId, DWORD phraseId, const BookTotals& totals);
    /// Keeps bytes in the recording step (nothing when none records).
    void Keep(CopyKind kind, DWORD position, std::vector<BYTE> bytes);
    /// The copies the recording step holds (0 when none records).
    size_t KeptCount() const noexcept { return Recording() ? m_current->copies.size() : 0; }
    /// Drops the recording step's copies kept after it held count (writes that were put back).
    void DropKeptSince(size_t count) noexcept
    {
        if (Recording() && m_current->copies.size() > count) m_current->copies.resize(count);
    }
    /// Takes the newest step out for restoring (null when none is held); nothing records
    /// until EndRestore, and after it only a newly opened step does.
    std::unique_ptr<Step> BeginRestore();
    void EndRestore() noexcept;
    /// Drops every step and disarms the log.
    void Clear() noexcept;

private:
    void DropOldest(DWORD keepBelow, bool keepCurrent);

    std::deque<std::unique_ptr<Step>> m_steps;
    Step* m_current = nullptr;  ///< the recording step, the newest of m_steps, or null
    DWORD m_depth = 10;
    bool m_armed = false;
    bool m_restoring = false;
};

}  // namespace kelm::book
