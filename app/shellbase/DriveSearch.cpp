/*
 * Finds the upper-case letter of the first CD drive. An adapter turns the disc writer's handles
 * into the interface's integers, and one function runs the calls in order over that adapter or an
 * installed search. The installed pointer is process-wide and not owned, so the search must
 * outlive its use.
 */
#include "app/shellbase/DriveSearch.h"

#include <cctype>
#include <memory>

#include "lib/disc/CNormalCDWrite.h"

namespace {

/// The program's search: a writer made for the search alone, its interface opened
/// without a drive or a sink.
class WriterDriveSearch final : public kelm::shell::IDriveSearch {
public:
    int OpenInterface() override
    {
        m_writer = std::make_unique<CNormalCDWrite>();
        return m_writer->OpenInterface(nullptr, nullptr);
    }
    intptr_t FindFirstDrive(TDC_DRIVE_INFO* info, unsigned char choice) override
    {
        // Before OpenInterface there is no writer, so the search answers -1 just as for no drive.
        void* handle = m_writer ? m_writer->FindFirstDrive(nullptr, info, choice) : INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
    }
    void FindDriveClose(intptr_t handle) override
    {
        if (m_writer) m_writer->FindDriveClose(reinterpret_cast<void*>(handle));
    }
    void CloseInterface() override
    {
        if (m_writer) m_writer->CloseInterface();
        m_writer.reset();
    }

private:
    std::unique_ptr<CNormalCDWrite> m_writer;
};

kelm::shell::IDriveSearch* g_installed = nullptr;

}  // namespace

void kelm::shell::SetDriveSearch(IDriveSearch* search) noexcept { g_installed = search; }

char kelm::shell::FindFirstCdDrive()
{
    WriterDriveSearch program;
    IDriveSearch& search = g_installed ? *g_installed : program;
    // A failed open returns without CloseInterface; the local adapter still frees its writer when
    // it goes out of scope.
    if (search.OpenInterface() != 1) return 0;
    TDC_DRIVE_INFO info{};
    info.byRequest = 2;
    char letter = 0;
    const intptr_t handle = search.FindFirstDrive(&info, 15);
    if (handle != -1) {
        // isalpha needs a value in the unsigned char range; a negative char would be undefined.
        const auto found = static_cast<unsigned char>(info.cDriveLetter);
        if (std::isalpha(found)) letter = static_cast<char>(std::toupper(found));
        search.FindDriveClose(handle);
    }
    search.CloseInterface();
    return letter;
}
