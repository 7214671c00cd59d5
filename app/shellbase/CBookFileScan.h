// Before a book is built: the list of every file the book uses, and the removal of every
// other file from the book's audio folder, so that the finished book folder holds nothing
// stale. CBookFileScan does both scans; CBookInfoWorker runs each on a worker thread and
// reports to its owner window with posted messages.
#pragma once

#include <string>
#include <vector>

#include "platform/CWinThread.h"
#include "platform/WinTypes.h"
#include "platform/ui/WinUser.h"

/// Progress of a book information scan: lParam the percent of phrases scanned, 0 to 100,
/// posted when it changes.
constexpr UINT WM_BOOKSCAN_PROGRESS = WM_USER + 1000;
/// A scan ended: wParam 0 book information, 1 clean-up; lParam -1 done, -2 the book could
/// not be read (or the clean-up was refused), -3 cancelled, 0 and above (book information
/// only) done, with the index of the first section that holds no phrase.
constexpr UINT WM_BOOKSCAN_FINISHED = WM_USER + 1001;

/// Both scans of one book, on the calling thread.
///
/// Design notes:
/// (1) Audio file names are listed byte for byte ("A.wav" and "a.wav" are two files). The
///     clean-up compares without case only to let a file stay: a file whose name differs
///     from a listed one only in case is kept, and no listed name is ever deleted.
/// (2) The cancel event is made once and closed only by the destructor; a new combined run
///     resets it.
class CBookFileScan {
public:
    /// `owner` receives WM_BOOKSCAN_PROGRESS; null: nothing is posted.
    explicit CBookFileScan(HWND owner = nullptr);
    virtual ~CBookFileScan();
    CBookFileScan(const CBookFileScan&) = delete;
    CBookFileScan& operator=(const CBookFileScan&) = delete;

    void SetOwner(HWND owner) noexcept { m_hOwner = owner; }
    /// The manual-reset event the owner sets to cancel; tested after each section of the
    /// book information and before each file of the clean-up.
    HANDLE GetCancelEvent() const noexcept { return m_hCancel; }

    /// Index of the first entry equal to name without regard to ASCII case, else -1.
    static int FindName(const std::vector<std::string>& names, LPCSTR name);
    /// Adds the name unless the list holds exactly that name: 1 added, 0 already there.
    static int AddName(std::vector<std::string>& names, LPCSTR name);

    /// Lists every audio file the phrases of the project at bookPath use, then the three
    /// project files. -1 done, -2 the book could not be opened or read, -3 cancelled (the
    /// list then partial).
    int GetBookInfo(LPCSTR bookPath, std::vector<std::string>& names);
    /// Index (0-based, book order) of the first section without phrases that the last
    /// GetBookInfo met; -1 when none.
    int GetEmptySection() const noexcept { return m_iEmptySection; }
    /// Deletes from the audio folder of the last GetBookInfo every ".smil", ".html" and
    /// ".htm" file, and every other file the list does not name (design note 1). -1 done,
    /// -3 cancelled.
    int CleanUpFiles(const std::vector<std::string>& names);
    /// Deletes every file (not folder) of folder matching pattern.
    void DeleteFiles(LPCSTR folder, LPCSTR pattern);
    /// Resets the cancel event, runs GetBookInfo and, when it listed the whole book,
    /// CleanUpFiles: the clean-up's result, or 0 when the information failed or was
    /// cancelled.
    int GetInfoAndCleanUp(LPCSTR bookPath);

    /// The audio folder of the last GetBookInfo, ending in "/"; empty before.
    const std::string& GetAudioFolder() const noexcept { return m_strAudioFolder; }

private:
    bool Cancelled() const;
    void Post(UINT message, WPARAM wParam, LPARAM lParam) const;

    HWND m_hOwner;
    HANDLE m_hCancel;
    std::string m_strAudioFolder;
    int m_iEmptySection = -1;
};

/// Runs the scans of a CBookFileScan on a worker thread, one at a time, and posts
/// WM_BOOKSCAN_FINISHED to the owner when each ends.
///
/// The clean-up deletes what the last book information did not list, so it runs only
/// over a complete list: the last scan of the same book must have ended done (-1, or an
/// empty section's index) with a list that is not empty. Otherwise it is refused (-2
/// posted), whatever the owner decided.
class CBookInfoWorker {
public:
    explicit CBookInfoWorker(HWND owner);
    /// Cancels a scan still running and waits for it.
    virtual ~CBookInfoWorker();
    CBookInfoWorker(const CBookInfoWorker&) = delete;
    CBookInfoWorker& operator=(const CBookInfoWorker&) = delete;

    /// Keeps the path and starts the book information on the worker thread; the thread, or
    /// null when a scan still runs or no thread could be started (nothing is posted).
    CWinThread* StartGetBookInfo(LPCSTR bookPath);
    /// Starts the clean-up over the list of the last book information; the thread, or null
    /// when refused (WM_BOOKSCAN_FINISHED (1, -2) posted) or a scan still runs.
    CWinThread* StartCleanUpFiles();

    CBookFileScan& Scanner() noexcept { return m_scanner; }
    /// The section the owner goes on from: the empty section the last book information
    /// found (-1 none) until the owner sets another.
    int GetSectionIndex() const noexcept { return m_iSectionIndex; }
    void SetSectionIndex(int index) noexcept { m_iSectionIndex = index; }
    /// The files the last book information listed (read once its message came).
    const std::vector<std::string>& GetUsedFiles() const noexcept { return m_usedFiles; }

private:
    static UINT ThreadEntry(LPVOID self);
    CWinThread* Start(int mode);
    /// True when no scan runs; the previous thread is then waited for and deleted.
    bool Idle();

    HWND m_hOwner;
    std::string m_strBookPath;
    CBookFileScan m_scanner;
    std::vector<std::string> m_usedFiles;
    int m_iMode = 0;
    int m_iSectionIndex = -1;
    int m_iLastResult = 0;         // of the last book information; 0 none yet
    std::string m_strScannedPath;  // the book it listed
    CWinThread* m_pThread = nullptr;
};
