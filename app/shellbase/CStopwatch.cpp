/*
 * Measures running time by adding the span since the last start to a total whenever it is read or
 * stopped.
 */
#include "app/shellbase/CStopwatch.h"

#include "platform/WinSync.h"

uint64_t CStopwatch::Now() noexcept
{
    return static_cast<uint64_t>(GetTickCount64()) * 10'000;
}

void CStopwatch::Accumulate() noexcept
{
    if (!m_bRunning) return;
    const uint64_t now = Now();
    m_totalTicks += now - m_startTicks;
    // Moving the start forward keeps a span from being counted twice by repeated Elapsed calls.
    m_startTicks = now;
}

void CStopwatch::Start() noexcept
{
    m_startTicks = Now();
    m_totalTicks = 0;
    m_bRunning = TRUE;
}

void CStopwatch::Stop() noexcept
{
    Accumulate();
    m_bRunning = FALSE;
}

void CStopwatch::Resume() noexcept
{
    m_startTicks = Now();
    m_bRunning = TRUE;
}

ULONGLONG CStopwatch::Elapsed() noexcept
{
    Accumulate();
    return m_totalTicks / 10'000;
}
