// The CD audio track source: a folder of stand-in files, and cue/bin images made here and
// read through libcdio, whose track list must agree with what cd-info reports.
#include "platform/CdAudio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/WinFile.h"
#include "platform/testing/CdImage.h"
#include "platform/testing/TestSupport.h"

using kelm::platform::CdAudioTrackFile;
using kelm::platform::kCdAudioFrameBytes;
using kelm::testing::CdAudioBytes;
using kelm::testing::CueTrack;
using kelm::testing::TempDir;
using kelm::testing::WriteCueBinImage;
using kelm::testing::WriteFileBytes;

namespace {

// Makes one audio track per entry, so {75, 130, 40} gives three tracks of 75, 130 and 40 frames.
// The entry's index goes to CdAudioBytes as its second argument, so no two tracks of one image are
// made from the same pair of arguments.
std::vector<CueTrack> AudioTracks(const std::vector<uint32_t>& frames)
{
    std::vector<CueTrack> tracks;
    for (size_t i = 0; i < frames.size(); ++i) tracks.push_back({CdAudioBytes(frames[i], unsigned(i)), true});
    return tracks;
}

std::vector<CdAudioTrackFile> List(const std::string& source, DWORD expected = ERROR_SUCCESS)
{
    // The list starts with an entry that belongs to no source, so a listing that appends to what
    // it is given, or leaves it alone on failure, shows up in the caller's checks.
    std::vector<CdAudioTrackFile> tracks{{"stale", 1}};
    EXPECT_EQ(kelm::platform::ListCdAudioTracks(source.c_str(), tracks), expected);
    return tracks;
}

// Our listing of an image against cd-info's: the same audio tracks, numbers and frames.
void ExpectAgreesWithCdInfo(const std::string& cuePath, const std::vector<CdAudioTrackFile>& listed)
{
    std::string why;
    const auto reported = kelm::testing::CdInfoTracks(cuePath, &why);
    // The skip returns from this helper only: the calling test goes on with its next statement. An
    // empty report counts as having nothing to compare with, and `why` says what was reported.
    if (reported.empty()) GTEST_SKIP() << why;
    std::vector<CdAudioTrackFile> expected;
    for (const auto& track : reported) {
        // Data tracks are dropped from the expectation but keep their place in the disc's
        // numbering, so a disc with a data track first is expected to start at Track02.cda.
        if (!track.audio) continue;
        char name[32];
        std::snprintf(name, sizeof name, "Track%02u.cda", track.number);
        // The frame count is widened before the multiplication, so the product is formed in 64
        // bits.
        expected.push_back({name, uint64_t(track.frames) * kCdAudioFrameBytes});
    }
    // Both lists are indexed together below, so a difference in length has to end the helper here.
    ASSERT_EQ(listed.size(), expected.size()) << why;
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(listed[i].name, expected[i].name);
        EXPECT_EQ(listed[i].sizeBytes, expected[i].sizeBytes);
    }
}

// Reads from the handle's current position until a read fails or gives no bytes. The two endings
// look the same to the caller, so a read error shows only as a result shorter than expected.
std::string ReadAll(HANDLE track, DWORD piece)
{
    std::string bytes;
    std::string buffer(piece, '\0');
    DWORD got = 0;
    while (kelm::platform::ReadCdAudioTrack(track, buffer.data(), piece, &got) && got > 0) bytes.append(buffer, 0, got);
    return bytes;
}

TEST(CdAudioTest, AFolderListsItsCdaFilesWithTheirSizes)
{
    TempDir dir;
    WriteFileBytes(dir.File("Track02.cda"), std::string(2 * kCdAudioFrameBytes, 'b'));
    // Another case of name and extension must still be listed, while the next two files fail on
    // their extension and the directory fails although its name fits.
    WriteFileBytes(dir.File("track01.CDA"), std::string(kCdAudioFrameBytes, 'a'));
    WriteFileBytes(dir.File("Track03.cda.part"), "x");
    WriteFileBytes(dir.File("notes.txt"), "x");
    std::filesystem::create_directory(dir.File("Track04.cda"));
    const auto tracks = List(dir.Path());
    ASSERT_EQ(tracks.size(), 2u);
    // "T" (0x54) sorts before "t" (0x74), so Track02 comes ahead of track01; an order that ignored
    // case would turn them round.
    EXPECT_EQ(tracks[0].name, "Track02.cda");  // name order: upper case first
    EXPECT_EQ(tracks[0].sizeBytes, 2u * kCdAudioFrameBytes);
    EXPECT_EQ(tracks[1].name, "track01.CDA");
    EXPECT_EQ(tracks[1].sizeBytes, kCdAudioFrameBytes);
}

TEST(CdAudioTest, AnImageListsItsAudioTracksAsCdInfoDoes)
{
    struct Case {
        const char* name;
        std::vector<CueTrack> tracks;
        std::vector<CdAudioTrackFile> expected;
    };
    // In the second case this track takes number 1, so the audio tracks after it are listed as
    // Track02 and Track03.
    CueTrack data{std::string(400 * kCdAudioFrameBytes, '\0'), false};
    // Expected sizes are frames times 2352 bytes: 451 frames make 1,060,752.
    const Case cases[] = {
        {"three audio tracks", AudioTracks({300, 451, 170}),
         {{"Track01.cda", 300 * 2352}, {"Track02.cda", 451 * 2352}, {"Track03.cda", 170 * 2352}}},
        {"a data track first", {data, {CdAudioBytes(225, 1)}, {CdAudioBytes(76, 2)}},
         {{"Track02.cda", 225 * 2352}, {"Track03.cda", 76 * 2352}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, because neither image is given a name that would keep
        // it apart from the other.
        TempDir dir;
        const std::string cue = WriteCueBinImage(dir.Path(), c.tracks);
        const auto tracks = List(cue);
        ASSERT_EQ(tracks.size(), c.expected.size());
        for (size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_EQ(tracks[i].name, c.expected[i].name);
            EXPECT_EQ(tracks[i].sizeBytes, c.expected[i].sizeBytes);
        }
        ExpectAgreesWithCdInfo(cue, tracks);
    }
}

TEST(CdAudioTest, SourcesWithoutAudioTracksSayWhy)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File("empty"));
    WriteFileBytes(dir.File("notes.txt"), "not a disc\n");
    // The image is named "data" and holds a single non-audio track: a readable disc that still has
    // nothing to list.
    const std::string dataOnly = WriteCueBinImage(dir.Path(), {{std::string(300 * kCdAudioFrameBytes, '\0'), false}}, "data");
    struct Case {
        std::string source;
        DWORD error;
    };
    // A source that can be opened but has no audio track gives ERROR_FILE_NOT_FOUND, whether
    // folder or image. A missing or empty path gives ERROR_PATH_NOT_FOUND, and a file that is no
    // image gives ERROR_BAD_FORMAT.
    const Case cases[] = {{dir.File("missing"), ERROR_PATH_NOT_FOUND},
                          {"", ERROR_PATH_NOT_FOUND},
                          {dir.File("empty"), ERROR_FILE_NOT_FOUND},
                          {dir.File("notes.txt"), ERROR_BAD_FORMAT},
                          {dataOnly, ERROR_FILE_NOT_FOUND},
                          {dir.File("disc\x80.cue"), ERROR_INVALID_NAME}};  // 0x80 is no CP932 character
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // List checks the error code and hands in a stale entry, so an empty result also proves
        // that the list is cleared on failure.
        EXPECT_TRUE(List(c.source, c.error).empty());
    }
}

TEST(CdAudioTest, ATrackOfAnImageReadsItsOwnBytesFromAnyPosition)
{
    TempDir dir;
    // The track under test is the middle one, so a read that starts too early or runs on too long
    // would pick up a neighbour's bytes.
    const auto tracks = AudioTracks({75, 130, 40});
    const std::string cue = WriteCueBinImage(dir.Path(), tracks);
    const std::string path = cue + "/Track02.cda";
    ASSERT_TRUE(kelm::platform::IsCdDiscTrackPath(path.c_str()));
    kelm::platform::FileHandle track(kelm::platform::OpenCdAudioTrack(path.c_str()));
    ASSERT_TRUE(track) << GetLastError();
    EXPECT_TRUE(kelm::platform::IsCdAudioTrackHandle(track.Get()));
    uint64_t size = 0;
    ASSERT_TRUE(kelm::platform::GetCdAudioTrackSize(track.Get(), &size));
    EXPECT_EQ(size, 130u * kCdAudioFrameBytes);

    // Pieces that cross frame boundaries, and pieces larger than one read of the disc.
    for (DWORD piece : {1000u, 2352u, 100000u}) {
        SCOPED_TRACE(piece);
        // The pass before left the position at the end of the track, so each piece size needs a
        // move back to the start.
        ASSERT_TRUE(kelm::platform::SetCdAudioTrackPointer(track.Get(), 0));
        // 130 frames are 305,760 bytes: pieces of 100000 take three full reads and one of 5760.
        // Comparing inside EXPECT_TRUE keeps that much binary data out of a failure message.
        EXPECT_TRUE(ReadAll(track.Get(), piece) == tracks[1].bytes);
    }
    // Byte 144,706 of the track, 1234 bytes into frame 61, so the first read has to begin inside a
    // frame.
    const uint64_t middle = 61 * kCdAudioFrameBytes + 1234;
    ASSERT_TRUE(kelm::platform::SetCdAudioTrackPointer(track.Get(), middle));
    EXPECT_TRUE(ReadAll(track.Get(), 3000) == tracks[1].bytes.substr(middle));
    // A move past the end is held at the end, where a read gives nothing.
    ASSERT_TRUE(kelm::platform::SetCdAudioTrackPointer(track.Get(), size + 5000));
    char byte = 0;
    // Preset to a value other than 0, so the check below passes only if the call itself writes the
    // count. The end of the track is a successful read of 0 bytes.
    DWORD got = 7;
    EXPECT_TRUE(kelm::platform::ReadCdAudioTrack(track.Get(), &byte, 1, &got));
    EXPECT_EQ(got, 0u);

    // A closed handle, and a file's handle, are not tracks.
    const HANDLE closed = track.Get();
    // The raw value was copied first because Reset gives the handle up; the copy must then be
    // refused.
    track.Reset();
    EXPECT_FALSE(kelm::platform::ReadCdAudioTrack(closed, &byte, 1, &got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    kelm::platform::FileHandle file(CreateFileA(cue.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_FALSE(kelm::platform::IsCdAudioTrackHandle(file.Get()));
    EXPECT_FALSE(kelm::platform::SetCdAudioTrackPointer(file.Get(), 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CdAudioTest, TrackPathsThatNameNoTrackOfADiscAreRefused)
{
    TempDir dir;
    const std::string cue = WriteCueBinImage(dir.Path(), AudioTracks({75, 75}));
    WriteFileBytes(dir.File("Track01.cda"), std::string(kCdAudioFrameBytes, 'a'));
    struct Case {
        std::string path;
        // True when the path leads into a disc image, even if no such track is there: Track03 of a
        // two-track disc, or disc.wav, is still a disc path and fails only on opening.
        bool discTrack;
        DWORD error;  // of OpenCdAudioTrack
    };
    const Case cases[] = {
        {cue + "/Track03.cda", true, ERROR_FILE_NOT_FOUND},
        {cue + "/Track00.cda", true, ERROR_FILE_NOT_FOUND},
        {cue + "/disc.wav", true, ERROR_FILE_NOT_FOUND},
        {dir.File("Track01.cda"), false, ERROR_DIRECTORY},  // a stand-in file: the file calls read it
        {dir.File("gone/Track01.cda"), false, ERROR_PATH_NOT_FOUND},
        {"Track01.cda", false, ERROR_PATH_NOT_FOUND},
        {dir.File("disc\x80.cue/Track01.cda"), false, ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kelm::platform::IsCdDiscTrackPath(c.path.c_str()), c.discTrack);
        EXPECT_EQ(kelm::platform::OpenCdAudioTrack(c.path.c_str()), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Any case of the name, and "\" as the separator.
    std::string lower = cue + "\\TRACK2.CDA";
    // The number is also accepted without its leading zero: TRACK2 opens the second track.
    kelm::platform::FileHandle track(kelm::platform::OpenCdAudioTrack(lower.c_str()));
    EXPECT_TRUE(track);
}

TEST(CdAudioTest, AnUnreadableFrameIsAReadFaultThatKeepsThePosition)
{
    TempDir dir;
    const auto tracks = AudioTracks({75, 75});
    const std::string cue = WriteCueBinImage(dir.Path(), tracks);
    kelm::platform::FileHandle track(kelm::platform::OpenCdAudioTrack((cue + "/Track02.cda").c_str()));
    ASSERT_TRUE(track);
    // The image loses its last frames after the disc was opened, as a scratch would.
    std::filesystem::resize_file(dir.File("disc.bin"), 140 * kCdAudioFrameBytes);
    std::string buffer(kCdAudioFrameBytes, '\0');
    DWORD got = 0;
    // The cut leaves 140 frames: 75 of track 1 and the first 65 of track 2. Frame 70 of track 2 is
    // therefore gone, while frame 60, read further down, is still there.
    ASSERT_TRUE(kelm::platform::SetCdAudioTrackPointer(track.Get(), 70 * kCdAudioFrameBytes));
    EXPECT_FALSE(kelm::platform::ReadCdAudioTrack(track.Get(), buffer.data(), kCdAudioFrameBytes, &got));
    EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
    EXPECT_EQ(got, 0u);
    // The frames still there read as before, from the same position after a move back.
    ASSERT_TRUE(kelm::platform::SetCdAudioTrackPointer(track.Get(), 60 * kCdAudioFrameBytes));
    ASSERT_TRUE(kelm::platform::ReadCdAudioTrack(track.Get(), buffer.data(), kCdAudioFrameBytes, &got));
    EXPECT_EQ(got, kCdAudioFrameBytes);
    EXPECT_TRUE(buffer == tracks[1].bytes.substr(60 * kCdAudioFrameBytes, kCdAudioFrameBytes));
}

}  // namespace
