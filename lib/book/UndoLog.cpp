/*
 * Keeps the undo steps in a queue, oldest at the front, with m_current pointing at the step that
 * takes copies. Open makes room and adds a step, Keep fills it, and BeginRestore hands the newest
 * to the caller, after which EndRestore and a new Open let Keep store again.
 */
#include "lib/book/UndoLog.h"

#include <utility>

namespace kelm::book {

void UndoLog::DropOldest(DWORD keepBelow, bool keepCurrent)
{
    // With keepBelow 0 the size test always holds, so the empty test has to end the loop.
    while (!m_steps.empty() && m_steps.size() >= keepBelow) {
        if (m_steps.front().get() == m_current) {
            // The recording step is the newest: the next write appends to it.
            if (keepCurrent) break;
            m_current = nullptr;
        }
        m_steps.pop_front();
    }
}

void UndoLog::SetDepth(DWORD depth)
{
    m_depth = depth;
    DropOldest(depth, depth > 0);
}

void UndoLog::Open(DWORD sectionId, DWORD phraseId, const BookTotals& totals)
{
    DropOldest(m_depth, false);
    m_current = nullptr;
    m_armed = true;
    if (m_depth == 0) return;  // no undo: nothing is kept
    auto step = std::make_unique<Step>();
    step->sectionId = sectionId;
    step->phraseId = phraseId;
    step->totals = totals;
    m_current = step.get();
    m_steps.push_back(std::move(step));
}

void UndoLog::Keep(CopyKind kind, DWORD position, std::vector<BYTE> bytes)
{
    if (!Recording()) return;
    m_current->copies.push_back(Copy{kind, position, std::move(bytes)});
}

std::unique_ptr<UndoLog::Step> UndoLog::BeginRestore()
{
    if (m_steps.empty()) return nullptr;
    std::unique_ptr<Step> step = std::move(m_steps.back());
    m_steps.pop_back();
    // The caller now owns the step that was taken out, so a pointer kept here could dangle.
    m_current = nullptr;
    m_restoring = true;
    return step;
}

void UndoLog::EndRestore() noexcept
{
    m_restoring = false;
}

void UndoLog::Clear() noexcept
{
    m_steps.clear();
    m_current = nullptr;
    m_armed = false;
    m_restoring = false;
}

}  // namespace kelm::book
