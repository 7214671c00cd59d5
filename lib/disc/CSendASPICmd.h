// The MMC builders over the ASPI transport: a drive is named by its SCSI address (port =
// host adapter, target, LUN), and the staging buffer is aligned to the mask of the adapter
// the request goes to.
#pragma once

#include "lib/disc/CSendASPI.h"
#include "lib/disc/MmcBuilders.h"
#include "platform/scsi/PassThrough.h"

namespace kelm::disc {

/// The ASPI road of MmcBuilders.
struct AspiTransport {
    using Drive = const SCSI_ADDRESS&;
    class Channel final : public mmc::Channel {
    public:
        Channel(const SCSI_ADDRESS& address, int longCdb);
        bool LongCdb() const override { return m_longCdb; }
        BYTE* Stage(DWORD size) override;
        mmc::Outcome Send(std::span<const BYTE> cdb, mmc::Data data, BYTE* area, DWORD length, DWORD timeoutMs) override;
        void ReportFailure(const mmc::Command& command) override;

    private:
        const SCSI_ADDRESS& m_address;
        bool m_longCdb;
        bool m_addressOk;
    };
};

}  // namespace kelm::disc

/// Static builders (MmcBuilders.h) whose drive is a SCSI address; constructing one takes
/// an ASPI transport reference. Failure lines go to the debugger output; GetInquiry and
/// GetConfiguration name the address, Write10 is "@2Write10"; ReadHeader and GotoReset
/// write none.
///
/// Threads: the builders share the transport's staging buffer and the address check's
/// statics outside the transport lock; callers serialise them.
class CSendASPICmd : public CSendASPI, public kelm::disc::MmcBuilders<kelm::disc::AspiTransport, int> {
public:
    using CSendASPI::GetDeviceType;  // the ASPI request of that name beside the builder
    using MmcBuilders::GetDeviceType;

    /// Makes `address` the one requests go to: an address other than the last one checked
    /// takes a host adapter inquiry of its port, whose alignment mask the staging buffer
    /// then uses. 0 when that inquiry fails.
    static int SettingScsiAdr(const SCSI_ADDRESS& address);
    static WORD Alignment() { return m_wAlignment; }

private:
    static inline SCSI_ADDRESS m_stScsiAdr = {0, 64, 8, 7, 7};
    static inline WORD m_wAlignment = 0;
};
