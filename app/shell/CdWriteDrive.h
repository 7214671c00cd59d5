// The disc writer's calls the "CD write" command makes before and after the writing
// dialog, behind a seam: the program's go to a CNormalCDWrite on the drive; tests install
// writers that fail a step or note what was released.
#pragma once

#include <functional>
#include <memory>

#include "lib/disc/INormalCDWrite.h"
#include "lib/disc/MmcRecords.h"
#include "platform/WinTypes.h"

class CNormalCDWrite;

namespace kelm::shell {

/// One disc writer of the CD write command, owned by the command from its start to its
/// end; deleting it deletes the writer. Every call from the UI thread, in the writer's
/// own order (its header names what each returns).
class ICdWriteDrive {
public:
    virtual ~ICdWriteDrive() = default;
    /// The sink (borrowed until CloseInterface) hears the write's progress.
    virtual int OpenInterface(INormalCDWrite* sink) = 0;
    virtual void CloseInterface() = 0;
    virtual int IsOpenInterface() = 0;
    virtual int ConnectDrive(const char* letter) = 0;
    virtual void DisconnectDrive() = 0;
    virtual int IsOpenDrive() = 0;
    virtual int DiscLoad() = 0;
    virtual int DiscEject() = 0;
    virtual int DriveLock() = 0;
    virtual int DriveUnlock() = 0;
    virtual int CheckDrive(DWORD ms, int* out) = 0;
    virtual int OpenWriteDisc(const char* letter, int mode, int openFlag, int* out) = 0;
    virtual int GetWriteSpeed(int* count, WRITESPEED* speeds) = 0;
    /// The writer itself, which the writing dialog drives once the checks have passed.
    virtual CNormalCDWrite* Writer() = 0;
};

/// A new writer of the installed kind (the program's: a CNormalCDWrite).
std::unique_ptr<ICdWriteDrive> MakeCdWriteDrive();
/// The program's writer, whatever is installed (tests wrap it).
std::unique_ptr<ICdWriteDrive> MakeProgramCdWriteDrive();
/// Installs the maker of the command's writers (empty: the program's again). UI thread.
void SetCdWriteDriveMaker(std::function<std::unique_ptr<ICdWriteDrive>()> maker);

}  // namespace kelm::shell
