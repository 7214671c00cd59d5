// A small SCSI device for the device-layer tests: INQUIRY with chosen texts and READ(10)
// blocks whose bytes name their LBA, so a reply given to the wrong caller shows.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/ByteCodec.h"
#include "platform/scsi/ScsiDevice.h"

namespace kelm::testing {

class ScriptedScsiDevice : public platform::ScsiDevice {
public:
    explicit ScriptedScsiDevice(platform::ScsiBus bus = platform::ScsiBus::Scsi, std::string vendor = "KELM",
                                std::string product = "TEST DRIVE", std::string revision = "1.0")
        : m_bus(bus), m_vendor(std::move(vendor)), m_product(std::move(product)), m_revision(std::move(revision))
    {
    }

    platform::ScsiBus Bus() const noexcept override { return m_bus; }
    int Runs() const { return m_runs; }

    /// The byte at `offset` of block `lba` as READ(10) gives it.
    static BYTE BlockByte(DWORD lba, size_t offset) { return static_cast<BYTE>(lba * 7 + offset / 3); }

protected:
    platform::ScsiResult Run(const platform::ScsiCommand& command) noexcept override
    {
        ++m_runs;
        platform::ScsiResult result;
        result.transportOk = true;
        BYTE* data = static_cast<BYTE*>(command.data);
        if (command.cdb[0] == 0x12) {
            std::memset(data, ' ', command.length);
            data[0] = 5;
            data[1] = 0x80;
            std::memcpy(data + 8, m_vendor.data(), std::min<size_t>(m_vendor.size(), 8));
            std::memcpy(data + 16, m_product.data(), std::min<size_t>(m_product.size(), 16));
            std::memcpy(data + 32, m_revision.data(), std::min<size_t>(m_revision.size(), 4));
        } else if (command.cdb[0] == 0x28) {
            const DWORD lba = platform::LoadBe32(&command.cdb[2]);
            const DWORD blocks = platform::LoadBe16(&command.cdb[7]);
            for (DWORD block = 0; block < blocks; ++block) {
                for (size_t i = 0; i < 2048; ++i) data[block * 2048 + i] = BlockByte(lba + block, i);
                std::this_thread::yield();  // give other callers a chance to interleave
            }
        } else {
            result.scsiStatus = platform::kScsiStatusCheckCondition;
            result.sense[0] = 0x70;
            result.sense[2] = 5;
            result.sense[12] = 0x20;
            result.senseLength = 18;
        }
        return result;
    }

private:
    platform::ScsiBus m_bus;
    std::string m_vendor, m_product, m_revision;
    std::atomic<int> m_runs{0};
};

}  // namespace kelm::testing
