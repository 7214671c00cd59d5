// The audio tracks of a CD the way the system meets them: "TrackNN.cda" names with their
// sizes in CD audio bytes (frames x 2,352), from a folder of stand-in files or, through
// libcdio, from a disc in a drive or a disc image (cue/bin, toc, nrg); and the bytes of a
// track of such a disc, read by sectors.
//
// Design notes:
// (1) A track of a disc is named by a path "SOURCE/TrackNN.cda", SOURCE being the drive's
//     device or the image file. A path whose SOURCE is a folder names an ordinary file (a
//     stand-in track), which the file calls read; the calls here are for discs only.
// (2) Only audio tracks are listed, each under its number on the disc: a mixed disc whose
//     track 1 holds data lists "Track02.cda" first.
// (3) libcdio's own warnings go to the trace sink, never to the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::platform {

/// Bytes of one CD audio frame (sector): 588 stereo frames of 16-bit samples.
inline constexpr DWORD kCdAudioFrameBytes = 2352;

/// One audio track as the folder view of a disc lists it.
struct CdAudioTrackFile {
    std::string name;        ///< CP932 file name without folder, such as "Track01.cda"
    uint64_t sizeBytes = 0;  ///< the track's frames x 2,352 (a stand-in file: its size)
};

/// Lists the audio tracks of `source` (CP932, "\" or "/"): for a folder, its "*.cda"
/// files (letters of any case; folders left out) in name order; for a drive or an image,
/// the disc's audio tracks in track order. ERROR_SUCCESS, else the list is empty and the
/// result says why: ERROR_PATH_NOT_FOUND (nothing there), ERROR_FILE_NOT_FOUND (no audio
/// track), ERROR_BAD_FORMAT (no disc libcdio can read), ERROR_NOT_READY (a drive without
/// a readable disc), ERROR_INVALID_NAME (no Linux form of the name).
DWORD ListCdAudioTracks(LPCSTR source, std::vector<CdAudioTrackFile>& tracks) noexcept;

/// True when `path` names a track of a disc (design note 1): the part before its last
/// separator exists and is not a folder. Opens nothing.
bool IsCdDiscTrackPath(LPCSTR path) noexcept;

/// Opens the audio track a path "SOURCE/TrackNN.cda" names ("track" in any case, one or
/// more digits) for reading at position 0. A handle that CloseHandle closes, or
/// INVALID_HANDLE_VALUE with the last error: ERROR_DIRECTORY when SOURCE is a folder,
/// ERROR_FILE_NOT_FOUND for a name of no audio track of the disc, and the errors of
/// ListCdAudioTracks. Each handle has its own position; one handle is used by one thread
/// at a time, as a file is.
HANDLE OpenCdAudioTrack(LPCSTR path) noexcept;
/// Reads up to `bytes` at the track's position and advances it; TRUE with *read 0 at the
/// end. FALSE with ERROR_INVALID_HANDLE for anything but an open track, ERROR_READ_FAULT
/// when the disc cannot be read (the position is then unchanged).
BOOL ReadCdAudioTrack(HANDLE track, void* buffer, DWORD bytes, DWORD* read) noexcept;
/// Moves the position to `offsetBytes` from the track's start (held at its end); FALSE
/// with ERROR_INVALID_HANDLE for anything but an open track.
BOOL SetCdAudioTrackPointer(HANDLE track, uint64_t offsetBytes) noexcept;
/// The track's size in bytes (frames x 2,352); FALSE with ERROR_INVALID_HANDLE.
BOOL GetCdAudioTrackSize(HANDLE track, uint64_t* sizeBytes) noexcept;
/// True for a handle that OpenCdAudioTrack gave and that is still open.
bool IsCdAudioTrackHandle(HANDLE handle) noexcept;

}  // namespace kelm::platform
