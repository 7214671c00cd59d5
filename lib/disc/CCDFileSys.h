// The ISO 9660/Joliet file system on a CD-R/RW. Only the read-cache settings, which
// callers outside the disc layer change, live here yet.
#pragma once

#include "lib/disc/CCDRipper.h"
#include "platform/WinTypes.h"

/// The file system of one disc, above the drive operations. The read-cache settings are
/// read each time a file system is opened; they are plain statics: set them from one thread
/// before a disc is opened.
class CCDFileSys : public CCDRipper {
public:
    /// Cache of a data file: bytes per cache and number of caches.
    static inline DWORD m_dwReadCacheSize = 61440;
    static inline DWORD m_dwReadCacheCnt = 1;
    /// Cache of an audio file (".wav", ".mp3", ".mp2").
    static inline DWORD m_dwReadAudioCacheSize = 10240;
    static inline DWORD m_dwReadAudioCacheCnt = 1;
    /// Cache of an audio track ("TrackNN.cda").
    static inline DWORD m_dwReadDACacheSize = 245760;
    static inline DWORD m_dwReadDACacheCnt = 1;
};
