// Audio CD images for tests: a cue/bin image written from the tracks' bytes, and the track
// list cd-info (libcdio-utils) reports for an image, the outside judge of our listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::testing {

/// Bytes of one CD frame (sector).
inline constexpr uint32_t kCdFrameBytes = 2352;

struct CueTrack {
    std::string bytes;  ///< whole 2,352-byte frames: 16-bit stereo PCM for audio
    bool audio = true;   ///< false: a data track (MODE1/2352)
    bool mode2 = false;  ///< a data track of mode 2 sectors (MODE2/2352) instead
};

/// Writes `name`.bin (the tracks' bytes one after another) and `name`.cue in folder;
/// returns the cue file's path.
std::string WriteCueBinImage(const std::string& folder, const std::vector<CueTrack>& tracks,
                             const std::string& name = "disc");

struct CdInfoTrack {
    unsigned number = 0;
    bool audio = false;
    uint32_t frames = 0;  ///< from the next track's LSN (the lead-out's for the last)
};

/// The track list cd-info prints for a cue image. Empty when cd-info is missing, fails or
/// prints no track list; *why then says what happened.
std::vector<CdInfoTrack> CdInfoTracks(const std::string& cuePath, std::string* why);

/// `frames` CD frames of 16-bit stereo samples, a different pattern for each seed and
/// each position, so that a byte read from the wrong place shows.
std::string CdAudioBytes(uint32_t frames, unsigned seed);

}  // namespace kelm::testing
