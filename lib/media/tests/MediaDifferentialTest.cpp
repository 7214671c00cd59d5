// The in-memory medium against the real file system: one table of operation scripts runs
// through CKelmFile on local files and on memory files, and every step must give the same
// result (and the same last error on failure), and both media must end with the same files
// holding the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lib/media/CKelmFile.h"
#include "lib/media/CKelmHeapAccess.h"
#include "lib/media/CKelmInnerAccess.h"
#include "platform/testing/TestSupport.h"

namespace {

enum class Op { Open, Write, Fill, Seek, Read, Truncate, Size, Close, Move, Copy, Delete, Find, Attributes };

constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kWrite = GENERIC_WRITE;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// One record serves every operation, and each operation reads only the fields it needs. The
// helpers below fill in those fields, so scripts do not build a Step by hand.
struct Step {
    Op op = Op::Open;
    // Index into the runner's two handles, so 0 or 1; it is not checked.
    int slot = 0;
    std::string name;   // file or pattern, relative to the medium's root
    std::string other;  // destination of a move or copy; bytes of a write
    DWORD value = 0;    // access of an open, method of a seek, fail-if-exists of a copy
    DWORD disposition = 0;
    DWORD share = kShareAll;
    LONG amount = 0;  // distance of a seek, byte count of a read or fill
};

// The operation is not set here, since Op::Open is the default of Step.
Step Open(int slot, const char* name, DWORD access, DWORD disposition, DWORD share = kShareAll)
{
    Step step;
    step.slot = slot;
    step.name = name;
    step.value = access;
    step.disposition = disposition;
    step.share = share;
    return step;
}
// The bytes come as a C string and end at the first zero byte. Longer or binary data is made by
// Fill instead.
Step OnSlot(Op op, int slot, DWORD value = 0, LONG amount = 0, const char* bytes = "")
{
    Step step;
    step.op = op;
    step.slot = slot;
    step.value = value;
    step.amount = amount;
    step.other = bytes;
    return step;
}
Step OnNames(Op op, const char* name, const char* other = "", DWORD value = 0)
{
    Step step;
    step.op = op;
    step.name = name;
    step.other = other;
    step.value = value;
    return step;
}
Step Write(int slot, const char* bytes) { return OnSlot(Op::Write, slot, 0, 0, bytes); }
// The seed travels in value and the count in amount; RunStep makes the bytes from the two.
Step Fill(int slot, LONG count, DWORD seed) { return OnSlot(Op::Fill, slot, seed, count); }
Step Seek(int slot, LONG distance, DWORD method) { return OnSlot(Op::Seek, slot, method, distance); }
Step Read(int slot, LONG count) { return OnSlot(Op::Read, slot, 0, count); }
Step Truncate(int slot) { return OnSlot(Op::Truncate, slot); }
Step Size(int slot) { return OnSlot(Op::Size, slot); }
Step Close(int slot) { return OnSlot(Op::Close, slot); }
Step Move(const char* from, const char* to) { return OnNames(Op::Move, from, to); }
Step Copy(const char* from, const char* to, bool failIfExists) { return OnNames(Op::Copy, from, to, failIfExists); }
Step Delete(const char* name) { return OnNames(Op::Delete, name); }
Step Find(const char* pattern) { return OnNames(Op::Find, pattern); }
Step Attributes(const char* name) { return OnNames(Op::Attributes, name); }

/// A step whose outcome differs on purpose between the media.
struct ExpectedDifference {
    // Counts all steps of the script, including opens and closes: in the wildcard script
    // Find("*.wav") is the fourth.
    size_t step;  // 1-based, as the failure messages count
    const char* onDisk;
    const char* inMemory;
};

struct Script {
    const char* label;
    std::vector<Step> steps;
    // Empty means that both media must agree on every step.
    std::vector<ExpectedDifference> differences = {};
};

// Shortens file contents to a length and a hash, so that a failed comparison prints one line and
// not thousands of bytes. No bytes at all give "0 bytes #811c9dc5". Bytes are read as unsigned,
// since a negative char would be sign-extended and change the upper bits of the hash.
std::string Fingerprint(const std::string& bytes)
{
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const unsigned char byte : bytes) hash = (hash ^ byte) * 16777619u;
    char text[64];
    std::snprintf(text, sizeof text, "%zu bytes #%08x", bytes.size(), hash);
    return text;
}

// Has to be called right after the failing operation, before another call can change the last
// error. A missing file gives, for example, "open fail 2".
std::string Failed(const char* what)
{
    return std::string(what) + " fail " + std::to_string(GetLastError());
}

/// Runs scripts through CKelmFile on names under one root ("<folder>/" or "mem:/").
class ScriptRunner {
public:
    // The root must end in a separator, because Path simply joins the two strings: "mem:/" and
    // "a.bin" give "mem:/a.bin".
    explicit ScriptRunner(std::string root) : m_root(std::move(root)) {}

    // Returns exactly one outcome per step; a step that fails is recorded and the script goes on.
    // Handles still open at the end are closed, because an open file could otherwise refuse the
    // read in Files.
    std::vector<std::string> Run(const std::vector<Step>& steps)
    {
        std::vector<std::string> outcomes;
        for (const Step& step : steps) outcomes.push_back(RunStep(step));
        for (HANDLE& handle : m_slots) {
            if (handle != INVALID_HANDLE_VALUE) {
                EXPECT_TRUE(CKelmFile::CloseHandle(handle));
            }
            handle = INVALID_HANDLE_VALUE;
        }
        return outcomes;
    }

    /// Every file of the root (folders' "." and ".." left out: memory has no folders) with
    /// its bytes.
    std::map<std::string, std::string> Files()
    {
        std::map<std::string, std::string> files;
        for (const std::string& name : FoundNames("*")) {
            const HANDLE file = CKelmFile::CreateFileA(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE) << name;
            // Reads at most 1 MiB (1 << 20), far more than the scripts write; a longer file would
            // be compared only up to there.
            files[name] = ReadAll(file, 1 << 20);
            EXPECT_TRUE(CKelmFile::CloseHandle(file));
        }
        return files;
    }

private:
    std::string Path(const std::string& name) const { return m_root + name; }

    static std::string ReadAll(HANDLE file, LONG count)
    {
        // The buffer is made as large as the request and then cut to what arrived, so a short read
        // at the end of the file is not an error.
        std::string bytes(static_cast<size_t>(count), '\0');
        DWORD got = 0;
        if (!CKelmFile::ReadFile(file, bytes.data(), static_cast<DWORD>(count), &got, nullptr)) return "read failed";
        bytes.resize(got);
        return bytes;
    }

    // Names come back sorted, because the two media may list their files in different orders. With
    // sizes given, it also collects "name:size" entries. No match returns an empty list and leaves
    // the last error of FindFirstFileA for the caller.
    std::vector<std::string> FoundNames(const std::string& pattern, std::vector<std::string>* sizes = nullptr)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        const HANDLE search = CKelmFile::FindFirstFileA(Path(pattern).c_str(), &data);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            const std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            names.push_back(name);
            if (sizes) sizes->push_back(name + ":" + std::to_string(data.nFileSizeLow));
        } while (CKelmFile::FindNextFileA(search, &data));
        // The search must have ended because nothing was left; any other error would mean a list
        // cut short.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(CKelmFile::FindClose(search));
        std::sort(names.begin(), names.end());
        if (sizes) std::sort(sizes->begin(), sizes->end());
        return names;
    }

    std::string RunStep(const Step& step)
    {
        HANDLE& slot = m_slots[step.slot];
        switch (step.op) {
        case Op::Open: {
            // A successful open may also set the last error: CREATE_ALWAYS and OPEN_ALWAYS report
            // ERROR_ALREADY_EXISTS (183) for a file that was there. The outcome therefore includes
            // it, and the preset value keeps an error of an earlier step from being taken for the
            // result of this one.
            SetLastError(0xBAD);
            // Replaces the handle in the slot without closing it, so a script has to close a slot
            // before opening into it again.
            slot = CKelmFile::CreateFileA(Path(step.name).c_str(), step.value, step.share, nullptr, step.disposition,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
            if (slot == INVALID_HANDLE_VALUE) return Failed("open");
            return "open ok " + std::to_string(GetLastError());
        }
        case Op::Write:
        case Op::Fill: {
            std::string bytes = step.other;
            if (step.op == Op::Fill) {
                // Byte i is the seed plus 7 times i, cut to 8 bits: seed 1 gives 1, 8, 15 and so
                // on. Different seeds give different data, and both media get the same.
                for (LONG i = 0; i < step.amount; ++i) bytes.push_back(static_cast<char>(step.value + i * 7));
            }
            DWORD written = 0;
            if (!CKelmFile::WriteFile(slot, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
                return Failed("write");
            return "write ok " + std::to_string(written);
        }
        case Op::Seek: {
            // No high part is passed, so positions are limited to 32 bits. In the script for
            // relative seeks, two steps of 0x7FFFFFFF reach 4294967294, which still fits, and the
            // third would need 6442450941. Whatever the disk answers there, memory has to answer
            // too.
            const DWORD position = CKelmFile::SetFilePointer(slot, step.amount, nullptr, step.value);
            if (position == INVALID_SET_FILE_POINTER) return Failed("seek");
            return "seek " + std::to_string(position);
        }
        case Op::Read: {
            std::string bytes(static_cast<size_t>(step.amount), '\0');
            DWORD got = 0;
            if (!CKelmFile::ReadFile(slot, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
                return Failed("read");
            bytes.resize(got);
            return "read " + Fingerprint(bytes);
        }
        case Op::Truncate:
            return CKelmFile::SetEndOfFile(slot) ? "truncate ok" : Failed("truncate");
        case Op::Size: {
            // Starts at 99, so the outcome shows whether the high half was really stored.
            DWORD high = 99;
            const DWORD size = CKelmFile::GetFileSize(slot, &high);
            return "size " + std::to_string(size) + " high " + std::to_string(high);
        }
        case Op::Close: {
            const BOOL closed = CKelmFile::CloseHandle(slot);
            // Marked as closed even when the close failed, so that Run does not close the same
            // handle a second time.
            slot = INVALID_HANDLE_VALUE;
            return closed ? "close ok" : Failed("close");
        }
        case Op::Move:
            return CKelmFile::MoveFileA(Path(step.name).c_str(), Path(step.other).c_str()) ? "move ok" : Failed("move");
        case Op::Copy:
            return CKelmFile::CopyFileA(Path(step.name).c_str(), Path(step.other).c_str(), step.value)
                       ? "copy ok"
                       : Failed("copy");
        case Op::Delete:
            return CKelmFile::DeleteFileA(Path(step.name).c_str()) ? "delete ok" : Failed("delete");
        case Op::Find: {
            std::vector<std::string> sizes;
            // The names only tell whether there was a match; the outcome is built from the sorted
            // sizes, for example "find Note.WAV:4".
            if (FoundNames(step.name, &sizes).empty()) return Failed("find");
            std::string found = "find";
            for (const std::string& entry : sizes) found += " " + entry;
            return found;
        }
        case Op::Attributes: {
            const DWORD attributes = CKelmFile::GetFileAttributesA(Path(step.name).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) return Failed("attributes");
            return "attributes " + std::to_string(attributes);
        }
        }
        return "unknown step";
    }

    std::string m_root;
    // Two slots are enough for the scripts that put two streams on one file.
    HANDLE m_slots[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
};

// Every script starts in an empty root, and many steps are meant to fail, since only agreement
// counts. Offsets are chosen around 4096: reading 20 bytes from 4090 crosses it. In the cutting
// script the file is cut to 5000 and extended to 7000, so a read of 3000 from 4900 gets 2100
// bytes, 100 old ones and 2000 zeros. In the gap script, writing "z" at 10000 after "abc" makes
// 10001 bytes.
const Script kScripts[] = {
    {"write, read back across blocks, reopen",
     {Open(0, "a.bin", kReadWrite, CREATE_NEW), Fill(0, 5000, 1), Size(0), Seek(0, 0, FILE_BEGIN), Read(0, 6000),
      Read(0, 10), Seek(0, 4090, FILE_BEGIN), Read(0, 20), Close(0), Open(0, "a.bin", kRead, OPEN_EXISTING),
      Read(0, 100), Size(0), Close(0)}},
    {"a seek past the end reads nothing; a write there fills the gap with zeros",
     {Open(0, "gap.bin", kReadWrite, CREATE_ALWAYS), Write(0, "abc"), Seek(0, 10000, FILE_BEGIN), Size(0),
      Read(0, 10), Seek(0, 0, FILE_CURRENT), Write(0, "z"), Size(0), Seek(0, 0, FILE_BEGIN), Read(0, 20000),
      Close(0)}},
    {"a seek past the end, then back inside: the write lands inside",
     {Open(0, "back.bin", kReadWrite, CREATE_NEW), Fill(0, 100, 3), Seek(0, 500, FILE_BEGIN),
      Seek(0, 10, FILE_BEGIN), Write(0, "XY"), Size(0), Seek(0, 0, FILE_BEGIN), Read(0, 200), Close(0)}},
    {"FILE_CURRENT and FILE_END; a result before the start fails and moves nothing",
     {Open(0, "rel.bin", kReadWrite, CREATE_NEW), Fill(0, 100, 5), Seek(0, -10, FILE_END),
      Seek(0, -200, FILE_CURRENT), Seek(0, 0, FILE_CURRENT), Seek(0, -101, FILE_END), Seek(0, 5, FILE_CURRENT),
      Write(0, "end"), Size(0), Seek(0, 7, 3), Seek(0, 0, FILE_CURRENT), Seek(0, 0x7FFFFFFF, FILE_BEGIN),
      Seek(0, 0x7FFFFFFF, FILE_CURRENT), Seek(0, 0x7FFFFFFF, FILE_CURRENT), Size(0), Close(0)}},
    {"cutting and extending; regained bytes read as zeros",
     {Open(0, "cut.bin", kReadWrite, CREATE_NEW), Fill(0, 8192, 7), Seek(0, 5000, FILE_BEGIN), Truncate(0),
      Size(0), Seek(0, 7000, FILE_BEGIN), Truncate(0), Size(0), Seek(0, 4900, FILE_BEGIN), Read(0, 3000),
      Seek(0, 4096, FILE_BEGIN), Truncate(0), Size(0), Seek(0, 6000, FILE_BEGIN), Truncate(0), Size(0),
      Seek(0, 4000, FILE_BEGIN), Read(0, 3000), Seek(0, 100, FILE_BEGIN), Truncate(0), Seek(0, 9000, FILE_BEGIN),
      Truncate(0), Seek(0, 0, FILE_BEGIN), Read(0, 10000),
      Seek(0, 0, FILE_BEGIN), Truncate(0), Size(0), Read(0, 10), Write(0, "again"), Size(0), Close(0)}},
    {"creation dispositions",
     {Open(0, "d", kReadWrite, CREATE_NEW), Write(0, "data"), Close(0), Open(0, "d", kReadWrite, CREATE_NEW),
      Open(0, "d", kReadWrite, OPEN_ALWAYS), Size(0), Close(0), Open(0, "d", kReadWrite, TRUNCATE_EXISTING),
      Size(0), Write(0, "new"), Close(0), Open(0, "d", kReadWrite, OPEN_EXISTING), Size(0), Close(0),
      Open(0, "d", kReadWrite, CREATE_ALWAYS), Size(0), Close(0), Open(0, "missing", kRead, OPEN_EXISTING),
      Open(0, "missing", kReadWrite, TRUNCATE_EXISTING), Open(0, "d", kRead, TRUNCATE_EXISTING),
      Open(0, "d", kRead, 0), Open(0, "n", kReadWrite, OPEN_ALWAYS), Close(0), Attributes("d"),
      Attributes("missing")}},
    {"move, copy and delete",
     {Open(0, "a.wav", kWrite, CREATE_NEW), Fill(0, 50000, 9), Close(0), Copy("a.wav", "b.wav", false),
      Copy("a.wav", "b.wav", true), Move("a.wav", "c.wav"), Attributes("a.wav"), Attributes("c.wav"),
      Move("c.wav", "b.wav"), Move("missing", "x"), Delete("missing"), Copy("missing", "x", false),
      Delete("b.wav"), Find("*"), Open(0, "c.wav", kRead, OPEN_EXISTING), Read(0, 60000), Close(0),
      Open(0, "small", kWrite, CREATE_NEW), Write(0, "tiny"), Close(0), Copy("small", "c.wav", false)}},
    {"find with wildcards",
     {Open(0, "a.wav", kWrite, CREATE_NEW), Write(0, "1"), Close(0), Open(0, "my.book.wav", kWrite, CREATE_NEW),
      Write(0, "22"), Close(0), Open(0, "b.txt", kWrite, CREATE_NEW), Write(0, "333"), Close(0),
      Open(0, "a.wav.bak", kWrite, CREATE_NEW), Write(0, "4444"), Close(0), Open(0, "book.wav", kWrite, CREATE_NEW),
      Close(0), Open(0, "notes", kWrite, CREATE_NEW), Write(0, "55555"), Close(0), Find("*.wav"), Find("*"),
      Find("a*"), Find("*book*"), Find("*.wav.bak"), Find("my.*.wav"), Find("b.txt"), Find("nothing*"),
      Find("missing.txt"), Delete("b.txt"), Find("b.txt"), Find("*.txt")}},
    {"an open file is neither deleted, moved, recreated nor copied onto",
     {Open(0, "o", kReadWrite, CREATE_NEW, 0), Write(0, "keep"), Delete("o"), Move("o", "p"),
      Open(1, "o", kReadWrite, CREATE_ALWAYS), Copy("o", "o", false), Close(0), Copy("o", "o", false),
      Copy("o", "o", true), Open(0, "o", kRead, OPEN_EXISTING), Read(0, 10), Close(0), Attributes("p"),
      Delete("o"), Attributes("o")}},
    {"access rights of a stream",
     {Open(0, "r", kRead, CREATE_NEW), Write(0, "x"), Truncate(0), Read(0, 1), Close(0),
      Open(0, "r", kWrite, OPEN_EXISTING), Read(0, 1), Write(0, "ok"), Close(0)}},
    {"two streams on one file: a cut by one leaves the other beyond the end",
     {Open(0, "s", kReadWrite, CREATE_NEW), Fill(0, 10000, 11), Open(1, "s", kReadWrite, OPEN_EXISTING),
      Seek(1, 9000, FILE_BEGIN), Read(1, 10), Seek(0, 100, FILE_BEGIN), Truncate(0), Read(1, 10), Size(1),
      Write(1, "Z"), Size(0), Seek(0, 0, FILE_BEGIN), Read(0, 10000), Close(1), Close(0)}},
    {"a write of no bytes past the end changes nothing",
     {Open(0, "z", kReadWrite, CREATE_NEW), Write(0, "ab"), Seek(0, 100, FILE_BEGIN), Write(0, ""), Size(0),
      Close(0)}},
    // The two wildcard dialects behind CKelmFile::FindFirstFileA: the disk folds ASCII case
    // and knows "?", memory files take "*" only and compare case-sensitively. A name
    // without wildcards is exact on both.
    {"wildcards of the disk and of memory",
     {Open(0, "Note.WAV", kWrite, CREATE_NEW), Write(0, "wave"), Close(0), Find("*.wav"), Find("Note.WA?"),
      Find("*.WAV"), Find("Note.WAV"), Find("note.wav")},
     {{4, "find Note.WAV:4", "find fail 2"}, {5, "find Note.WAV:4", "find fail 2"}}},
};

TEST(MediaDifferentialTest, MemoryFilesBehaveAsLocalFiles)
{
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.label);
        // Folder and media are made anew for each script, so no file is carried over to the next
        // one.
        kelm::testing::TempDir folder;
        CKelmInnerAccess local;
        CKelmHeapAccess memory;
        // Names without a registered prefix go to the medium given here, and "mem:" names to the
        // memory files. Declared after both media, the layer is destroyed before them.
        CKelmFile layer(&local);
        ASSERT_EQ(CKelmFile::RegisterAccess(&memory, "mem:"), 1);

        ScriptRunner onDisk(folder.Path() + "/");
        ScriptRunner inMemory("mem:/");
        // The local files run first and supply the expected outcomes, so no results have to be
        // written down in the table.
        const std::vector<std::string> expected = onDisk.Run(script.steps);
        const std::vector<std::string> actual = inMemory.Run(script.steps);
        // Must stop the test if it fails, because the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto difference = std::find_if(script.differences.begin(), script.differences.end(),
                                                 [&](const ExpectedDifference& d) { return d.step == i + 1; });
            if (difference == script.differences.end()) {
                EXPECT_EQ(actual[i], expected[i]) << "step " << i + 1;
            } else {
                // Both sides of an expected difference are checked. If the media came to agree on
                // such a step, the test would fail until the entry is removed from the table.
                EXPECT_EQ(expected[i], difference->onDisk) << "step " << i + 1;
                EXPECT_EQ(actual[i], difference->inMemory) << "step " << i + 1;
            }
        }

        const std::map<std::string, std::string> diskFiles = onDisk.Files();
        const std::map<std::string, std::string> memoryFiles = inMemory.Files();
        // Equal counts, together with every disk name being found in memory below, prove that both
        // media hold the same set of names.
        ASSERT_EQ(memoryFiles.size(), diskFiles.size());
        for (const auto& [name, bytes] : diskFiles) {
            SCOPED_TRACE(name);
            // Stops before at(), which throws for a missing name.
            ASSERT_TRUE(memoryFiles.count(name));
            EXPECT_EQ(Fingerprint(memoryFiles.at(name)), Fingerprint(bytes));
            // Equal fingerprints do not prove equal bytes, so the contents are compared too, with
            // EXPECT_TRUE, which prints no data when it fails.
            EXPECT_TRUE(memoryFiles.at(name) == bytes);
        }
    }
}

}  // namespace
