// The navigation interface's only bodies: the volume default and the destructor.
#include "lib/book/IKelmAnalyze.h"

int IKelmAnalyze::GetVolumeInfo(int* volume, int* volumes)
{
    if (volume) *volume = 0;
    if (volumes) *volumes = 0;
    return 0;
}

IKelmAnalyze::~IKelmAnalyze() = default;
