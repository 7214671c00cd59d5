#include "app/shellbase/DriveSearch.h"

#include <cctype>

namespace {

/// No disc writer is built into the program yet: its interface never opens.
class NoDriveSearch final : public kelm::shell::IDriveSearch {
public:
    int OpenInterface() override { return 0; }
    intptr_t FindFirstDrive(TDC_DRIVE_INFO*, unsigned char) override { return -1; }
    void FindDriveClose(intptr_t) override {}
    void CloseInterface() override {}
};

kelm::shell::IDriveSearch* g_installed = nullptr;

kelm::shell::IDriveSearch& Search()
{
    static NoDriveSearch program;
    return g_installed ? *g_installed : program;
}

}  // namespace

void kelm::shell::SetDriveSearch(IDriveSearch* search) noexcept { g_installed = search; }

char kelm::shell::FindFirstCdDrive()
{
    IDriveSearch& search = Search();
    if (search.OpenInterface() != 1) return 0;
    TDC_DRIVE_INFO info;
    info.bIdentify = 2;
    char letter = 0;
    const intptr_t handle = search.FindFirstDrive(&info, 15);
    if (handle != -1) {
        if (std::isalpha(info.bDriveLetter)) letter = static_cast<char>(std::toupper(info.bDriveLetter));
        search.FindDriveClose(handle);
    }
    search.CloseInterface();
    return letter;
}
