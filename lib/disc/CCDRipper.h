// The drive operations under the disc file system. Only the setting that callers outside
// the disc layer change lives here yet.
#pragma once

/// Reads and writes a CD drive block by block (the drive layer). Class-wide settings are
/// plain statics: set them from one thread before a disc is opened.
class CCDRipper {
public:
    /// Read-cache handles kept for reuse after a file is closed.
    static inline int m_iStockFileHandle = 3;
};
