// The track-at-once writer on the emulated drive: the writer with its steps reachable, a
// sink that keeps what it hears, the book every test writes, and the judges of its images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/disc/CNormalCDWrite.h"
#include "lib/disc/CdfsLayout.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "lib/disc/tests/IsoListing.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/scsi/tests/MmcCommands.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace kelm::disc::testing::writer {

namespace disc = kelm::disc;
using disc::testing::Cp932;
using disc::testing::Listed;
using disc::testing::Listing;
using disc::testing::Pattern;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

/// The writer with its image step and drive record reachable, as its writing thread has them.
class WriterProbe : public CNormalCDWrite {
public:
    using CNormalCDWrite::CalcuRemLBACnt;
    using CNormalCDWrite::DriveRecord;
    using CNormalCDWrite::FileList;
    using CNormalCDWrite::MakeTrackImage;
    using CNormalCDWrite::PrepareTrackFiles;
    using CNormalCDWrite::ReportStatus;
    int Cancelled() const { return m_bCancel; }
};

/// Keeps every call; `onStatus` may act on a status (it runs on the writer's threads, the
/// fill and send threads at once). Read the fields once the write has ended (WaitForEnd),
/// or where the test made the calls itself.
class RecordingSink : public INormalCDWrite {
public:
    void OnWriteComplete() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++completed;
        m_ended.notify_all();
    }
    void OnWriteStatus(int phase, int done, int total, int) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            statuses.push_back({phase, done, total});
        }
        if (onStatus) onStatus(phase, done, total);
    }
    void OnSendErrorEvent(int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        errors.push_back(code);
        m_ended.notify_all();
    }
    /// Waits until the write ended (complete or failed); false after a minute.
    bool WaitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_ended.wait_for(lock, std::chrono::minutes(1), [this] { return completed + errors.size() > 0; });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        statuses.clear();
        errors.clear();
        completed = 0;
    }

    struct Status {
        int phase, done, total;
        bool operator==(const Status&) const = default;
    };
    std::vector<Status> statuses;
    std::vector<int> errors;
    int completed = 0;
    std::function<void(int, int, int)> onStatus;

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
};

/// A book as the writing dialog lists it: "discinfo.html" first, then the book's files
/// (UTF-8 paths below the root, their bytes).
/// Files of a book: UTF-8 paths below the root, their bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

inline const Files& Book()
{
    static const Files book = {
        {"discinfo.html", Pattern(1500, 1)},        {"表紙.html", Pattern(3000, 2)},
        {"Book/ncc.html", Pattern(5000, 3)},        {"Book/empty.txt", ""},
        {"Book/one.bin", "x"},                      {"Book/block.bin", Pattern(2048, 4)},
        {"Book/Sub/deep.mp3", Pattern(70000, 5)},   {"ソ/b.MP3", Pattern(5, 6)},
        {"Book/Sub/Inner/page.smil", Pattern(10, 7)},
    };
    return book;
}

inline NCWRITEINFO Request(int onTheFly)
{
    NCWRITEINFO info{};
    info.nOnTheFly = onTheFly;
    std::snprintf(info.szVolumeId, sizeof info.szVolumeId, "ISO9660");
    return info;
}

class NormalCDWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_temp);
        m_writer = std::make_unique<WriterProbe>();
    }
    void TearDown() override
    {
        m_writer.reset();
        m_drive.reset();
        EXPECT_TRUE(TemporaryEntries().empty()) << "left behind: " << TemporaryEntries();
    }

    std::string TemporaryEntries() const
    {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(m_temp)) names += entry.path().filename().string() + " ";
        return names;
    }
    void Insert(const std::string& folder, kelm::platform::EmulatedIdentity identity = {})
    {
        if (m_writer->IsOpenInterface()) m_writer->CloseInterface();
        m_drive.reset();
        m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', folder, identity);
    }
    /// The interface opened and the drive connected; then OpenWriteDisc's result and *out.
    int OpenDisc(int* out, int mode = 1, int openFlag = 0)
    {
        if (!m_writer->IsOpenInterface()) {
            EXPECT_EQ(m_writer->OpenInterface(nullptr, &m_sink), 1);
            EXPECT_EQ(m_writer->ConnectDrive("E:"), 1);
        }
        return m_writer->OpenWriteDisc("E:", mode, openFlag, out);
    }
    /// The book's sources below the work folder (in `name`), made once.
    std::string Tree(const Files& files = Book(), const std::string& name = "tree")
    {
        const std::string tree = m_work.File(name);
        if (std::filesystem::exists(tree)) return tree;
        for (const auto& [path, bytes] : files) {
            std::filesystem::create_directories(std::filesystem::path(tree + "/" + path).parent_path());
            kelm::testing::WriteFileBytes(tree + "/" + path, bytes);
        }
        return tree;
    }
    /// Every file of the book named to the writer, in order.
    void AddBook(const Files& files = Book(), const std::string& name = "tree")
    {
        const std::string tree = Tree(files, name);
        for (const auto& [path, bytes] : files) {
            int out = 99;
            ASSERT_EQ(m_writer->SetWriteFile(Cp932((tree + "/" + path).c_str()).c_str(), Cp932(("/" + path).c_str()).c_str(),
                                             nullptr, 0, &out),
                      1)
                << path << " " << out;
        }
    }
    /// The track as the feed sends it: each list entry in whole blocks, in order.
    std::string FedTrack()
    {
        std::string track;
        CStringListFile& list = m_writer->FileList();
        for (int i = 1; i <= list.GetCount(); ++i) {
            const char* path = list.GetAt(i);
            EXPECT_NE(path, nullptr) << i;
            if (path == nullptr) break;
            std::string bytes = kelm::testing::ReadFileBytes(kelm::platform::Cp932ToUtf8(path));
            bytes.resize(size_t{disc::FileBlocks(bytes.size())} * disc::kCdfsBlockLength, '\0');
            track += bytes;
        }
        return track;
    }
    /// The image of a blank disc holding the book, as this writer makes it.
    std::string OurImage()
    {
        Insert(m_work.File("ours-blank"));
        int out = 0;
        EXPECT_EQ(OpenDisc(&out), 1) << out;
        AddBook();
        EXPECT_EQ(m_writer->PrepareTrackFiles(Request(1)), 1);
        EXPECT_EQ(m_writer->MakeTrackImage(), 1);
        const std::string image = m_work.File("ours.iso");
        kelm::testing::WriteFileBytes(image, FedTrack());
        m_writer->CloseInterface();
        return image;
    }
    std::string Imported(const std::string& iso, bool appendable)
    {
        const std::string folder = m_work.File("imported" + std::to_string(m_imports++));
        EXPECT_EQ(kelm::platform::ImportIso(folder, iso, appendable), "");
        return folder;
    }
    static std::string Run(const std::string& arguments)
    {
        const kelm::testing::CommandResult result = RunCommand(disc::testing::Tools() + arguments + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << arguments << "\n" << result.output;
        return result.output;
    }

    kelm::disc::testing::IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    disc::testing::SwitchScope m_scope{disc::testing::Ini(0)};
    std::string m_temp = m_work.File("tmp");
    kelm::testing::ScopedEnvironment m_tmpdir{"TMPDIR", m_temp.c_str()};
    RecordingSink m_sink;
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_drive;
    std::unique_ptr<WriterProbe> m_writer;
    int m_imports = 0;
};

class NormalCDWriteImageTest : public NormalCDWriteTest {
protected:
    void SetUp() override
    {
        for (const char* tool : {"isoinfo", "isovfy", "xorriso", "7z"})
            ASSERT_TRUE(kelm::testing::HaveProgram(tool)) << tool << " judges the image (scripts/packages.txt)";
        NormalCDWriteTest::SetUp();
    }

    /// Judges an image of the book at 0 with every tool.
    void Judge(const std::string& image)
    {
        const std::string quoted = ShellQuote(image);
        const std::string descriptors = Run("isoinfo -d -i " + quoted);
        for (const char* line : {"Volume id: ISO9660\n", "Logical block size is: 2048\n", "Joliet with UCS level 3 found"})
            EXPECT_NE(descriptors.find(line), std::string::npos) << line << descriptors;

        // Where each file lies: one after the other from A + 18 + J, in the order named.
        Listing expected;
        DWORD address = 19;
        for (const auto& [path, bytes] : Book()) {
            expected["/" + path] = Listed{false, DWORD(bytes.size()), address, ""};
            address += disc::FileBlocks(bytes.size());
            for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                expected["/" + path.substr(0, slash)] = Listed{true, disc::kCdfsBlockLength, 0, ""};
        }
        const auto all = [](const std::string&, const Listed&) { return true; };
        const auto same = [](const std::string& path) { return path; };
        Listing isoinfo;
        for (auto [path, entry] : disc::testing::IsoinfoListing(Run("isoinfo -J -l -i " + quoted))) {
            if (entry.directory) entry.address = 0;
            isoinfo[path] = entry;
        }
        EXPECT_EQ(disc::testing::Describe(isoinfo),
                  disc::testing::Describe(disc::testing::As(expected, true, true, false, disc::testing::AsIsoinfoPrints, all)));
        const std::string isovfy = Run("isovfy " + quoted);
        EXPECT_EQ(isovfy.find("*****"), std::string::npos) << isovfy;
        const std::string find = "xorriso -indev " + quoted + " -find / -exec ";
        Listing xorrisoExpected = disc::testing::As(expected, true, true, false, same, all);
        for (auto& [name, entry] : xorrisoExpected)
            if (entry.directory) entry = Listed{true, 0, 0, ""};
        EXPECT_EQ(disc::testing::Describe(disc::testing::XorrisoListing(Run(find + "lsdl --"), Run(find + "report_lba --"))),
                  disc::testing::Describe(xorrisoExpected));
        const std::string media = Run("xorriso -indev " + quoted + " -check_media --");
        EXPECT_EQ(media.find("unreadable"), std::string::npos) << media;
        EXPECT_NE(media.find("+ good"), std::string::npos) << media;

        kelm::testing::TempDir out;
        Run("cd " + ShellQuote(out.Path()) + " && 7z x -y " + quoted);
        Run("xorriso -osirrox on -indev " + quoted + " -extract / " + ShellQuote(out.File("xorriso")));
        for (const auto& [path, bytes] : Book()) {
            EXPECT_TRUE(kelm::testing::ReadFileBytes(out.File(path)) == bytes) << "7z: " << path;
            EXPECT_TRUE(kelm::testing::ReadFileBytes(out.File("xorriso/" + path)) == bytes) << "xorriso: " << path;
        }
    }
};

}  // namespace kelm::disc::testing::writer
