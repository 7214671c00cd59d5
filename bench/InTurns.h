// Timing two ways of doing the same work in turn, in every benchmark iteration: the ratio of
// their times then holds on a busy machine, where one run alone may be slowed by other
// programs. Processor time, so that what other programs take counts for neither. And the
// median the benchmarks that keep every round's time report. Benchmark code only.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

namespace kelm::bench {

/// The median of a few timings (the mean of the middle two for an even count; 0 for none).
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Our way and theirs, timed in turn (ours first every other iteration, so that neither always
/// finds the caches warmed); our time is the benchmark's (UseManualTime).
class InTurns {
public:
    template <typename Ours, typename Theirs>
    void Iteration(benchmark::State& state, Ours&& runOurs, Theirs&& runTheirs)
    {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn == 0) == m_bOursFirst;
            const std::clock_t start = std::clock();
            if (ours) {
                runOurs();
            } else {
                runTheirs();
            }
            const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
            (ours ? m_dOurs : m_dTheirs) += seconds;
            if (ours) state.SetIterationTime(seconds);
        }
        m_bOursFirst = !m_bOursFirst;
    }

    /// Items (samples per iteration), x_realtime (ours, on `soundSeconds` of sound per
    /// iteration) and `ratioName`: their time / ours (above 1 ours is faster).
    void Report(benchmark::State& state, size_t samples, double soundSeconds, const char* ratioName) const
    {
        const double runs = double(state.iterations());
        state.SetItemsProcessed(static_cast<int64_t>(runs * double(samples)));
        state.counters["x_realtime"] = benchmark::Counter(soundSeconds * runs / m_dOurs);
        state.counters[ratioName] = benchmark::Counter(m_dTheirs / m_dOurs);
    }

    double OursSeconds() const { return m_dOurs; }
    double TheirsSeconds() const { return m_dTheirs; }

private:
    bool m_bOursFirst = true;
    double m_dOurs = 0, m_dTheirs = 0;
};

}  // namespace kelm::bench
