/*
 * Forwards the disc calls unchanged to a CNormalCDWrite held inside the drive object, unless
 * another maker has been installed. The maker is looked up each time a drive is requested, so
 * installing one affects later drives and not those already handed out.
 */
#include "app/shell/CdWriteDrive.h"

#include <utility>

#include "lib/disc/CNormalCDWrite.h"

namespace kelm::shell {

namespace {

class ProgramCdWriteDrive final : public ICdWriteDrive {
public:
    int OpenInterface(INormalCDWrite* sink) override { return m_writer.OpenInterface(nullptr, sink); }
    void CloseInterface() override { m_writer.CloseInterface(); }
    int IsOpenInterface() override { return m_writer.IsOpenInterface(); }
    int ConnectDrive(const char* letter) override { return m_writer.ConnectDrive(letter); }
    void DisconnectDrive() override { m_writer.DisconnectDrive(); }
    int IsOpenDrive() override { return m_writer.IsOpenDrive(); }
    int DiscLoad() override { return m_writer.DiscLoad(); }
    int DiscEject() override { return m_writer.DiscEject(); }
    int DriveLock() override { return m_writer.DriveLock(); }
    int DriveUnlock() override { return m_writer.DriveUnlock(); }
    int CheckDrive(DWORD ms, int* out) override { return m_writer.CheckDrive(ms, out); }
    int OpenWriteDisc(const char* letter, int mode, int openFlag, int* out) override
    {
        return m_writer.OpenWriteDisc(letter, mode, openFlag, out);
    }
    int GetWriteSpeed(int* count, WRITESPEED* speeds) override { return m_writer.GetWriteSpeed(count, speeds); }
    // Points into this object, so it dies with the drive and the caller must not delete it.
    CNormalCDWrite* Writer() override { return &m_writer; }

private:
    CNormalCDWrite m_writer;
};

// Built on the first call, so it is ready even if used during static initialisation; returned by
// reference so the setter can replace it.
std::function<std::unique_ptr<ICdWriteDrive>()>& Maker()
{
    static std::function<std::unique_ptr<ICdWriteDrive>()> maker;
    return maker;
}

}  // namespace

std::unique_ptr<ICdWriteDrive> MakeProgramCdWriteDrive() { return std::make_unique<ProgramCdWriteDrive>(); }

// An empty std::function tests false and would throw if called, hence the test first.
std::unique_ptr<ICdWriteDrive> MakeCdWriteDrive() { return Maker() ? Maker()() : MakeProgramCdWriteDrive(); }

void SetCdWriteDriveMaker(std::function<std::unique_ptr<ICdWriteDrive>()> maker) { Maker() = std::move(maker); }

}  // namespace kelm::shell
