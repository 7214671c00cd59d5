/*
 * Keeps a process-wide list of installed ASPI managers and answers module-style calls from it:
 * load by name, look up an entry, free. A ScopedAspiManager puts its Manager record into the list
 * when constructed and takes it out when destroyed, and the record's address serves as the module
 * handle. One mutex guards the list and the load counts. Entries can be fetched only while at
 * least one load is held.
 */
#include "platform/scsi/Aspi.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/WinError.h"

namespace kelm::platform {

struct ScopedAspiManager::Manager {
    std::string name;
    GETASPI32SUPPORTINFO supportInfo;
    SENDASPI32COMMAND sendCommand;
    int loadsHeld = 0;
    int loadsMade = 0;
};

namespace {

// The installed managers, newest last; a module handle is the Manager itself.
struct Installed {
    std::mutex lock;
    std::vector<ScopedAspiManager::Manager*> managers;
};

// A function-local static is built on first use, so a manager installed during static
// initialization finds the list ready.
Installed& TheInstalled()
{
    static Installed installed;
    return installed;
}

}  // namespace

HMODULE LoadAspiManager(LPCSTR name) noexcept
{
    if (!name) return FailWith(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
    Installed& installed = TheInstalled();
    std::lock_guard<std::mutex> hold(installed.lock);
    // The search runs from the newest, so of two managers with the same name the later one answers
    // until it is destroyed.
    for (auto it = installed.managers.rbegin(); it != installed.managers.rend(); ++it)
        if (EqualsNoCase((*it)->name, name)) {
            ++(*it)->loadsHeld;
            ++(*it)->loadsMade;
            return *it;
        }
    return FailWith(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
}

FARPROC GetAspiManagerEntry(HMODULE module, LPCSTR entryName) noexcept
{
    using Entry = FARPROC;
    Installed& installed = TheInstalled();
    std::lock_guard<std::mutex> hold(installed.lock);
    for (ScopedAspiManager::Manager* manager : installed.managers) {
        // The handle is compared with the listed addresses before anything is read through it, so
        // an unlisted one ends in ERROR_INVALID_HANDLE, as does a null entry name.
        if (manager != static_cast<ScopedAspiManager::Manager*>(module) || manager->loadsHeld == 0 || !entryName) continue;
        Entry entry = nullptr;
        if (std::string_view(entryName) == "GetASPI32SupportInfo")
            entry = reinterpret_cast<Entry>(manager->supportInfo);
        else if (std::string_view(entryName) == "SendASPI32Command")
            entry = reinterpret_cast<Entry>(manager->sendCommand);
        return entry ? entry : FailWith(ERROR_PROC_NOT_FOUND, Entry{nullptr});
    }
    return FailWith(ERROR_INVALID_HANDLE, Entry{nullptr});
}

BOOL FreeAspiManager(HMODULE module) noexcept
{
    Installed& installed = TheInstalled();
    std::lock_guard<std::mutex> hold(installed.lock);
    for (ScopedAspiManager::Manager* manager : installed.managers)
        if (manager == static_cast<ScopedAspiManager::Manager*>(module) && manager->loadsHeld > 0) {
            --manager->loadsHeld;
            return TRUE;
        }
    return FailWith(ERROR_INVALID_HANDLE, FALSE);
}

ScopedAspiManager::ScopedAspiManager(std::string name, GETASPI32SUPPORTINFO supportInfo, SENDASPI32COMMAND sendCommand)
    : m_manager(std::make_unique<Manager>(Manager{std::move(name), supportInfo, sendCommand}))
{
    Installed& installed = TheInstalled();
    std::lock_guard<std::mutex> hold(installed.lock);
    installed.managers.push_back(m_manager.get());
}

ScopedAspiManager::~ScopedAspiManager()
{
    Installed& installed = TheInstalled();
    {
        std::lock_guard<std::mutex> hold(installed.lock);
        // The record leaves the list even with loads still held. Its memory goes afterwards, with
        // m_manager, so the list holds no dangling pointer.
        std::erase(installed.managers, m_manager.get());
    }
}

int ScopedAspiManager::LoadsHeld() const noexcept
{
    std::lock_guard<std::mutex> hold(TheInstalled().lock);
    return m_manager->loadsHeld;
}

int ScopedAspiManager::LoadsMade() const noexcept
{
    std::lock_guard<std::mutex> hold(TheInstalled().lock);
    return m_manager->loadsMade;
}

}  // namespace kelm::platform
