#include "lib/disc/CCDFile.h"

#include "platform/WinError.h"

// No drive layer is built yet, so this file system has no drive interface: OpenDrive makes
// no record and every call that needs one fails the way it fails without a record.

namespace {

constexpr DWORD kNoPosition = 0xFFFFFFFFu;

template <class T>
T NoDrive(T result)
{
    return kelm::platform::FailWith(ERROR_NOT_SUPPORTED, result);
}

}  // namespace

CCDFile::CCDFile(const char* workFolder, DWORD cacheSize)
    : m_strWorkFolder(workFolder && *workFolder ? workFolder : "/"), m_dwCacheSize(cacheSize)
{
}

CCDFile::~CCDFile() = default;

void CCDFile::OnBlankStatus(DWORD) {}

DRIVEFRM* CCDFile::OpenDrive(const char*, int, int* error, DRIVEFRM*, int, int)
{
    if (error) *error = kelm::disc::kOpenNoDriveInterface;
    return NoDrive<DRIVEFRM*>(nullptr);
}

int CCDFile::OpenDriveCancel(DRIVEFRM*)
{
    return NoDrive(0);
}

int CCDFile::CloseDrive(DRIVEFRM*, int, int, DWORD*)
{
    return NoDrive(0);
}

CDFILEFRM* CCDFile::CreateCDFile(DRIVEFRM*, const char*, DWORD, DWORD, DWORD, int* error)
{
    if (error) *error = -1;  // no record
    return NoDrive<CDFILEFRM*>(nullptr);
}

int CCDFile::CloseCDFile(DRIVEFRM*, CDFILEFRM*, int, int)
{
    return NoDrive(0);
}

int CCDFile::ReadCDFile(DRIVEFRM*, CDFILEFRM*, void*, DWORD, DWORD* read)
{
    if (read) *read = 0;
    return NoDrive(0);
}

int CCDFile::WriteCDFile(DRIVEFRM*, CDFILEFRM*, const void*, DWORD, DWORD* written)
{
    if (written) *written = 0;
    return NoDrive(0);
}

DWORD CCDFile::SetCDFilePointer(DRIVEFRM*, CDFILEFRM*, LONG, DWORD)
{
    return NoDrive(kNoPosition);
}

DWORD CCDFile::GetCDFileSize(DRIVEFRM*, CDFILEFRM*)
{
    return NoDrive(kNoPosition);
}

int CCDFile::GetCDFileTime(DRIVEFRM*, CDFILEFRM*, DATETIME_S*)
{
    return NoDrive(0);
}

int CCDFile::SetCDFileTime(DRIVEFRM*, CDFILEFRM*, const DATETIME_S*)
{
    return NoDrive(0);
}

CDFILELISTFRM* CCDFile::FindFirstCDFile(DRIVEFRM*, const char*, CDFILEINFO*, int, int* error)
{
    if (error) *error = kelm::disc::kFindNoDirectory;
    return NoDrive<CDFILELISTFRM*>(nullptr);
}

int CCDFile::FindNextCDFile(DRIVEFRM*, CDFILELISTFRM*, CDFILEINFO*)
{
    return NoDrive(0);
}

int CCDFile::FindCDClose(DRIVEFRM*, CDFILELISTFRM*)
{
    return NoDrive(0);
}

int CCDFile::CreateCDDirectory(DRIVEFRM*, const char*)
{
    return NoDrive(0);
}

int CCDFile::OpenDirectory(DRIVEFRM*, const char*)
{
    return NoDrive(0);
}

int CCDFile::DeleteCDFile(DRIVEFRM*, const char*)
{
    return NoDrive(0);
}

DWORD CCDFile::GetCDFileAttributes(DRIVEFRM*, const char*)
{
    return NoDrive(kNoPosition);
}

int CCDFile::GetCDDiskFreeSpaceEx(DRIVEFRM*, const char*, ULARGE_INTEGER*, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return NoDrive(0);
}

int CCDFile::SessionClose(DRIVEFRM*, int)
{
    return NoDrive(1);  // the first step, setting up the write mode, cannot be taken
}

int CCDFile::TrackClose(DRIVEFRM*, int)
{
    return NoDrive(0);
}

int CCDFile::WriteDummyTrack(DRIVEFRM*, int)
{
    return NoDrive(0);
}

int CCDFile::EraseCD(DRIVEFRM*, int)
{
    return NoDrive(0);
}

int CCDFile::GetBlankProgress(int* percent, int* millisecondsLeft, DWORD)
{
    if (percent) *percent = 0;
    if (millisecondsLeft) *millisecondsLeft = 0;
    return 0;
}

int CCDFile::SetSpinDownTimer(DRIVEFRM*, DWORD)
{
    return NoDrive(0);
}

int CCDFile::SpinUpDisc(DRIVEFRM*)
{
    return NoDrive(0);
}

int CCDFile::SetSpinDownTimerSpinUpDisc(DRIVEFRM*, DWORD)
{
    return NoDrive(0);
}

int CCDFile::SetCDReadWriteSpeed(DRIVEFRM*, int, int)
{
    return NoDrive(0);
}

int CCDFile::GetDriveVersion(DRIVEFRM*, char* text, DWORD size)
{
    if (text && size) *text = '\0';
    return NoDrive(0);
}

DWORD CCDFile::GetDriveLastError(DRIVEFRM* record)
{
    return record ? kelm::disc::kDriveNoConnection : kelm::disc::kDriveNoRecord;
}

int CCDFile::SendOPCInfo(DRIVEFRM*)
{
    return NoDrive(0);
}

void CCDFile::DriveReset(DRIVEFRM*) {}

int CCDFile::WriteRemainCDData(DRIVEFRM*)
{
    return NoDrive(0);
}
