// A stand-in for the disc file system: a disc held in memory behind the CCDFile calls, with
// scripted failures and a log of the calls the tests judge. Test code only.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/disc/CCDFile.h"

/// One disc in one drive. Files are written straight into the disc's content; a search
/// lists "." and ".." (for "*.*"), then the folders and files directly in the folder, in
/// name order. Reads and seeks of a file being read follow the disc's rules (no seek past
/// the end); a file being written never moves. Thread-safe only for OpenDriveCancel
/// against a waiting OpenDrive.
class ScriptedCDFile : public CCDFile {
public:
    struct DiscFile {
        std::string bytes;
        DATETIME_S time{};
    };

    ScriptedCDFile();
    ~ScriptedCDFile() override;

    // --- The disc ---------------------------------------------------------------------
    std::map<std::string, DiscFile> files;  ///< by disc path ("/BOOK/a.wav")
    std::set<std::string> folders;          ///< disc paths; "/" is always there
    /// Puts a file (and its folders) on the disc.
    void AddFile(const std::string& path, const std::string& bytes, DATETIME_S time = {});

    // --- The script -------------------------------------------------------------------
    int makeRecordError = 0;   ///< OpenDrive without a record fails with this when non-zero
    int openDiscError = 0;     ///< OpenDrive with a record fails with this when non-zero
    /// Copied into the record when the disc opens (the disc-state fields only).
    DRIVEFRM discState{};
    /// After opening the disc (or failing to), the record's recovery position becomes this.
    bool reportsPosition = false;
    DWORD reportedPosition[2] = {0, 0};
    int readFailures = 0;         ///< the next reads that fail
    int writesBeforeFailure = -1; ///< successful writes before one fails; -1: none fails
    DWORD lastError = 3;          ///< GetDriveLastError with a record
    int sessionCloseStep = 0;
    int closeDriveResult = 1;
    int closeFileResult = 1;
    int eraseResult = 1;
    bool waitsForCancel = false;  ///< OpenDrive with a record waits until OpenDriveCancel

    // --- What happened ----------------------------------------------------------------
    std::vector<std::string> calls;  ///< one line per call worth judging
    int liveDrives = 0;
    int liveFiles = 0;
    int liveSearches = 0;
    std::vector<DATETIME_S> timesSet;  ///< every SetCDFileTime
    /// Lines of `calls` that begin with `prefix`.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    /// Blocks until OpenDrive waits for the disc.
    void AwaitWaiting();

    DRIVEFRM* OpenDrive(const char* letter, int dirMode, int* error, DRIVEFRM* record, int openFlag,
                        int checkMode) override;
    int OpenDriveCancel(DRIVEFRM* record) override;
    int CloseDrive(DRIVEFRM* record, int flag, int flag2, DWORD* copyAddress) override;
    CDFILEFRM* CreateCDFile(DRIVEFRM* record, const char* path, DWORD access, DWORD disposition, DWORD flags,
                            int* error) override;
    int CloseCDFile(DRIVEFRM* record, CDFILEFRM* file, int flush, int commit) override;
    int ReadCDFile(DRIVEFRM* record, CDFILEFRM* file, void* buffer, DWORD length, DWORD* read) override;
    int WriteCDFile(DRIVEFRM* record, CDFILEFRM* file, const void* data, DWORD length, DWORD* written) override;
    DWORD SetCDFilePointer(DRIVEFRM* record, CDFILEFRM* file, LONG distance, DWORD method) override;
    DWORD GetCDFileSize(DRIVEFRM* record, CDFILEFRM* file) override;
    int GetCDFileTime(DRIVEFRM* record, CDFILEFRM* file, DATETIME_S* time) override;
    int SetCDFileTime(DRIVEFRM* record, CDFILEFRM* file, const DATETIME_S* time) override;
    CDFILELISTFRM* FindFirstCDFile(DRIVEFRM* record, const char* pattern, CDFILEINFO* info, int kind,
                                   int* error) override;
    int FindNextCDFile(DRIVEFRM* record, CDFILELISTFRM* search, CDFILEINFO* info) override;
    int FindCDClose(DRIVEFRM* record, CDFILELISTFRM* search) override;
    int CreateCDDirectory(DRIVEFRM* record, const char* path) override;
    int OpenDirectory(DRIVEFRM* record, const char* path) override;
    int DeleteCDFile(DRIVEFRM* record, const char* path) override;
    DWORD GetCDFileAttributes(DRIVEFRM* record, const char* path) override;
    int GetCDDiskFreeSpaceEx(DRIVEFRM* record, const char* path, ULARGE_INTEGER* freeToCaller,
                             ULARGE_INTEGER* total, ULARGE_INTEGER* free) override;
    int SessionClose(DRIVEFRM* record, int closeDisc) override;
    int TrackClose(DRIVEFRM* record, int withCopy) override;
    int WriteDummyTrack(DRIVEFRM* record, int address) override;
    int EraseCD(DRIVEFRM* record, int full) override;
    int GetBlankProgress(int* percent, int* millisecondsLeft, DWORD value) override;
    int SetSpinDownTimer(DRIVEFRM* record, DWORD time) override;
    int SpinUpDisc(DRIVEFRM* record) override;
    int SetSpinDownTimerSpinUpDisc(DRIVEFRM* record, DWORD time) override;
    int SetCDReadWriteSpeed(DRIVEFRM* record, int readSpeed, int writeSpeed) override;
    int GetDriveVersion(DRIVEFRM* record, char* text, DWORD size) override;
    DWORD GetDriveLastError(DRIVEFRM* record) override;
    int SendOPCInfo(DRIVEFRM* record) override;
    void DriveReset(DRIVEFRM* record) override;
    int WriteRemainCDData(DRIVEFRM* record) override;

private:
    struct OpenFile {
        std::string path;
        bool writing = false;
        DWORD position = 0;
    };
    struct Search {
        std::vector<CDFILEINFO> entries;
        size_t next = 0;
    };

    void Log(const std::string& line) { calls.push_back(line); }
    void AddFolders(const std::string& path);

    std::map<CDFILEFRM*, OpenFile> m_openFiles;
    std::map<CDFILELISTFRM*, Search> m_searches;
    std::mutex m_waitLock;
    std::condition_variable m_waitChanged;
    bool m_bWaiting = false;
    bool m_bCancelled = false;
};
