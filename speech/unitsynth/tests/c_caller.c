/* A C caller of libtovask4.so through its header: speaks one word from the voice named on
   the command line and checks the answers. Exit 0 when all went as the header says. */
#include <stdio.h>
#include <string.h>

#include "speech/unitsynth/Tovask4.h"

int main(int argc, char** argv)
{
    /* "サクラ。" in Shift-JIS. */
    static const char text[] = "\x83\x54\x83\x4e\x83\x89\x81\x42";
    char buffer[4096];
    int32_t err = -1, got = 0, result = SYT_MORE;
    long total = 0;
    void* h;
    if (argc != 2) return 2;
    h = SYT_syntheInit(argv[1], 1, 0, &err, 1);
    if (!h || err != SYT_OK) {
        fprintf(stderr, "init: %d\n", (int)err);
        return 1;
    }
    if (SYT_setPitch(h, 6) != SYT_BAD_ARGUMENT || SYT_getPitch(h) != 3 || SYT_generatePcmStart(h, text, 0) != SYT_OK) {
        fprintf(stderr, "settings or start\n");
        return 1;
    }
    while (result == SYT_MORE) {
        result = SYT_generatePcm(h, buffer, (int32_t)sizeof buffer, &got);
        total += got;
    }
    if (result != SYT_OK || total < 2000 || SYT_syntheEnd(h) != SYT_OK) {
        fprintf(stderr, "generation: %d, %ld bytes\n", (int)result, total);
        return 1;
    }
    printf("%ld bytes of PCM\n", total);
    return 0;
}
