// The phrase walk of the DAISY book reader and its times.
#include "lib/daisy/CDaisyAnalyze.h"

#include "lib/daisy/CDaisyAnalyzeDetail.h"

using kelm::platform::CriticalSectionLock;
using namespace kelm::daisy::detail;

int CDaisyAnalyze::GetNextPhrase(CPhraseInfo*) { return -1; }
int CDaisyAnalyze::GetPrevPhrase(CPhraseInfo*) { return -1; }
int CDaisyAnalyze::GetHeadingPhrase(CPhraseInfo*) { return -1; }
int CDaisyAnalyze::JumpToEffectiveHead() { return -1; }
int CDaisyAnalyze::JumpToEffectiveTail() { return -1; }
int CDaisyAnalyze::GetTimeInfo(DWORD*, DWORD*, DWORD*, DWORD*) { return -1; }
int CDaisyAnalyze::CheckAudioMain(DWORD) { return 1; }
void CDaisyAnalyze::ApplyFileTimes() {}
void CDaisyAnalyze::FillElapsed(CPhraseInformation&) {}
