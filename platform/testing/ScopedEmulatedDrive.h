// An emulated CD-R/RW drive under a drive letter for one test: the disc-layer tests open
// the letter as they would a real drive and read the drive's command log. Test code only.
#pragma once

#include <memory>
#include <string>

#include "platform/scsi/EmulatedMmcDrive.h"
#include "platform/scsi/ScsiDrives.h"

namespace kelm::testing {

class ScopedEmulatedDrive {
public:
    /// Registers `letter` for an emulated drive over `folder` (made blank when it holds no
    /// disc yet) with `identity` (its image field is replaced by folder).
    ScopedEmulatedDrive(char letter, const std::string& folder,
                        platform::EmulatedIdentity identity = platform::EmulatedIdentity());
    ~ScopedEmulatedDrive();
    ScopedEmulatedDrive(const ScopedEmulatedDrive&) = delete;
    ScopedEmulatedDrive& operator=(const ScopedEmulatedDrive&) = delete;

    platform::EmulatedMmcDrive& Drive() { return *m_drive; }
    const std::shared_ptr<platform::EmulatedMmcDrive>& Shared() const { return m_drive; }

private:
    std::shared_ptr<platform::EmulatedMmcDrive> m_drive;
    std::unique_ptr<platform::ScopedScsiDrive> m_registration;
};

}  // namespace kelm::testing
