// The ISO 9660/Joliet file system on a CD-R/RW: opening a disc's file system (its volume
// descriptors and path table) or a new one for a blank disc, walking the path table and the
// directories, building (directories and files added, deleted, renamed) and the images
// that record it, and the read-cache settings that callers outside the disc layer change.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/book/CHrdList.h"
#include "lib/disc/CCDFile.h"
#include "lib/disc/CCDFileSysHash.h"
#include "lib/disc/CCDRipper.h"
#include "lib/disc/CdfsFormat.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"

/// One block of a path table or directory extent held for a walk: read from the work file
/// (hFile) or, without one, from the disc.
struct CACHEDATA {
    HANDLE hFile = nullptr;
    std::vector<BYTE> buffer;           ///< one block
    DWORD dwBlockOffset = 0xFFFFFFFF;   ///< byte offset of the buffered block; none yet
    DWORD dwBufferSize = 0;
    DWORD dwHeld = 0;                   ///< bytes of the buffered block that are valid
};

/// The path table of one opened file system: where it lies on the disc and, in writable
/// mode, its work file "PathFile.cdfs" in the work folder. Owns the work file: the
/// destructor closes and deletes it.
class CPathTable {
public:
    CPathTable() = default;
    virtual ~CPathTable();
    CPathTable(const CPathTable&) = delete;
    CPathTable& operator=(const CPathTable&) = delete;

    std::string m_strFileName;   ///< work file (empty without one)
    HANDLE m_hFile = nullptr;
    DWORD m_dwCopied = 0;        ///< 1 when the table was copied into the work file
    DWORD m_dwAddress = 0;       ///< first block on the disc
    DWORD m_dwSize = 0;          ///< bytes of the records (+1 for the work file's zero byte)
    DWORD m_dwBlocks = 0;        ///< blocks, set when an image is built
    CHrdList m_DirectoryList;    ///< the opened directories
};

/// One directory of an opened file system, an element of the path table's list. In
/// writable mode its records are copied into a work file named from its parent's and its
/// own number (never from a name read off the disc). Owns the work file: the destructor
/// closes and deletes it.
class CDirectoryList : public CProtoElement {
public:
    CDirectoryList() = default;
    ~CDirectoryList() override;
    CDirectoryList(const CDirectoryList&) = delete;
    CDirectoryList& operator=(const CDirectoryList&) = delete;

    std::string m_strFileName;   ///< work file, empty without one
    std::string m_strName;       ///< its name (CP932), empty for the root
    std::string m_strPath;       ///< its path below the root ("Book/sub"), empty for the root
    HANDLE m_hFile = nullptr;
    DWORD m_dwExtent = 0;
    DWORD m_dwDeleted = 0;
    DWORD m_dwSize = 0;          ///< bytes of its records (+1 for the work file's zero byte)
    DWORD m_dwBlocks = 0;
    DWORD m_dwScan = 0;          ///< 0 not walked, 1 walked past the end, 2 out of name order
    DWORD m_dwParent = 0;
    DWORD m_dwNumber = 0;
    DWORD m_dwCurrent = 0;       ///< offset of the record walked last
    DWORD m_dwNext = 0;          ///< offset after it
    DWORD m_dwOverflow = 0;      ///< first record not in the name hash (0: all are)
    DWORD m_dwHashWalk = 0;
};

/// A file being written (OpenWriteFile to CloseCDFile): through a write cache, or described
/// by its source's find data (no cache; the writer feeds its blocks).
struct CDWRITEFRM {
    WRITECACHE* pWriteCache = nullptr;  ///< none for a described file
    DWORD dwBlockLength = 2048;
    DWORD dwStart = 0;                  ///< first block
    DWORD dwWritten = 0;                ///< bytes written, or the source's size
    DWORD dwPosition = 0;
    DATETIME_S date = {};
    char szDirectory[260] = {};         ///< the directory path the file goes into
};

/// A file or audio track being read (OpenFSFile or OpenDAFile to CloseCDFile).
struct CDREADFRM {
    READCACHE* pReadCache = nullptr;
    DWORD dwBlockLength = 2048;
    DWORD dwStart = 0;       ///< first block
    DWORD dwSize = 0;        ///< bytes
    DWORD dwPosition = 0;
    DATETIME_S date = {};
};

/// What the track-at-once writer gives CreateCDFS: its two work streams and where the
/// file data ends.
struct TAOWRITEINFO {
    HANDLE hVolumeDescriptorFile = nullptr;  ///< receives the system area and the descriptors
    HANDLE hDirectoryFile = nullptr;         ///< the path tables, directories and reserve area
    DWORD dwStart = 0;                       ///< the track's first address (A)
    DWORD dwLastFileData = 0;                ///< the last file-data block; the L table follows
};

/// One opened file system (see CCDFileSys::OpenCDFS).
struct CDFSFRM {
    DWORD dwMode = 0;            ///< 1 writable (work files), 0 read-only
    DWORD dwBlockLength = 0;
    DWORD dwStart = 0;           ///< address of the session or track read
    BYTE byJoliet = 0;           ///< names are UCS-2
    PVDSVDFRM descriptor = {};   ///< the descriptor chosen
    std::unique_ptr<CPathTable> pPathTable;
    DWORD dwCurrentDirectory = 1;
    DWORD dwTotalBlocks = 0;
    LONG lPendingWrite = -1;
    BYTE byAppendable = 0;       ///< a later session may follow (the file API's write mode sets it)
};

/// A walk over a path table (or, later, a directory); the caller's until CloseDirectoryData.
struct FINDDATA {
    DWORD dwConsumed = 0;        ///< bytes walked (directories)
    DWORD dwRecords = 0;         ///< records returned
    DWORD dwOffset = 0;          ///< offset of the next record
    DWORD dwExtentSize = 0;      ///< bytes the walk may cover
    DWORD dwAddress = 0;         ///< first disc block
    DWORD dwBlockLength = 0;
    CACHEDATA cache;
    BYTE byJoliet = 0;
    BYTE byDamaged = 0;          ///< the walk met damage and ended short of its end
    CDirectoryList* pDirectory = nullptr;
    CDFSFRM* pFileSys = nullptr;
    char szName[260] = {};       ///< the last record's name, decoded
};

namespace kelm::disc {
/// The directory names of a path ("/Book\\sub/" gives "Book", "sub"); "\\" counts as "/"
/// (as a whole character, never a CP932 trail byte).
std::vector<std::string> CdfsPathParts(const char* path);
/// The same names joined by "/" ("Book/sub"; empty for the root).
std::string CdfsPathKey(const std::vector<std::string>& parts);
}  // namespace kelm::disc

/// The file system of one disc, above the drive operations.
///
/// Design notes:
/// (1) A path table is checked as it is walked: records stay inside the recorded size, the
///     root's parent is 1 and every other record's parent number is below its own, so a
///     damaged or hostile table ends the walk (0) and can never make it loop.
/// (2) Work files live in the work folder under fixed names; all of them together stay
///     within the work-file limit, checked before anything is created.
///
/// Threads: one thread drives a file system object.
class CCDFileSys : public CCDRipper, public CCDFileSysHash {
public:
    /// workFolder: where work files go ("/" when null or empty; a separator is added);
    /// workLimit: bytes all work files may take together.
    explicit CCDFileSys(const char* workFolder = nullptr, DWORD workLimit = 2097152, IReadData* sink = nullptr);
    ~CCDFileSys() override;

    /// Opens the file system of the disc's last session (or the remembered Joliet path
    /// table): 0 opened; 251 no usable volume descriptor (none, no "CD001" at start + 16, a
    /// path table of 8 bytes or less, or a damaged path table) or the copy of the path table
    /// failed; 252 the disc has no data track; 253 no session start could be read; 254 out of
    /// memory. mode 1 copies the path table into "PathFile.cdfs" (kept on the disc instead
    /// when that would pass the work-file limit). The name is not used.
    CDFSFRM* OpenCDFS(const char* name, int mode, int* result);
    /// Opens the directory at `path` ("/Book/sub", with or without the trailing "/"; its
    /// parents first) into the list: 1, or 0 when it is not on the disc or cannot be read.
    /// In writable mode (mode 1 and a writable file system) its records are copied into a
    /// work file and hashed; over the work-file limit it stays on the disc. A directory on
    /// the disc has its names hashed straight from its extent.
    int OpenDirectory(CDFSFRM* fs, const char* path, int mode);
    /// Takes the directory out of the list, deleting its work file: 1, or 0 when not open.
    int CloseDirectory(CDFSFRM* fs, const char* path);
    /// The number of the open directory at `path` (letter case does not count), or 0 with
    /// *error -2; an empty list gives 1 with *error -1.
    int GetDirectoryNo(CDFSFRM* fs, const char* path, int* error);
    /// The open directory numbered `number`, or null.
    CDirectoryList* GetDirectoryData(CDFSFRM* fs, DWORD number);
    /// The first record of an open directory and a walk for the next ones: from the record
    /// named `name` when given (its version suffix and letter case do not count), else from
    /// the start (kind 1), the current record (2) or the one after it (4). The walk goes
    /// once round the extent, wrapping past its end. Null when nothing matches. A name is
    /// looked up in the directory's hash (each hit confirmed by reading its record, from
    /// the work file or the disc), then by a scan from the first record the hash lacks.
    FINDDATA* GetFirstDirectoryData(CDFSFRM* fs, DWORD number, int kind, DIRRECFRM* record, const char* name);
    /// The next record: 1, or 0 once the whole extent was walked or on damage.
    int GetNextDirectoryData(FINDDATA* walk, DIRRECFRM* record);
    /// Puts the list into path-table order, making (without work files) the directories not
    /// open yet: 1, or 0 when the path table cannot be walked or a directory read. 1 at
    /// once for a path table work file that is still empty.
    int SortAllDirectory(CDFSFRM* fs);
    /// Makes the directory's work file the one open work file (the one open before is
    /// closed): 1, also for a directory without a work file; 0 when it is not open in the
    /// list or its work file cannot be opened. Walks and lookups call it themselves, so a
    /// file system of many directories keeps only two files open.
    int ReOpenCDFSFile(CDFSFRM* fs, DWORD number);
    /// Frees the file system and its work files.
    void CloseCDFS(CDFSFRM* fs);
    void CloseCDFS(CDFSFRM** fs);
    /// The number of path table records, or -1.
    int GetMaxDirectoryNo(CDFSFRM* fs);
    /// The first path table record (the root) and a walk for the next ones; null when the
    /// table cannot be read or is damaged (design note 1).
    FINDDATA* GetFirstPathData(CDFSFRM* fs, PATHTABFRM* record);
    /// The next record: 1, or 0 at the end or on damage.
    int GetNextPathData(FINDDATA* walk, PATHTABFRM* record);
    void CloseDirectoryData(FINDDATA* walk);
    void ClosePathData(FINDDATA* walk) { CloseDirectoryData(walk); }
    /// A new file system for a blank disc (Joliet names, label "ISO9660"): the path table
    /// work file and the root directory. 0, 253 when the path table work file cannot be
    /// made, 252 when the root cannot, 254 out of memory. The name is not used; the file
    /// system is always built in work files.
    CDFSFRM* OpenBlankCDFS(const char* name, int mode, int* result);

    // ---- Building

    /// Adds the directory `path` (its last name; with kind 1 the name of the local file or
    /// folder at `path`) below `parent` (null: the root; the root itself is the empty name
    /// below no parent). 0 also when it exists; -1 unknown parent, -5 no local file or no
    /// work file, -6 the parent cannot take the entry, -8 the full path is 256 bytes or
    /// more or the name cannot be recorded, -9 path table or list failure.
    int AddCDDirectory(CDFSFRM* fs, const char* parent, const char* path, int kind);
    /// Appends a record to the work file of directory `number`: kind 0 ".", 1 "..", else
    /// the entry `name` (from `file` when given: a file; else a directory). The offset of
    /// the record, or -1 (no such directory, a name that cannot be recorded, the work-file
    /// limit, a write failure).
    LONG AddDirectoryRecord(CDFSFRM* fs, DWORD number, const char* name, int kind, const CDWRITEFRM* file);
    /// Puts (name, offset) into the hash of the directory at `path`; when it has no room,
    /// the offset becomes the directory's overflow offset if lower. 1, or 0 for an unknown
    /// directory.
    int AddCDFSHashTable(CDFSFRM* fs, const char* path, const char* name, DWORD offset);
    /// Looks for `name` in the current directory: 1 with *offset its record's offset or -1
    /// when absent; 0 when the directory cannot be read.
    int SearchCDFile(CDFSFRM* fs, const char* name, LONG* offset);
    /// Marks the entry at `path` deleted (its directory becomes the current one): 1, or 0.
    int DeleteCDFile(CDFSFRM* fs, const char* path);
    /// Gives the directory at `path` the name `newName`, in its parent's entry and in the
    /// path table: 0, -1 unknown directory (or a name that cannot be recorded), -2 no entry
    /// in the parent, -3 a write failure. One live entry with the new name remains.
    int RenameCDDirectory(CDFSFRM* fs, const char* path, const char* newName);
    /// Builds an image at `start` (A): with a label the system area, descriptors, tables,
    /// directories and reserve area (a session image, or with `tao` a track-at-once image
    /// into the writer's streams); without one a temporary image (tables and directories).
    /// Blocks go to `file` (through its write cache), to `mirror` when given, or to the
    /// writer's streams. 0, or -2 system or reserve area, -3 a descriptor, -4 path tables,
    /// -5 directory extents, -6 path table update, -7 a size update, -8 an address update,
    /// -9 opening a directory, -10 copying the path table, -11 sorting, -12 clean-up.
    int CreateCDFS(CDFSFRM* fs, CDWRITEFRM* file, DWORD start, const char* label, TAOWRITEINFO* tao,
                   LONG previousAddress, DWORD count, HANDLE mirror);
    /// Gives every directory a work file, squeezes out deleted records and (with layout)
    /// lays the records into 2,048-byte blocks, then hashes names again: 1, or 0.
    int CleanUpDirectoryRecord(CDFSFRM* fs, int layout);
    /// Copies the disc's path table into the work file when it has none: 1, or 0.
    int CreatePathTableFile(CDFSFRM* fs);
    /// The blocks an image of the file system may take (6 without one).
    DWORD GetCDFSLBCnt(CDFSFRM* fs);
    /// The identification record written after a temporary image: 40 (its bytes) into a
    /// buffer of kIdentificationFileBytes, zero-filled.
    int CreateTmpCDFSId(BYTE* buffer, LONG previousAddress, DWORD count);
    // ---- Files being read, audio tracks

    /// Initialises the drive layer and forgets the open directory and the root's hash: 1,
    /// or 0 (the drive layer released again).
    int InitCDFileSys();
    void ReleaseCDFileSys();
    /// Data read mode, 2,048-byte blocks, a pool of three data-file caches and one
    /// audio-file cache: 1, or 0.
    int InitCDFSReadCacheHandle();
    /// Audio read mode, 2,352-byte blocks, a pool of one track cache: 1, or 0.
    int InitCDDAReadCacheHandle();
    /// Opens the file at `path` for reading: null with *result -1 no file name, -2 no
    /// such directory, -3 no memory or cache, -4 no such file, -5 the read block length
    /// cannot be set. ".wav", ".mp3" and ".mp2" (any case) take the audio-file cache.
    CDREADFRM* OpenFSFile(CDFSFRM* fs, const char* path, int* result);
    /// Opens "/TrackNN.cda" (any case, in the root) of the audio tracks: null with *result
    /// -1 another name, -3 no cache, -4 no such track, -5 the block length cannot be set.
    CDREADFRM* OpenDAFile(CDDAFRM* tracks, const char* path, int* result);
    /// Reads at the position, at most the bytes left: 1, or 0 on a read error.
    int ReadCDFile(CDREADFRM* file, void* buffer, DWORD length, DWORD* read);
    /// The new position, or 0xFFFFFFFF: from the start (0 to the size), relative (landing
    /// within 0 to the size) or from the end (distance 0 or less, a file that is not empty).
    DWORD SetCDFilePointer(CDREADFRM* file, LONG distance, DWORD method);
    /// A file being written never moves: only a seek to where it stands answers (its
    /// position), every other one 0xFFFFFFFF.
    DWORD SetCDFilePointer(CDWRITEFRM* file, LONG distance, DWORD method);
    DWORD GetCDFileSize(const CDREADFRM* file) const { return file != nullptr ? file->dwSize : 0xFFFFFFFF; }
    int GetCDFileTime(const CDREADFRM* file, DATETIME_S* date) const;
    /// Releases the cache and frees the record.
    void CloseCDFile(CDREADFRM* file);

    /// An empty track list.
    CDDAFRM* OpenCDDAHandle();
    /// The audio tracks of the disc from the first until a data track (or, on a recordable
    /// disc, one starting past the ATIP's last address): null with *result -2 no memory,
    /// -3 the TOC cannot be read, -4 the first track holds data. discKind 1: no ATIP is
    /// read. kindFlag: tracks of kind 0 instead of 2. readText: the CD-Text is kept.
    CDDAFRM* OpenCDDA(const char* drive, int discKind, int readText, int kindFlag, int* result);
    /// Appends one track being written: the drive's information on the track after the
    /// last one, else [start, end); kind 255 with flag bit 1, 2 with bit 5, else 1.
    int SetCDDATrackInfo(CDDAFRM* tracks, DWORD start, DWORD end, DWORD flags);
    DWORD GetCDTotalTrack(const CDDAFRM* tracks) const { return tracks != nullptr ? tracks->dwTrackCount : 0; }
    DWORD GetCDTrackTime(const CDDAFRM* tracks, DWORD track) const;
    DWORD GetCDTotalTrackTime(const CDDAFRM* tracks) const { return tracks != nullptr ? tracks->dwTotalTime : 0; }
    /// Bytes of track `track` (1-based): its blocks x 2,352.
    DWORD GetCDFileSize(const CDDAFRM* tracks, DWORD track) const;
    /// Copies the CD-Text of field 0 or 1 for `index` (0 the disc) into buffer (when
    /// given, with its NUL): its length; 0 for another field.
    int GetCDTextData(const CDDAFRM* tracks, int field, DWORD index, char* buffer) const;
    void CloseCDDA(CDDAFRM* tracks) { delete tracks; }

    /// Synchronises the drive's cache unless (without force) nothing was written since the
    /// last time: the drive's result (1 at once when nothing is pending). After a failed
    /// write the drive's error state is set from the outcome and the flag cleared.
    int SynchronizeCache(CDFSFRM* fs, int force);
    using CCDRipper::SynchronizeCache;
    /// Set by the drive layer's write thread when a write failed.
    static inline std::atomic<int> m_iWriteErrorFlg{0};
    static int GetWriteErrorFlg() { return m_iWriteErrorFlg; }

    // ---- Recovery

    /// Looks for the identification block that follows a temporary image: 1 found (its
    /// Joliet path table is remembered, *previous and *count take its fields), 0 not found,
    /// -1 a drive error or, for a single examination, no identification block there.
    /// walk: search backwards from *previous (when non-zero) or from `address`, 7 blocks
    /// after a readable block and 1 after an unreadable one, never at or below address 450,
    /// going on into the previous track. Without walk: with checkSessions on a disc whose
    /// last session is not open, the first block of the last session is examined (0);
    /// otherwise, when the last recorded track of the last session (blank tracks passed
    /// over) is packet-written data, the block at *previous (or `address` - 8). Every 0
    /// but that of a last track not written in packets forgets the remembered table.
    int CheckTmpCDFS(DWORD address, int checkSessions, int walk, LONG* previous, DWORD* count, void* unused = nullptr);
    /// The recovery open after an interrupted write: the tracks from the last: a blank one
    /// is passed over, one not written in packets is opened from its start, a packet-written
    /// one needs an identification block as its last block (or at *previous when given),
    /// whose Joliet path table is then opened. Null (result 253 when the disc cannot be
    /// read, else OpenCDFS's code) when no track opens.
    CDFSFRM* OpenRestoreCDFS(const char* name, int mode, LONG* previous, int* result);

    /// The Joliet path table of the last image built or identification block found.
    DWORD GetJolietPathTableSize() const { return m_dwJolietPathTableSize; }
    DWORD GetJolietPathTable() const { return m_dwJolietPathTable; }
    void SetJolietPathTable(DWORD size, DWORD address)
    {
        m_dwJolietPathTableSize = size;
        m_dwJolietPathTable = address;
    }

    // ---- Files being written

    /// A file to write from `first` (0xFFFFFFFF: the drive's next writable address).
    /// With `find` the file is described by its source (no cache; its size and last-write
    /// time, in local time); else a write cache of 5 blocks of 10 write blocks and the
    /// current time. withOffset records the local offset from UTC in the date. Null on
    /// failure.
    CDWRITEFRM* OpenWriteFile(const WIN32_FIND_DATAA* find, DWORD first, int withOffset);
    /// Appends through the write cache: 1, or 0 (a described file, a failed write).
    int WriteCDFile(CDWRITEFRM* file, const void* data, DWORD length, DWORD* written);
    /// Flushes and releases the cache (kept for the next file opened for writing); frees the
    /// record with `release`.
    void CloseCDFile(CDWRITEFRM* file, int release);
    void SetCDFileTime(CDWRITEFRM* file, const DATETIME_S& date) { file->date = date; }
    DWORD GetFileStartLBA(const CDWRITEFRM* file) const { return file->dwStart; }

    /// Bytes the work files take now.
    DWORD GetWorkBytes() const { return m_dwWorkBytes; }

    /// Cache of a data file: bytes per cache and number of caches. The read-cache settings
    /// are read each time a file system is opened; they are plain statics: set them from
    /// one thread before a disc is opened.
    static inline DWORD m_dwReadCacheSize = 61440;
    static inline DWORD m_dwReadCacheCnt = 1;
    /// Cache of an audio file (".wav", ".mp3", ".mp2").
    static inline DWORD m_dwReadAudioCacheSize = 10240;
    static inline DWORD m_dwReadAudioCacheCnt = 1;
    /// Cache of an audio track ("TrackNN.cda").
    static inline DWORD m_dwReadDACacheSize = 245760;
    static inline DWORD m_dwReadDACacheCnt = 1;

private:
    /// The descriptors from start + 16: the first primary and the first Joliet one; the
    /// Joliet one is chosen. false when neither is usable.
    bool AnalyzeVolumeDescriptors(DWORD start, CDFSFRM* fs);
    /// Takes the path table at `address` of `size` bytes; writable mode copies it. 0 or 251.
    int OpenPathList(CDFSFRM* fs, DWORD address, DWORD size);
    /// Copies `bytes` of disc blocks from `address` into a new work file: 0, -1 over the
    /// limit (nothing created), -2 not created, -3 read error, -4 write error.
    int CopyToWorkFile(const std::string& path, DWORD address, DWORD bytes, HANDLE* file);
    /// `length` bytes at `offset` of the walk's source through its one-block reader.
    bool ReadWalk(FINDDATA* walk, DWORD offset, void* dest, DWORD length);
    /// The record at the walk's offset; a zero length byte moves to the next block.
    int ReadPathRecord(FINDDATA* walk, PATHTABFRM* record);
    int ReadDirectoryRecord(FINDDATA* walk, DIRRECFRM* record);
    /// A walk over the directory's records (work file or disc extent).
    FINDDATA* StartDirectoryWalk(CDFSFRM* fs, CDirectoryList* directory);
    /// The number of the path table record of (name, parent) and its extent, or 0.
    DWORD FindPathRecord(CDFSFRM* fs, const std::string& name, DWORD parent, DWORD* extent);
    CDirectoryList* FindOpenDirectory(CDFSFRM* fs, const std::string& name, DWORD parent);
    /// Closes the open work file unless it is the directory's; the directory's becomes it.
    void MakeCurrentWorkFile(CDirectoryList* directory);
    /// A new element for path table record `number` (no work file): its "." record read.
    std::unique_ptr<CDirectoryList> MakeDirectory(CDFSFRM* fs, const std::string& name, DWORD number, DWORD parent,
                                                  DWORD extent, const std::string& path);
    /// Takes the directory out of its list and deletes it (and its work file).
    void DropDirectory(CDFSFRM* fs, CDirectoryList* directory);

    /// Whether block `lba` is an identification block; with one its Joliet path table is
    /// remembered and its fields returned. *readable tells whether the block could be read.
    bool ExamineIdentification(DWORD lba, LONG* previous, DWORD* count, bool* readable = nullptr);
    /// The backward search of CheckTmpCDFS from `start`; the block found in *found.
    bool SearchIdentification(DWORD start, LONG* previous, DWORD* count, DWORD* found);
    /// The directory opened for writing (work file current), or null.
    CDirectoryList* WritableDirectory(CDFSFRM* fs, DWORD number);
    /// Writes a record over the work file's trailing zero byte, then a new zero byte.
    LONG AppendRecord(CDFSFRM* fs, CDirectoryList* directory, const DIRRECFRM& record);
    /// The offset of the live directory entry `name` in the directory's work file, or -1.
    LONG FindEntry(CDFSFRM* fs, CDirectoryList* directory, const std::string& name);
    /// Appends a record to the path table work file (over its trailing zero byte).
    bool AppendPathRecord(CDFSFRM* fs, const PATHTABFRM& record);
    /// Squeezes deleted records out of one directory's work file and lays it into blocks.
    bool CleanUpDirectory(CDFSFRM* fs, CDirectoryList* directory, bool layout);
    /// The directory at a path in the list, opening it for writing when it is not there.
    CDirectoryList* DirectoryForWriting(CDFSFRM* fs, const std::string& path);

    std::string m_strWorkFolder;
    CDirectoryList* m_pOpenDirectory = nullptr;  ///< the directory whose work file is open
    DWORD m_dwWorkLimit;
    DWORD m_dwWorkBytes = 0;
    DWORD m_dwRestoreStart = 0xFFFFFFFF;   ///< set by the recovery open; none
    DWORD m_dwJolietPathTableSize = 0;     ///< from an identification block; 0 none
    DWORD m_dwJolietPathTable = 0;
    LONG m_lNextDirectory = -1;            ///< the number of the last directory made; unknown
    /// The write cache of the last file closed, handed back whole, for the next file: a
    /// book of small files then makes no cache per file.
    std::unique_ptr<WRITECACHE> m_pSpareWriteCache;
};
