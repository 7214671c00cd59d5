// The disc of the emulated MMC drive, kept in an image folder so that the ISO tools can
// judge what was written and a disc survives the program:
//   disc.img    2,048 user bytes of every data block at LBA x 2,048 (sparse where nothing
//               was recorded), the form ISO tools read;
//   disc.state  a small versioned text file: medium, disc type, capacity, sessions and
//               tracks (kept whole by a write to a work file and a rename);
//   trackNN.cda the 2,352-byte sectors of an audio track, trackNN.m2 the 2,336-byte
//               sectors (sub-header, data, EDC/ECC) of a mode-2 track.
//
// Design notes:
// (1) Layout of a recordable disc as the drive reports it: tracks in order, each in a
//     session; while the disc is not complete, the next track (the "invisible" one)
//     starts at NextTrackStart(), blank to the capacity (the last possible lead-out).
//     A track that is open (being written) has its next writable address instead.
// (2) A block is readable when it lies in the written part of a track; every other block
//     (run-out, gaps between sessions, the blank rest) is unrecorded.
// (3) A disc.state that cannot be read whole is refused with a trace: the drive then
//     holds no medium rather than a guessed disc. Not thread-safe: the drive's lock guards it.
// (4) A WRITE reaches disc.img at once and appends its track's line to disc.state (Note),
//     a later line of a track standing for the earlier ones; SYNCHRONIZE CACHE, a close or a
//     blank writes the state whole again (Save, by a rename). So a killed program never
//     costs what the drive recorded. The files are left to the system's cache, never forced
//     to the disk: the emulator does not model a power cut.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::platform {

enum class DiscType { CdR, CdRw, CdRom };
enum class TrackKind { Mode1, Mode2Form1, Mode2Form2, Audio };

/// The capacity of an 80-minute disc: the last possible lead-out at 79:59:74.
inline constexpr DWORD kDefaultDiscCapacity = 359849;
/// Blocks between a closed session's end and the next track: lead-out, lead-in, pre-gap.
inline constexpr DWORD kFirstSessionGap = 11400;
inline constexpr DWORD kLaterSessionGap = 6900;

struct DiscTrack {
    int number = 1;
    int session = 1;
    DWORD start = 0;
    DWORD size = 0;     ///< blocks the track takes on the disc (run-out included)
    DWORD written = 0;  ///< readable blocks from start (design note 2)
    TrackKind kind = TrackKind::Mode1;
    bool closed = true;
    bool damaged = false;
    bool packet = false;
    DWORD nextWritable = 0;  ///< of an open track
};

class EmulatedDisc {
public:
    /// The disc of an image folder (a Linux path). Nothing is read yet.
    explicit EmulatedDisc(std::string folder);

    /// Reads disc.state; a missing one gives a blank disc of `typeIfNew` and
    /// `capacityIfNew` (saved at once). False when the state is damaged (design note 3).
    bool Load(DiscType typeIfNew, DWORD capacityIfNew);
    /// Writes disc.state whole (a work file renamed over it); false (traced) when it cannot.
    bool Save() const;
    /// Appends the last track's line (after a line opening its session when newSession) to
    /// disc.state, without waiting for the disk (design note 4); false (traced) when it
    /// cannot.
    bool Note(bool newSession) const;

    const std::string& Folder() const { return m_folder; }
    std::string FilePath(const std::string& name) const { return m_folder + "/" + name; }
    /// The file holding the raw sectors of an audio or mode-2 track.
    std::string TrackFilePath(const DiscTrack& track) const;

    bool mediumPresent = true;
    DiscType type = DiscType::CdR;
    DWORD capacity = kDefaultDiscCapacity;
    bool complete = false;            ///< no further session may be written
    DWORD nextTrackStart = 0;         ///< where the invisible track starts (design note 1)
    std::vector<bool> sessionClosed;  ///< per session, 1-based number - 1
    std::vector<DiscTrack> tracks;

    bool Blank() const { return tracks.empty(); }
    int SessionCount() const { return static_cast<int>(sessionClosed.size()); }
    /// The track holding `lba` (written part or not), or null.
    const DiscTrack* TrackAt(DWORD lba) const;
    /// The last track when it is open, else null.
    DiscTrack* OpenTrack();
    /// The number of complete sessions (all before an open or empty last one).
    int ClosedSessionCount() const;

    /// Reads `count` blocks of user data (2,048 bytes; 2,324 for mode-2 form-2 sectors,
    /// 2,352 for audio) from `lba`, all of one track. False when a block is unrecorded.
    bool ReadUserData(DWORD lba, DWORD count, BYTE* out) const;
    /// Reads the 2,336 bytes (sub-header, data, EDC/ECC) of mode-2 sectors.
    bool ReadMode2Sectors(DWORD lba, DWORD count, BYTE* out) const;
    /// Bytes of user data per block of a track.
    static DWORD UserBytes(TrackKind kind);

private:
    bool ParseState(const std::string& text);
    std::string StateText() const;

    std::string m_folder;
};

/// Makes the image folder hold `isoPath` as one closed session with one mode-1 track at 0:
/// the disc complete, or appendable with the next track 11,400 blocks after the session.
/// Empty on success, else why not.
std::string ImportIso(const std::string& folder, const std::string& isoPath, bool appendable,
                      DiscType type = DiscType::CdR);
/// Makes the image folder hold a cue/bin image (AUDIO, MODE1/2352, MODE2/2352 tracks of
/// one BINARY file, each from its INDEX 01) as a complete pressed disc. Empty on success.
std::string ImportCueBin(const std::string& folder, const std::string& cuePath);

}  // namespace kelm::platform
