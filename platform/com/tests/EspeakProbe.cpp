// Lists the espeak-ng modes as a fresh process sees them, one line each:
// "mode\t{id}\tlanguage id (hex)\tlanguage tag\tname" (UTF-8). With "--select FILE
// IDENTIFIER" it then removes FILE and selects the mode of IDENTIFIER on the wave mapper,
// printing "select\t<HRESULT in hex>". Traces go to standard error with KELM_TRACE set.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/EspeakTts.h"

int main(int argc, char** argv)
{
    kelm::com::SetTtsProviders({kelm::com::MakeEspeakTtsProvider()});
    ITTSEnum* enumerator = nullptr;
    if (CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSEnum, reinterpret_cast<void**>(&enumerator)) != S_OK)
        return 2;
    TTSMODEINFO record;
    while (enumerator->Next(1, &record, nullptr) == S_OK) {
        std::printf("mode\t%s\t%04X\t%s\t%s\n", kelm::com::GuidToString(record.gModeID).c_str(), record.language.LanguageID,
                    kelm::com::Utf16ToUtf8(record.language.szDialect).c_str(), kelm::com::Utf16ToUtf8(record.szModeName).c_str());
    }
    if (argc == 4 && std::strcmp(argv[1], "--select") == 0) {
        std::remove(argv[2]);
        IAudioMultiMediaDevice* device = nullptr;
        if (CoCreateInstance(CLSID_MMAudioDest, nullptr, CLSCTX_ALL, IID_IAudioMultiMediaDevice, reinterpret_cast<void**>(&device)) != S_OK)
            return 2;
        ITTSCentral* central = nullptr;
        const HRESULT hr = enumerator->Select(kelm::com::EspeakModeId(argv[3]), &central, device);
        std::printf("select\t%08X\n", static_cast<unsigned>(hr));
        if (central) central->Release();
        device->Release();
    }
    enumerator->Release();
    std::fflush(stdout);
    return 0;
}
