// One export of the project at `source` with its audio into `target`, as the program's
// build-book dialog runs it: the body of each fresh process of BM_OneExportPerProcess,
// whether that process is the benchmark program run again (--export-once) or the small
// kelm_daisy_export_once. Benchmark code only.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>

#include "lib/daisy/CDaisyExport.h"

namespace kelm::bench {

/// Prints the call's wall and processor seconds (every thread of the process); 0 when the
/// export succeeded, else 1.
inline int ExportOnce(const char* source, const char* target)
{
    CDaisyExport exporter(nullptr);
    STDE_EXPORT_INFO info;
    info.strGenerator = "bench";
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processorStart = std::clock();
    const int result = exporter.ExportDaisy(&info, source, target, target, 1, 1);
    const double processor = double(std::clock() - processorStart) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %.6f\n", wall, processor);
    return result == 0 ? 0 : 1;
}

}  // namespace kelm::bench
