/*
 * Builds cue/bin disc images for tests and asks the cd-info program for a second reading of such
 * an image. WriteCueBinImage joins the tracks into one .bin and derives each index time from the
 * bytes gathered so far. CdInfoTracks runs the tool on the cue file and turns start positions in
 * its printed table into track lengths. CdAudioBytes supplies repeatable noise to fill tracks
 * with.
 */
#include "platform/testing/CdImage.h"

#include <cstdio>
#include <sstream>

#include "platform/testing/TestSupport.h"

namespace kelm::testing {

namespace {

// There are 75 frames to a second: frame 4,575 is 1 minute, 61 % 60 = 1 second and 0 frames,
// "01:01:00".
std::string Msf(uint64_t frame)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(frame / (75 * 60)), unsigned(frame / 75 % 60),
                  unsigned(frame % 75));
    return text;
}

}  // namespace

std::string WriteCueBinImage(const std::string& folder, const std::vector<CueTrack>& tracks, const std::string& name)
{
    std::string bin;
    std::ostringstream cue;
    cue << "FILE \"" << name << ".bin\" BINARY\n";
    for (size_t i = 0; i < tracks.size(); ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%02u", unsigned(i + 1));
        cue << "  TRACK " << number << (tracks[i].audio ? " AUDIO\n" : tracks[i].mode2 ? " MODE2/2352\n" : " MODE1/2352\n");
        // Taken before the track is appended, so the size so far is where it starts: after a first
        // track of 300 frames this gives 00:04:00. Tracks must be whole frames, as the division
        // drops a remainder.
        cue << "    INDEX 01 " << Msf(bin.size() / kCdFrameBytes) << "\n";
        bin += tracks[i].bytes;
    }
    WriteFileBytes(folder + "/" + name + ".bin", bin);
    const std::string cuePath = folder + "/" + name + ".cue";
    WriteFileBytes(cuePath, cue.str());
    return cuePath;
}

std::vector<CdInfoTrack> CdInfoTracks(const std::string& cuePath, std::string* why)
{
    std::vector<CdInfoTrack> tracks;
    if (!HaveProgram("cd-info")) {
        *why = "cd-info is not installed (libcdio-utils)";
        return tracks;
    }
    const CommandResult run =
        RunCommand("cd-info --no-header --no-cddb --no-device-info --no-analyze --cue-file " + ShellQuote(cuePath));
    *why = "cd-info said:\n" + run.output;
    if (run.exitCode != 0) return {};
    // "  #: MSF       LSN    Type   ..." then one line per track, "170: ... leadout" last.
    std::istringstream lines(run.output);
    std::string line;
    bool inList = false;
    std::vector<uint32_t> lsns;
    while (std::getline(lines, line)) {
        if (line.find("#: MSF") != std::string::npos) {
            inList = true;
            continue;
        }
        if (!inList) continue;
        unsigned number = 0;
        char msf[16];
        unsigned lsn = 0;
        char type[16];
        if (std::sscanf(line.c_str(), " %u: %15s %u %15s", &number, msf, &lsn, type) != 4) break;
        lsns.push_back(lsn);
        if (number == 170) break;  // the lead-out
        tracks.push_back({number, std::string(type) == "audio", 0});
    }
    // A length needs the start that follows it, so n tracks need n + 1 LSNs. A table that stops
    // before the lead-out has equal counts and is refused.
    if (lsns.size() != tracks.size() + 1) return {};
    // Starts 0, 300 and 750 (the lead-out) give 300 and 450 frames.
    for (size_t i = 0; i < tracks.size(); ++i) tracks[i].frames = lsns[i + 1] - lsns[i];
    return tracks;
}

std::string CdAudioBytes(uint32_t frames, unsigned seed)
{
    std::string bytes(size_t(frames) * kCdFrameBytes, '\0');
    uint32_t state = 0x9E3779B9u * (seed + 1);
    for (char& byte : bytes) {
        // The arithmetic wraps at 32 bits. The top byte is used because the low bits of such a
        // generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace kelm::testing
