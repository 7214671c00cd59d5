// The audio files of an exported, imported or copied book: found once each by the file
// they name, given names that are unique in the target folder, and copied (an audio CD's
// tracks written as WAV files) without ever writing over a file the copy still reads.
#include "lib/daisy/BookAudioFiles.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "lib/audio/KelmSoundInfo.h"
#include "lib/audio/RiffWave.h"
#include "lib/book/ImdRecords.h"
#include "lib/daisy/DaisyPath.h"
#include "platform/CdAudio.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace kelm::daisy {

namespace {

using kelm::platform::FileCopyStep;
using kelm::platform::FileHandle;

// CD audio as a WAV file.
constexpr KELMSOUNDINFO kCdAudioFormat{44100, 2, 2, 0, 176400, 4, 0, KELM_CODING_PCM, 1411200};

constexpr kelm::platform::TraceTag kTrace("DAISY audio");

constexpr DWORD kUnknownClipMs = 0xFFFFFFFFu;  // a time the reader did not know

// The size of a disc track; false when it cannot be read.
bool MeasureTrack(LPCSTR path, uint64_t* sizeBytes)
{
    FileHandle track(kelm::platform::OpenCdAudioTrack(path));
    return track && kelm::platform::GetCdAudioTrackSize(track.Get(), sizeBytes);
}

}  // namespace

bool ClipLength(const CPhraseInfo& phrase, DWORD* lengthMs) noexcept
{
    if (phrase.m_dwClipBegin == kUnknownClipMs || phrase.m_dwClipEnd == kUnknownClipMs ||
        phrase.m_dwClipEnd < phrase.m_dwClipBegin)
        return false;
    if (lengthMs) *lengthMs = phrase.m_dwClipEnd - phrase.m_dwClipBegin;
    return true;
}

DWORD PageNumberOfText(const char* text) noexcept
{
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    uint64_t number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + static_cast<uint64_t>(*text - '0');
        if (number > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<DWORD>(number);
}


bool IsReservedName(const CString& name)
{
    const std::string_view text(name);
    for (const char* own : {"ncc.html", IMD_NCC_FILE_NAME, IMD_PHRASE_FILE_NAME, IMD_TEXT_TABLE_FILE_NAME}) {
        if (kelm::platform::EqualsNoCase(text, own)) return true;
    }
    if (text.size() < 9 || !kelm::platform::BeginsNoCase(text, "kmv") || !kelm::platform::EndsNoCase(text, ".smil"))
        return false;
    for (size_t i = 3; i < text.size() - 5; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

namespace {

// "name.ext" with "_n" before the extension (after the last "."; none: at the end).
CString NumberedName(const CString& name, int number)
{
    const int dot = name.ReverseFind('.');
    CString suffix;
    suffix.Format("_%d", number);
    return dot <= 0 ? name + suffix : name.Left(dot) + suffix + name.Mid(dot);
}

// The name a file gets in the book folder before clashes are settled.
CString BaseName(const CDExportAudioElement& entry)
{
    CString name = kelm::daisy::FileNamePart(entry.strReadPath);
    if (entry.bCdTrack) {
        const int dot = name.ReverseFind('.');
        if (dot > 0) name = name.Left(dot);
        name += ".wav";
    }
    return name;
}

}  // namespace

int AudioFileList::Register(LPCSTR readerPath, bool cdTrack, BookPathError* why)
{
    BookPathError ignored;
    BookPathError& reason = why ? *why : ignored;
    reason = BookPathError::None;
    const std::string_view asked = readerPath ? readerPath : "";
    // The clips of a file mostly follow one another: the last path is compared first.
    if (m_lastIndex >= 0 && asked == m_lastReaderPath) return m_lastIndex;
    const std::string text(asked);
    if (const auto known = m_indexOfReaderPath.find(text); known != m_indexOfReaderPath.end()) {
        m_lastReaderPath = text;
        m_lastIndex = known->second;
        return known->second;
    }

    CDExportAudioElement entry;
    entry.bCdTrack = cdTrack;
    if (text.empty() || text.size() >= MAX_PATH) {
        reason = text.empty() ? BookPathError::Empty : BookPathError::TooLong;
        return -1;
    }
    entry.strReadPath = CString(kelm::platform::WithForwardSlashes(text));
    const LPCSTR path = entry.strReadPath;
    const bool discTrack = cdTrack && kelm::platform::IsCdDiscTrackPath(path);
    FileIdentity identity{0, 0};
    if (discTrack) {
        entry.key = path;
        if (!MeasureTrack(path, &entry.sizeBytes)) {
            kTrace("\"%s\" cannot be measured", path);
            reason = BookPathError::NotFound;
            return -1;
        }
    } else {
        // One look at the path: its kind and size (never opened, so a FIFO cannot block).
        const kelm::platform::PathFacts facts = kelm::platform::GetPathFacts(path);
        if (facts.kind == kelm::platform::PathKind::Missing || !RealPathOf(path, facts.viaLink, entry.key)) {
            kTrace("\"%s\" not found", path);
            reason = BookPathError::NotFound;
            return -1;
        }
        if (facts.kind != kelm::platform::PathKind::File) {
            kTrace("\"%s\" is no regular file", path);
            reason = BookPathError::NotRegularFile;
            return -1;
        }
        entry.sizeBytes = facts.sizeBytes;
        identity = {facts.device, facts.inode};
    }
    int index;
    if (const auto same = m_indexOfKey.find(entry.key); same != m_indexOfKey.end()) {
        index = same->second;
    } else {
        index = static_cast<int>(m_entries.size());
        m_indexOfKey.emplace(entry.key, index);
        m_entries.push_back(std::move(entry));
        m_identities.push_back(identity);
        if (identity != FileIdentity{0, 0}) m_sourceIdentities.insert(identity);
    }
    m_indexOfReaderPath.emplace(text, index);
    m_lastReaderPath = text;
    m_lastIndex = index;
    return index;
}

bool AudioFileList::RealPathOf(LPCSTR path, bool viaLink, std::string& realPath)
{
    // The files of a book lie in a few folders: each folder is resolved once, and a name
    // that is no link is that folder's entry as it stands.
    const std::string_view name = kelm::platform::NameOfPath(path);
    const std::string folder(kelm::platform::FolderOfPath(path));
    if (viaLink || folder.empty() || name == "." || name == "..") return kelm::platform::GetRealPath(path, realPath);
    auto known = m_realFolders.find(folder);
    if (known == m_realFolders.end()) {
        std::string real;
        if (!kelm::platform::GetRealPath(folder.c_str(), real)) return false;
        known = m_realFolders.emplace(folder, std::move(real)).first;
    }
    realPath = kelm::platform::JoinPath(known->second, name);
    return true;
}

bool AudioFileList::AssignTargets(LPCSTR targetFolder, bool copying)
{
    char target[MAX_PATH];
    std::unordered_set<std::string> taken;  // lower-case names in the book folder
    // What each name of the book folder holds, looked at once: one look tells whether it is
    // a file in place and whether writing it would land on a source.
    std::unordered_map<std::string, kelm::platform::PathFacts> looked;
    const auto look = [&looked](const char* path) -> const kelm::platform::PathFacts& {
        auto known = looked.find(path);
        if (known == looked.end()) known = looked.emplace(path, kelm::platform::GetPathFacts(path)).first;
        return known->second;
    };
    const auto take = [&](CDExportAudioElement& entry, const CString& name) {
        entry.strFileName = name;
        entry.strTargetPath = target;
        taken.insert(kelm::platform::AsciiLowerCase(std::string_view(name)));
    };

    // Files that already are the book folder's file of their name keep it; without copying
    // every file must be one.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        CDExportAudioElement& entry = m_entries[i];
        const CString name = BaseName(entry);
        if (!kelm::daisy::JoinPath(targetFolder, name, target, sizeof target)) return false;
        const kelm::platform::PathFacts& there = look(target);
        entry.bInPlace = !entry.bCdTrack && there.kind == kelm::platform::PathKind::File &&
                         FileIdentity{there.device, there.inode} == m_identities[i] &&
                         !taken.contains(kelm::platform::AsciiLowerCase(std::string_view(name)));
        if (entry.bInPlace) {
            take(entry, name);
        } else if (!copying) {
            kTrace("audio file \"%s\" is not in the book folder", static_cast<LPCSTR>(entry.strReadPath));
            return false;
        }
    }
    if (!copying) return true;

    for (CDExportAudioElement& entry : m_entries) {
        if (entry.bInPlace) continue;
        const CString base = BaseName(entry);
        CString name = base;
        for (int number = 2;; ++number) {
            if (!kelm::daisy::JoinPath(targetFolder, name, target, sizeof target)) return false;
            const std::string lower = kelm::platform::AsciiLowerCase(std::string_view(name));
            // Never write over a file the export reads (a source reached by a link, under
            // another name or as another link to it) or writes itself.
            const kelm::platform::PathFacts& there = look(target);
            const bool landsOnSource = there.kind != kelm::platform::PathKind::Missing &&
                                       m_sourceIdentities.contains(FileIdentity{there.device, there.inode});
            if (!taken.contains(lower) && !IsReservedName(name) && !landsOnSource) break;
            name = NumberedName(base, number);
        }
        take(entry, name);
    }
    return true;
}

void AudioFileList::SetTarget(size_t index, const CString& fileName, const CString& targetPath)
{
    CDExportAudioElement& entry = m_entries.at(index);
    entry.strFileName = fileName;
    entry.strTargetPath = targetPath;
    entry.bInPlace = false;
}

uint64_t AudioFileList::BytesToCopy() const noexcept
{
    uint64_t total = 0;
    for (const CDExportAudioElement& entry : m_entries) {
        if (!entry.bInPlace) total += entry.sizeBytes + (entry.bCdTrack ? kelm::audio::kWavHeaderBytes : 0);
    }
    return total;
}

CopyResult CopyAudioFileWith(const CDExportAudioElement& entry, std::vector<BYTE>& buffer, DWORD blockBytes,
                             void (*progress)(void*, DWORD), bool (*cancelled)(void*), void* context)
{
    if (blockBytes == 0) blockBytes = kCopyBlockBytes;
    const bool discTrack = entry.bCdTrack && kelm::platform::IsCdDiscTrackPath(entry.strReadPath);
    FileHandle source(discTrack ? kelm::platform::OpenCdAudioTrack(entry.strReadPath)
                                : CreateFileA(entry.strReadPath, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source) {
        kTrace("\"%s\" cannot be opened", static_cast<LPCSTR>(entry.strReadPath));
        return CopyResult::ReadFailed;
    }
    FILETIME accessed{};
    FILETIME written{};
    const bool haveTimes = !discTrack && GetFileTime(source.Get(), nullptr, &accessed, &written);
    FileHandle target(CreateFileA(entry.strTargetPath, GENERIC_WRITE, 0, nullptr,
                                  entry.bNewTarget ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) {
        kTrace("\"%s\" cannot be created", static_cast<LPCSTR>(entry.strTargetPath));
        return CopyResult::WriteFailed;
    }

    CopyResult result = CopyResult::Done;
    uint64_t dataBytes = 0;
    const auto write = [&](const void* data, DWORD bytes) {
        DWORD done = 0;
        if (!WriteFile(target.Get(), data, bytes, &done, nullptr) || done != bytes) return false;
        progress(context, done);
        return true;
    };
    if (entry.bCdTrack) {
        // A track is far below 4 GB: at most 80 minutes of 176,400 bytes a second.
        const DWORD trackBytes = static_cast<DWORD>(std::min<uint64_t>(entry.sizeBytes, 0xFFFFFFFFu - 36));
        const auto header = kelm::audio::MakeWavHeader(kCdAudioFormat, trackBytes + 36, trackBytes);
        if (!write(header.data(), static_cast<DWORD>(header.size()))) result = CopyResult::WriteFailed;
    }
    while (result == CopyResult::Done) {
        if (cancelled(context)) {
            result = CopyResult::Cancelled;
            break;
        }
        DWORD moved = 0;
        FileCopyStep step = FileCopyStep::Copied;
        if (discTrack) {
            if (buffer.size() < blockBytes) buffer.resize(blockBytes);
            if (!kelm::platform::ReadCdAudioTrack(source.Get(), buffer.data(), blockBytes, &moved))
                step = FileCopyStep::ReadFailed;
            else if (moved == 0)
                step = FileCopyStep::End;
            else if (!write(buffer.data(), moved))
                step = FileCopyStep::WriteFailed;
        } else {
            // A file's bytes go from file to file inside the system where it can.
            step = kelm::platform::CopyFileBytes(source.Get(), target.Get(), blockBytes, buffer, &moved);
            if (step == FileCopyStep::Copied) progress(context, moved);
        }
        if (step == FileCopyStep::End) break;
        // A failed read is no end of file: the copy would be cut short.
        if (step == FileCopyStep::ReadFailed) {
            kTrace("reading \"%s\" failed", static_cast<LPCSTR>(entry.strReadPath));
            result = CopyResult::ReadFailed;
            break;
        }
        if (step == FileCopyStep::WriteFailed) {
            kTrace("writing \"%s\" failed", static_cast<LPCSTR>(entry.strTargetPath));
            result = CopyResult::WriteFailed;
            break;
        }
        dataBytes += moved;
    }
    // The header of a CD track promised its whole length.
    if (result == CopyResult::Done && entry.bCdTrack && dataBytes != entry.sizeBytes) {
        kTrace("track \"%s\" ended early", static_cast<LPCSTR>(entry.strReadPath));
        result = CopyResult::ReadFailed;
    }
    if (result == CopyResult::Done && haveTimes && !SetFileTime(target.Get(), nullptr, &accessed, &written))
        kTrace("the times of \"%s\" could not be set", static_cast<LPCSTR>(entry.strTargetPath));
    target.Reset();
    source.Reset();
    if (result != CopyResult::Done && !DeleteFileA(entry.strTargetPath))
        kTrace("the partial copy \"%s\" could not be deleted", static_cast<LPCSTR>(entry.strTargetPath));
    return result;
}

}  // namespace kelm::daisy
