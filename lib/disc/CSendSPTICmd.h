// The MMC builders over the pass-through transport: a drive is an open device handle with
// its port's capabilities, whose alignment mask aligns the staging buffer.
#pragma once

#include "lib/disc/CSendSPTI.h"
#include "lib/disc/MmcBuilders.h"

/// A drive of the pass-through builders: the handle of CSendSPTI::CreateDrive and the
/// capabilities it filled (null: no alignment).
struct SPTI_DRIVE {
    HANDLE hDrive;
    const IO_SCSI_CAPABILITIES* pCapabilities;
};

namespace kelm::disc {

/// The pass-through road of MmcBuilders.
struct SptiTransport {
    using Drive = const SPTI_DRIVE&;
    class Channel final : public mmc::Channel {
    public:
        Channel(const SPTI_DRIVE& drive, int longCdb) : m_drive(drive), m_longCdb(longCdb != 0) {}
        bool LongCdb() const override { return m_longCdb; }
        BYTE* Stage(DWORD size) override;
        mmc::Outcome Send(std::span<const BYTE> cdb, mmc::Data data, BYTE* area, DWORD length, DWORD timeoutMs) override;
        void ReportFailure(const mmc::Command& command) override;

    private:
        const SPTI_DRIVE& m_drive;
        bool m_longCdb;
    };
};

/// A pass-through record for one command: sense asked for 14 bytes after the request.
SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER MakePassThrough(std::span<const BYTE> cdb, UCHAR dataIn, BYTE* area,
                                                     DWORD length, DWORD timeoutMs);
/// What came back of a record CSendSPTI::ExecuteCommand sent (`done` its result).
mmc::Outcome PassThroughOutcome(const SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER& request, int done, DWORD length);

}  // namespace kelm::disc

/// Static builders (MmcBuilders.h) whose drive is an SPTI_DRIVE; constructing one takes a
/// pass-through reference. Failure lines go to the debugger output; Write10 is
/// "@3Write10"; ReadHeader and GotoReset write none.
///
/// Threads: the builders share the transport's staging buffer outside the transport lock;
/// callers serialise them.
class CSendSPTICmd : public CSendSPTI, public kelm::disc::MmcBuilders<kelm::disc::SptiTransport, int> {};
