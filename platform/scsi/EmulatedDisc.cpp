/*
 * Keeps an emulated CD in a folder: disc.state is a text of medium, sessions and tracks, disc.img
 * holds 2,048-byte blocks by disc address, and track files hold audio and mode 2 sectors counted
 * from the track's start. Load parses the state or creates a new disc. Save rewrites the state
 * whole, while Note appends the last track's line, which ParseState takes in place of the earlier
 * one. Reads find their track through TrackAt and are limited to its written part. ImportIso and
 * ImportCueBin build the same folder from image files and save the state last.
 */
#include "platform/scsi/EmulatedDisc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Trace.h"

namespace kelm::platform {

namespace {

constexpr char kStateHeader[] = "kelm-disc-state 1";
constexpr DWORD kUserBlock = 2048;
constexpr DWORD kAudioSector = 2352;
constexpr DWORD kMode2Sector = 2336;

// These names are the words of disc.state for both writing and parsing; renaming one makes
// existing state files fail to parse.
const std::map<std::string, DiscType> kDiscTypes = {{"CD-R", DiscType::CdR}, {"CD-RW", DiscType::CdRw}, {"CD-ROM", DiscType::CdRom}};
const std::map<std::string, TrackKind> kTrackKinds = {
    {"mode1", TrackKind::Mode1}, {"mode2form1", TrackKind::Mode2Form1}, {"mode2form2", TrackKind::Mode2Form2}, {"audio", TrackKind::Audio}};

template <class Value>
std::string NameOf(const std::map<std::string, Value>& names, Value value)
{
    for (const auto& [name, each] : names)
        if (each == value) return name;
    return "?";
}

std::string ReadWhole(const std::string& path, bool* found)
{
    std::ifstream file(path, std::ios::binary);
    *found = static_cast<bool>(file);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Reads `bytes` at `offset` of a file; a hole or the part past its end reads as zeros.
bool ReadAt(const std::string& path, uint64_t offset, BYTE* out, size_t bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            ::close(fd);
            return false;
        }
        // Zero from pread is the end of the file, and the memset below clears the rest. Reading
        // 4,096 bytes at offset 2,048 of a 4,096-byte file yields 2,048 bytes of data and 2,048
        // zeros. A missing file fails instead of reading as zeros.
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    std::memset(out + done, 0, bytes - done);
    return true;
}

}  // namespace

EmulatedDisc::EmulatedDisc(std::string folder) : m_folder(std::move(folder)) {}

std::string EmulatedDisc::TrackFilePath(const DiscTrack& track) const
{
    char name[32];
    std::snprintf(name, sizeof name, "track%02d.%s", track.number, track.kind == TrackKind::Audio ? "cda" : "m2");
    return FilePath(name);
}

DWORD EmulatedDisc::UserBytes(TrackKind kind)
{
    switch (kind) {
    case TrackKind::Audio: return kAudioSector;
    // A 2,336-byte sector less its 8 sub-header bytes and its 4 closing bytes.
    case TrackKind::Mode2Form2: return 2324;
    default: return kUserBlock;
    }
}

bool EmulatedDisc::Load(DiscType typeIfNew, DWORD capacityIfNew)
{
    bool found = false;
    const std::string text = ReadWhole(FilePath("disc.state"), &found);
    if (!found) {
        *this = EmulatedDisc(m_folder);
        // With no state file the disc is new: it gets the caller's type and capacity and one open
        // session, and is saved at once. The folder error can be ignored because Save fails when
        // the folder is missing.
        type = typeIfNew;
        capacity = capacityIfNew;
        sessionClosed = {false};
        std::error_code ignored;
        std::filesystem::create_directories(m_folder, ignored);
        return Save();
    }
    if (ParseState(text)) return true;
    TraceFormat("emulated drive: %s/disc.state is damaged; the drive holds no medium\r\n", m_folder.c_str());
    *this = EmulatedDisc(m_folder);
    mediumPresent = false;
    return false;
}

// Parses into a separate object and moves it over this one at the end, so a refused text changes
// nothing here. Blank lines are skipped, and an unknown first word refuses the whole text.
bool EmulatedDisc::ParseState(const std::string& text)
{
    EmulatedDisc parsed(m_folder);
    parsed.sessionClosed.clear();
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kStateHeader) return false;
    bool haveType = false, haveCapacity = false, haveNext = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string word;
        if (!(fields >> word)) continue;
        if (word == "medium") {
            std::string value;
            fields >> value;
            if (value != "present" && value != "absent") return false;
            parsed.mediumPresent = value == "present";
        } else if (word == "type") {
            std::string value;
            fields >> value;
            if (!kDiscTypes.count(value)) return false;
            parsed.type = kDiscTypes.at(value);
            haveType = true;
        } else if (word == "capacity") {
            haveCapacity = static_cast<bool>(fields >> parsed.capacity);
        } else if (word == "complete") {
            int value = -1;
            fields >> value;
            if (value != 0 && value != 1) return false;
            parsed.complete = value == 1;
        } else if (word == "next") {
            haveNext = static_cast<bool>(fields >> parsed.nextTrackStart);
        } else if (word == "session") {
            int number = 0;
            std::string state;
            // Sessions are numbered from 1 without gaps and a repeated number is refused. An
            // appended line can therefore add a session but not close an earlier one; that takes a
            // Save.
            if (!(fields >> number >> state) || number != parsed.SessionCount() + 1 || (state != "closed" && state != "open"))
                return false;
            parsed.sessionClosed.push_back(state == "closed");
        } else if (word == "track") {
            DiscTrack track;
            std::string key, kind;
            int closed = 0, damaged = 0, packet = 0;
            // A failed read leaves key holding the previous word, which differs from the next one
            // expected. So the comparisons below also catch a missing or malformed number just
            // before them, and the last number is tested on the stream itself.
            fields >> track.number >> key;
            if (key != "session") return false;
            fields >> track.session >> key;
            if (key != "start") return false;
            fields >> track.start >> key;
            if (key != "size") return false;
            fields >> track.size >> key;
            if (key != "written") return false;
            fields >> track.written >> key;
            if (key != "kind") return false;
            fields >> kind >> key;
            if (key != "closed" || !kTrackKinds.count(kind)) return false;
            fields >> closed >> key;
            if (key != "damaged") return false;
            fields >> damaged >> key;
            if (key != "packet") return false;
            fields >> packet >> key;
            if (key != "nwa") return false;
            if (!(fields >> track.nextWritable)) return false;
            track.kind = kTrackKinds.at(kind);
            track.closed = closed != 0;
            track.damaged = damaged != 0;
            track.packet = packet != 0;
            // A later line of the last track stands for it (design note 4).
            const bool again = !parsed.tracks.empty() && track.number == parsed.tracks.back().number &&
                               track.start == parsed.tracks.back().start;
            // The older line goes before the checks, so its replacement is held against the track
            // before it: with tracks 1 and 2 read, a new line for 2 leaves one entry and passes as
            // number 1 + 1.
            if (again) parsed.tracks.pop_back();
            const DWORD previousEnd = parsed.tracks.empty() ? 0 : parsed.tracks.back().start + parsed.tracks.back().size;
            // Tracks are numbered in order, belong to a session already listed, do not overlap and
            // end within the capacity; gaps are allowed. The capacity and session lines must
            // therefore come before the track lines.
            if (track.number != static_cast<int>(parsed.tracks.size()) + 1 || track.session < 1 ||
                track.session > parsed.SessionCount() || track.written > track.size || track.start < previousEnd ||
                track.start + track.size > parsed.capacity)
                return false;
            parsed.tracks.push_back(track);
        } else {
            return false;
        }
    }
    // The medium and complete lines may be missing and then keep their initial values. Tracks may
    // be missing too, as on a blank disc.
    if (!haveType || !haveCapacity || !haveNext || parsed.sessionClosed.empty()) return false;
    *this = std::move(parsed);
    return true;
}

namespace {

// Keys and order must match the track branch of ParseState, which reads the fields by position.
// Save and Note share this line, so both forms parse alike.
std::string TrackLine(const DiscTrack& track)
{
    std::ostringstream line;
    line << "track " << track.number << " session " << track.session << " start " << track.start << " size "
         << track.size << " written " << track.written << " kind " << NameOf(kTrackKinds, track.kind) << " closed "
         << track.closed << " damaged " << track.damaged << " packet " << track.packet << " nwa " << track.nextWritable
         << "\n";
    return line.str();
}

}  // namespace

std::string EmulatedDisc::StateText() const
{
    std::ostringstream text;
    text << kStateHeader << "\n";
    text << "medium " << (mediumPresent ? "present" : "absent") << "\n";
    text << "type " << NameOf(kDiscTypes, type) << "\n";
    text << "capacity " << capacity << "\n";
    text << "complete " << (complete ? 1 : 0) << "\n";
    text << "next " << nextTrackStart << "\n";
    for (size_t i = 0; i < sessionClosed.size(); ++i)
        text << "session " << i + 1 << (sessionClosed[i] ? " closed" : " open") << "\n";
    for (const DiscTrack& track : tracks) text << TrackLine(track);
    return text.str();
}

// Writes the whole state beside the old one and renames it into place, so a failed or short write
// leaves the previous disc.state intact.
bool EmulatedDisc::Save() const
{
    const std::string path = FilePath("disc.state");
    const std::string work = path + ".new";
    const std::string text = StateText();
    const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool saved = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    saved = saved && ::rename(work.c_str(), path.c_str()) == 0;
    if (!saved) TraceFormat("emulated drive: %s cannot be written\r\n", path.c_str());
    return saved;
}

// Appends the last track's current values instead of rewriting the file. Other changes, such as
// the next start, a closed session or an earlier track, need Save. The open has no O_CREAT, so a
// missing state file makes this fail.
bool EmulatedDisc::Note(bool newSession) const
{
    if (tracks.empty()) return Save();
    std::string lines;
    // The session line goes first, since ParseState refuses a track whose session is not yet
    // listed. The caller must have added the session already, as SessionCount gives its number.
    if (newSession) lines = "session " + std::to_string(SessionCount()) + " open\n";
    lines += TrackLine(tracks.back());
    // One write at the end, so a line is there whole or not at all.
    const int fd = ::open(FilePath("disc.state").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool noted = fd >= 0 && ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    if (fd >= 0) ::close(fd);
    if (!noted) TraceFormat("emulated drive: %s cannot be written\r\n", FilePath("disc.state").c_str());
    return noted;
}

// The range is half open: a track at 100 of size 50 holds 100 to 149. An address in a gap or past
// the last track gives null.
const DiscTrack* EmulatedDisc::TrackAt(DWORD lba) const
{
    for (const DiscTrack& track : tracks)
        if (lba >= track.start && lba < track.start + track.size) return &track;
    return nullptr;
}

DiscTrack* EmulatedDisc::OpenTrack()
{
    return !tracks.empty() && !tracks.back().closed ? &tracks.back() : nullptr;
}

// Counts from the front and stops at the first open session: closed, closed, open gives 2.
int EmulatedDisc::ClosedSessionCount() const
{
    int closed = 0;
    while (closed < SessionCount() && sessionClosed[closed]) ++closed;
    return closed;
}

bool EmulatedDisc::ReadUserData(DWORD lba, DWORD count, BYTE* out) const
{
    const DiscTrack* track = TrackAt(lba);
    // A read must stay inside one track and its written part, so a range that runs on into the
    // next track is refused.
    if (!track || lba + count > track->start + track->written) return false;
    if (count == 0) return true;
    switch (track->kind) {
    case TrackKind::Mode1:
    case TrackKind::Mode2Form1:
        return ReadAt(FilePath("disc.img"), uint64_t{lba} * kUserBlock, out, size_t{count} * kUserBlock);
    case TrackKind::Audio:
        // Track files count from the track's start, unlike disc.img: address 1,002 of a track at
        // 1,000 lies at 2 * 2352 = 4,704.
        return ReadAt(TrackFilePath(*track), uint64_t{lba - track->start} * kAudioSector, out, size_t{count} * kAudioSector);
    case TrackKind::Mode2Form2: {
        std::vector<BYTE> sectors(size_t{count} * kMode2Sector);
        if (!ReadMode2Sectors(lba, count, sectors.data())) return false;
        // Packs the payloads without gaps, leaving out the sub-header in front and the last four
        // bytes: 8 + 2324 + 4 = 2336.
        for (DWORD i = 0; i < count; ++i) std::memcpy(out + size_t{i} * 2324, sectors.data() + size_t{i} * kMode2Sector + 8, 2324);
        return true;
    }
    }
    return false;
}

bool EmulatedDisc::ReadMode2Sectors(DWORD lba, DWORD count, BYTE* out) const
{
    const DiscTrack* track = TrackAt(lba);
    if (!track || (track->kind != TrackKind::Mode2Form1 && track->kind != TrackKind::Mode2Form2) ||
        lba + count > track->start + track->written)
        return false;
    return ReadAt(TrackFilePath(*track), uint64_t{lba - track->start} * kMode2Sector, out, size_t{count} * kMode2Sector);
}

std::string ImportIso(const std::string& folder, const std::string& isoPath, bool appendable, DiscType type)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(folder, error);
    const uint64_t bytes = fs::file_size(isoPath, error);
    if (error) return isoPath + ": " + error.message();
    fs::remove(fs::path(folder) / "disc.img", error);
    if (!fs::copy_file(isoPath, fs::path(folder) / "disc.img", fs::copy_options::overwrite_existing, error))
        return "cannot copy " + isoPath + ": " + error.message();
    EmulatedDisc disc(folder);
    disc.type = type;
    // Rounds up: 5,000 bytes make (5000 + 2047) / 2048 = 3 blocks, and ReadAt fills the missing
    // tail of the third with zeros.
    const DWORD blocks = static_cast<DWORD>((bytes + kUserBlock - 1) / kUserBlock);
    DiscTrack track;
    track.size = track.written = blocks;
    disc.tracks = {track};
    disc.sessionClosed = {true};
    disc.complete = !appendable;
    disc.nextTrackStart = blocks + kFirstSessionGap;
    return disc.Save() ? std::string() : "cannot write the disc state";
}

// Reads the cue sheet and the whole bin file, then splits the sectors over disc.img and the track
// files. A bad cue line or a bin that is not whole sectors returns before the folder is touched.
std::string ImportCueBin(const std::string& folder, const std::string& cuePath)
{
    namespace fs = std::filesystem;
    bool found = false;
    const std::string cue = ReadWhole(cuePath, &found);
    if (!found) return cuePath + ": cannot be read";
    std::istringstream lines(cue);
    std::string line, binName;
    struct CueEntry {
        std::string mode;
        DWORD start = 0;
    };
    std::vector<CueEntry> entries;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word == "FILE") {
            const size_t open = line.find('"'), close = line.rfind('"');
            if (open == std::string::npos || close <= open || !binName.empty()) return "one quoted FILE is needed";
            binName = line.substr(open + 1, close - open - 1);
        } else if (word == "TRACK") {
            int number = 0;
            std::string mode;
            fields >> number >> mode;
            if (mode != "AUDIO" && mode != "MODE1/2352" && mode != "MODE2/2352") return "track mode " + mode + " is not read";
            entries.push_back({mode, 0});
        } else if (word == "INDEX") {
            int index = -1;
            unsigned m = 0, s = 0, f = 0;
            std::string msf;
            fields >> index >> msf;
            if (entries.empty() || std::sscanf(msf.c_str(), "%u:%u:%u", &m, &s, &f) != 3) return "bad INDEX line: " + line;
            // Index 1 sets the start, at 75 frames a second: 00:02:00 is (0 * 60 + 2) * 75 = 150.
            // Index 0 is parsed but not kept, so a pregap stays with the track before it.
            if (index == 1) entries.back().start = (m * 60 + s) * 75 + f;
        }
    }
    if (binName.empty() || entries.empty()) return "no FILE or TRACK in " + cuePath;
    const std::string bin = ReadWhole((fs::path(cuePath).parent_path() / binName).string(), &found);
    if (!found || bin.size() % kAudioSector != 0) return binName + ": missing, or not whole 2,352-byte sectors";
    const DWORD sectors = static_cast<DWORD>(bin.size() / kAudioSector);

    std::error_code error;
    fs::create_directories(folder, error);
    fs::remove(fs::path(folder) / "disc.img", error);
    EmulatedDisc disc(folder);
    disc.type = DiscType::CdRom;
    disc.complete = true;
    disc.sessionClosed = {true};
    std::string image;
    for (size_t i = 0; i < entries.size(); ++i) {
        DiscTrack track;
        track.number = static_cast<int>(i) + 1;
        track.start = entries[i].start;
        // A track runs to the next one's start and the last to the end of the bin; an empty track
        // or a start out of order is refused.
        const DWORD end = i + 1 < entries.size() ? entries[i + 1].start : sectors;
        if (end <= track.start || end > sectors) return "track starts out of order in " + cuePath;
        track.size = track.written = end - track.start;
        std::string raw;  // the track file's bytes
        for (DWORD lba = track.start; lba < end; ++lba) {
            const char* sector = bin.data() + size_t{lba} * kAudioSector;
            if (entries[i].mode == "AUDIO") {
                track.kind = TrackKind::Audio;
                raw.append(sector, kAudioSector);
                continue;
            }
            // Growing the image up to the disc address keeps disc.img indexed by it; the sectors
            // of an audio track in front become zeros.
            if (image.size() < size_t{lba + 1} * kUserBlock) image.resize(size_t{lba + 1} * kUserBlock, '\0');
            if (entries[i].mode == "MODE1/2352") {
                std::memcpy(image.data() + size_t{lba} * kUserBlock, sector + 16, kUserBlock);
                continue;
            }
            // A mode-2 sector: the sub-mode byte (offset 18) tells form 2 (0x20) from form 1.
            const bool form2 = (static_cast<BYTE>(sector[18]) & 0x20) != 0;
            // The first sector names the track's kind, while each sector's own form decides
            // whether it goes into disc.img. A form 2 sector leaves zeros there.
            if (lba == track.start) track.kind = form2 ? TrackKind::Mode2Form2 : TrackKind::Mode2Form1;
            raw.append(sector + 16, kMode2Sector);
            if (!form2) std::memcpy(image.data() + size_t{lba} * kUserBlock, sector + 24, kUserBlock);
        }
        if (track.kind != TrackKind::Mode1) {
            std::ofstream file(disc.TrackFilePath(track), std::ios::binary | std::ios::trunc);
            if (!file.write(raw.data(), static_cast<std::streamsize>(raw.size()))) return "cannot write a track file";
        }
        disc.tracks.push_back(track);
    }
    std::ofstream file(disc.FilePath("disc.img"), std::ios::binary | std::ios::trunc);
    if (!file.write(image.data(), static_cast<std::streamsize>(image.size()))) return "cannot write disc.img";
    disc.nextTrackStart = sectors;
    return disc.Save() ? std::string() : "cannot write the disc state";
}

}  // namespace kelm::platform
