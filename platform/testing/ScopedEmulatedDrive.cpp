/*
 * Builds an emulated drive over a folder and registers it under a letter; the registration,
 * declared after the drive pointer, is destroyed before it.
 */
#include "platform/testing/ScopedEmulatedDrive.h"

namespace kelm::testing {

ScopedEmulatedDrive::ScopedEmulatedDrive(char letter, const std::string& folder, platform::EmulatedIdentity identity)
{
    identity.image = folder;
    m_drive = std::make_shared<platform::EmulatedMmcDrive>(std::move(identity));
    m_registration = std::make_unique<platform::ScopedScsiDrive>(letter, std::shared_ptr<platform::ScsiDevice>(m_drive));
}

ScopedEmulatedDrive::~ScopedEmulatedDrive() = default;

}  // namespace kelm::testing
