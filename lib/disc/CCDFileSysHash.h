// The file-name hash of the disc file system: from a name to the offset of its directory
// record in a directory's work file, so that an entry is found without reading the whole
// directory.
#pragma once

#include <string_view>

#include "platform/WinTypes.h"

/// One node of a name chain: the next node and the offset of one directory record.
struct _NLIST {
    _NLIST* next;
    DWORD dwOffset;
};

/// The bytes of one directory's records that the hash reads: a directory work file, or
/// (in a file system opened read-only) the directory's extent on the disc.
class CdfsRecordSource {
public:
    virtual ~CdfsRecordSource() = default;
    /// Bytes the records may take; false when that cannot be known.
    virtual bool Size(DWORD* size) = 0;
    /// Exactly `length` bytes at `offset` (inside the size); false when they cannot be read.
    virtual bool Read(DWORD offset, void* dest, DWORD length) = 0;
};

/// Maps names to directory record offsets in two process-wide tables of 10,007 chains, each
/// with a pool of 10,007 nodes reserved once: table 0 holds the root directory's names,
/// table 1 those of one other directory at a time. Nothing is allocated for the tables
/// after start-up; a full pool makes an insert fail, and the caller then keeps the record's
/// offset as the directory's overflow offset, from which a linear scan finds the rest.
///
/// Design notes:
/// (1) Every hit is confirmed by reading the record at the node's offset from the
///     directory's work file (or its extent on the disc), so a stale node costs a read and
///     never gives a wrong answer.
/// (2) A table is held by one object for one directory, named by its full path below the
///     root ("BOOK/sub"; leading and trailing "/" do not count, letter case does not
///     count): two folders of one name under different parents never share nodes. Only
///     the object holding a table inserts into it or finds names in it; for a directory
///     whose table it does not hold, GetDirRecOffset scans the whole work file. So two file
///     system objects in one process never see each other's offsets.
/// (3) Names are hashed lower-cased, CP932 character by character (the two bytes of a
///     double-byte character are never folded); the caller's text is never changed.
/// (4) Table 0 is held after HashInit(0) or HashAllInit, table 1 after HashInitCheck or a
///     fill (HashCreateDataFromCDFSFile) for its directory; a fill always starts from an
///     empty table.
///
/// Not thread-safe: the one thread that drives the disc file system uses all objects of
/// the process. Directory work files are the caller's handles; reads move their file
/// pointers.
class CCDFileSysHash {
public:
    static constexpr UINT kBuckets = 10007;
    static constexpr UINT kPoolNodes = 10007;

    CCDFileSysHash() = default;
    /// Gives back the tables this object holds (their nodes are cleared by the next holder).
    virtual ~CCDFileSysHash();
    CCDFileSysHash(const CCDFileSysHash&) = delete;
    CCDFileSysHash& operator=(const CCDFileSysHash&) = delete;

    /// Empties table 0 or 1 and its pool and makes this object its holder: table 0 for the
    /// root, table 1 for no directory yet.
    void HashInit(int table);
    /// Both tables.
    void HashAllInit();
    /// Takes table 1 for `directory` (emptied) unless this object already holds it for that
    /// directory; nothing for the root (an empty path or "/").
    void HashInitCheck(const char* directory);
    /// Gives up the table this object holds for `directory` (the root's for an empty path),
    /// so that lookups there scan the whole source: for a directory made again without its
    /// names being hashed, whose old nodes would miss names.
    void HashForget(const char* directory);

    /// Bucket of a name as given (callers hash names lower-cased): the bytes before the
    /// last "." summed as signed bytes with weights 1, 10, 100... from the one before the
    /// dot back to the first (32-bit wrap-around), or the first byte alone when there is no
    /// dot; the sum read unsigned, modulo 10,007.
    static UINT HashCalc(const char* name) noexcept;
    static UINT HashCalc(std::string_view name) noexcept;

    /// Pushes (name, offset) on its chain in the table of `directory` (table 0 for the root).
    /// Null when the pool is exhausted or this object does not hold that table for it.
    _NLIST* HashInsert(const char* directory, const char* name, DWORD offset);
    /// The node whose record in directoryFile bears `name` (without regard to case, its
    /// version suffix cut), or null. A node whose record is deleted (identifier length 0),
    /// damaged or unreadable does not match.
    _NLIST* HashSearch(const char* name, HANDLE directoryFile, int table, BOOL joliet);
    _NLIST* HashSearch(const char* name, CdfsRecordSource& records, int table, BOOL joliet);
    /// Unlinks every node of the name's chain with that offset (the nodes stay used in the
    /// pool); whether one was removed.
    BOOL HashRemove(const char* name, DWORD offset, int table);
    /// The head of the name's chain in the table of `directory`, or null (also when this
    /// object does not hold that table for it). `file` is not read.
    _NLIST* GetFirstHashData(const char* directory, const char* name, HANDLE file);
    /// The next node of a chain, or null.
    _NLIST* GetNextHashData(_NLIST* node);

    /// The offset of the record that bears `name` in the directory's work file, or -1: the
    /// hash first, then the linear scan from overflowOffset (0: none, every record is
    /// hashed); without the directory's table, a scan of the whole file.
    LONG GetDirRecOffset(const char* directory, const char* name, HANDLE directoryFile, DWORD overflowOffset,
                         BOOL joliet);
    LONG GetDirRecOffset(const char* directory, const char* name, CdfsRecordSource& records, DWORD overflowOffset,
                         BOOL joliet);
    /// Fills the directory's table from its work file: the first 10,007 live records (the
    /// names decoded, version suffixes cut); *overflowOffset receives the offset of the next
    /// live record, or 0 when all are hashed. 1 on success; 0 for an unreadable or damaged
    /// file, and the table then holds no directory.
    int HashCreateDataFromCDFSFile(HANDLE directoryFile, const char* directory, DWORD* overflowOffset,
                                   BOOL joliet);
    /// The same from any record source: a read-only file system hashes a directory
    /// straight from its extent on the disc.
    int HashCreateData(CdfsRecordSource& records, const char* directory, DWORD* overflowOffset, BOOL joliet);
};
