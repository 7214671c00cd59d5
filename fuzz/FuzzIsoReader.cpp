// The ISO 9660/Joliet reader of the CD file API over any image: the input is imported as a
// closed disc into the emulated drive, opened, every folder searched and every file read.
// Rules: a walk ends (a folder lists no more entries than its image could hold records,
// and no folder is met deeper than the image could nest); a file reads no more than the
// size its entry gives; what opens closes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lib/disc/CCDFile.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/WinFile.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/ScopedEmulatedDrive.h"

namespace {

constexpr size_t kMostEntries = 4096;  // over all folders: a bound on the work, not a rule
constexpr int kDeepest = 64;
constexpr size_t kRecordBytes = 34;  // the smallest directory record

/// The drive directory and the interface switch for the whole run.
struct Environment {
    kelm::disc::testing::IsolatedDrives drives;
    kelm::disc::testing::SwitchScope scope{kelm::disc::testing::Ini(0)};
    std::string folder = kelm::fuzz::WorkDir() + "/disc";
    std::string work = kelm::fuzz::WorkDir() + "/work";
};

class Walker {
public:
    Walker(CCDFile& cd, DRIVEFRM* record, size_t imageBytes) : m_cd(cd), m_record(record), m_imageBytes(imageBytes) {}

    void Folder(const std::string& path, int depth)
    {
        kelm::fuzz::Rule(depth <= kDeepest && size_t(depth) * kRecordBytes <= m_imageBytes + kRecordBytes,
                         "a walk ends: no folder deeper than the image can nest", path);
        CDFILEINFO info{};
        int error = 0;
        CDFILELISTFRM* search = m_cd.FindFirstCDFile(m_record, (path + "/*.*").c_str(), &info, 1, &error);
        if (search == nullptr) return;
        size_t listed = 0;
        std::vector<std::string> folders;
        for (int more = 1; more != 0 && m_entries < kMostEntries; more = m_cd.FindNextCDFile(m_record, search, &info)) {
            ++listed;
            ++m_entries;
            kelm::fuzz::Rule(listed * kRecordBytes <= m_imageBytes + 2 * kRecordBytes,
                             "a walk ends: no more entries than the image holds records", path);
            const std::string name = info.szName;
            if (name.empty() || name == "\x01") continue;
            if (info.nDirectory != 0)
                folders.push_back(path + "/" + name);
            else
                File(path + "/" + name, info.dwSize);
        }
        kelm::fuzz::Rule(m_cd.FindCDClose(m_record, search) == 1, "what opens closes", path);
        for (const std::string& below : folders)
            if (m_entries < kMostEntries) Folder(below, depth + 1);
    }

private:
    void File(const std::string& path, DWORD size)
    {
        int error = 0;
        CDFILEFRM* file = m_cd.CreateCDFile(m_record, path.c_str(), GENERIC_READ, OPEN_EXISTING, 0, &error);
        if (file == nullptr) return;
        std::vector<char> piece(65536);
        uint64_t total = 0;
        DWORD read = 0;
        while (total < (uint64_t{1} << 20) && m_cd.ReadCDFile(m_record, file, piece.data(), DWORD(piece.size()), &read) != 0 &&
               read != 0)
            total += read;
        kelm::fuzz::Rule(total <= size, "a file reads no more than its size",
                         path + ": " + std::to_string(total) + " of " + std::to_string(size));
        kelm::fuzz::Rule(m_cd.CloseCDFile(m_record, file, 0, 0) == 1, "what opens closes", path);
    }

    CCDFile& m_cd;
    DRIVEFRM* m_record;
    size_t m_imageBytes;
    size_t m_entries = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment environment;
    std::filesystem::create_directories(environment.work);
    const std::string iso = kelm::fuzz::WriteInput("image.iso", data, size);
    if (!kelm::platform::ImportIso(environment.folder, iso, false).empty()) return 0;
    kelm::testing::ScopedEmulatedDrive drive('E', environment.folder);
    CCDFile cd(environment.work.c_str(), 2097152);
    int error = 0;
    DRIVEFRM* record = cd.OpenDrive(nullptr, 1, &error, nullptr, 0, 0);
    if (record == nullptr) return 0;
    if (cd.OpenDrive("E:", 1, &error, record, 0, 0) != nullptr) Walker(cd, record, size).Folder("", 0);
    (void)cd.CloseDrive(record, 0, 0, nullptr);
    return 0;
}
