// One DAISY export with its audio, in a process of its own: the body of each round of
// kelm_daisy_export_bench's BM_OneExportPerProcess. It links only what an export needs, as
// a user's export is one operation of a program already running, so the round's start-up
// is a small program's, like cp's on the other side.
//
//   kelm_daisy_export_once <project Ncc.imdn> <target folder>
//
// Prints the export call's wall and processor seconds (every thread of the process).
#include <cstdio>

#include "bench/ExportOnce.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <project Ncc.imdn> <target folder>\n", argv[0]);
        return 2;
    }
    return kelm::bench::ExportOnce(argv[1], argv[2]);
}
