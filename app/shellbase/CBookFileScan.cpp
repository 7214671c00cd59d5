/*
 * Reads a book project to collect the names of the files it uses, then deletes from the book's
 * audio folder what that list does not name. GetBookInfo has to come first, because it fills the
 * list and also sets the folder CleanUpFiles works in. CBookInfoWorker runs the two as separate
 * thread runs and keeps the list, the path and the last result between them, so that a clean-up
 * starts only from a completed scan of the same path. Cancelling goes through one event that the
 * loops poll, and progress and results reach the owner window as posted messages.
 */
#include "app/shellbase/CBookFileScan.h"

#include <strings.h>

#include "app/shellbase/CMyBook.h"
#include "platform/RuntimeHelpers.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/ui/MessageQueue.h"

namespace {

using kelm::platform::TraceFormat;

// All outcomes are negative so that a section index, 0 and above, can travel in the same lParam of
// the finished message.
constexpr int kDone = -1;
constexpr int kFailed = -2;
constexpr int kCancelled = -3;

bool IsFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// The names of the files (not folders) of folder matching pattern, each once, in the
/// search's order.
std::vector<std::string> MatchingFiles(const std::string& folder, const char* pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data{};
    // Folder and pattern are joined without a separator, so the folder must already end in one.
    const HANDLE find = FindFirstFileA((folder + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        // In a do-while loop, continue jumps to the condition, so the search still advances past a
        // folder.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::string name(data.cFileName);
        bool listed = false;
        for (const std::string& n : names) listed = listed || n == name;
        if (!listed) names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
}

}  // namespace

// Manual reset keeps the event set after a successful wait, so each later Cancelled call still
// sees the cancel; an auto-reset event would be used up by the first.
CBookFileScan::CBookFileScan(HWND owner) : m_hOwner(owner), m_hCancel(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

CBookFileScan::~CBookFileScan()
{
    if (m_hCancel != nullptr) CloseHandle(m_hCancel);
}

bool CBookFileScan::Cancelled() const
{
    // The zero timeout makes this a poll that never blocks. If the event could not be created, a
    // scan simply cannot be cancelled.
    return m_hCancel != nullptr && WaitForSingleObject(m_hCancel, 0) == WAIT_OBJECT_0;
}

void CBookFileScan::Post(UINT message, WPARAM wParam, LPARAM lParam) const
{
    if (m_hOwner != nullptr) PostMessageA(m_hOwner, message, wParam, lParam);
}

int CBookFileScan::FindName(const std::vector<std::string>& names, LPCSTR name)
{
    if (name == nullptr) return -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (strcasecmp(names[i].c_str(), name) == 0) return static_cast<int>(i);
    return -1;
}

int CBookFileScan::AddName(std::vector<std::string>& names, LPCSTR name)
{
    // Null counts as the empty name, so phrases without a name add at most one empty entry between
    // them.
    const std::string added(name != nullptr ? name : "");
    for (const std::string& n : names)
        if (n == added) return 0;
    names.push_back(added);
    return 1;
}

int CBookFileScan::GetBookInfo(LPCSTR bookPath, std::vector<std::string>& names)
{
    // Cleared before the first check, so a scan that fails early cannot leave the names of an
    // earlier book behind.
    names.clear();
    m_iEmptySection = -1;
    TraceFormat("##### GetBookInfo #####");
    const std::string path(bookPath != nullptr ? bookPath : "");
    CMyBook book;
    IMDBOOK_PRJ_INFO project;
    // Opening a path that names no project would make one: such a path is refused.
    if (!IsFile(path) || book.Open(path.c_str(), &project) != 1) {
        TraceFormat("  NG : OpenBook(%s)", path.c_str());
        book.CloseBook();
        return kFailed;
    }
    const DWORD total = book.GetPhraseCountFrom(0);
    if (book.OpenSection(0, nullptr) != 0) {
        TraceFormat("  NG : OpenSection");
        book.CloseBook();
        return kFailed;
    }
    m_strAudioFolder = book.GetAudioDir();
    // A relative audio folder is placed under the book folder: "audio/" in "/books/a" becomes
    // "/books/a/audio/". An empty one stays empty, which CleanUpFiles refuses.
    if (!m_strAudioFolder.empty() && m_strAudioFolder.front() != '/') {
        const std::string folder(static_cast<const char*>(book.GetBookFolder()));
        m_strAudioFolder = (folder.empty() ? std::string() : folder + "/") + m_strAudioFolder;
    }
    DWORD count = 0;
    int percent = 0;
    Post(WM_BOOKSCAN_PROGRESS, 0, 0);
    IMDBOOK_SEC_INFO section;
    int sectionNumber = 0;
    int r;
    while ((r = book.RequestNextSection(&section)) >= 0) {
        ++sectionNumber;
        if (section.dwPhraseCount == 0) {
            // The number was already raised for this section, hence the minus 1. Only the first
            // empty section is kept: if the third and fifth are empty, the index is 2.
            if (m_iEmptySection < 0) m_iEmptySection = sectionNumber - 1;
        } else {
            // The section walk is independent of the phrase walk: reopen the section to walk
            // its phrases, and the section walk goes on from it.
            if (book.OpenSection(section.iSectionID, nullptr) != 0 || book.OpenPhrase(0, nullptr) != 0) {
                book.CloseBook();
                return kFailed;
            }
            IMDBOOK_PHR_INFO phrase;
            int index = 0;
            int p;
            while ((p = book.RequestNextPhrase(&phrase)) >= 0) {
                ++count;
                // MulDiv rounds to the nearest whole number, so 2 of 3 phrases give 67. Posting
                // only on a change keeps a book of 10,000 phrases to about a hundred messages.
                const int now = total > 0 ? MulDiv(100, static_cast<int>(count), static_cast<int>(total)) : 100;
                if (now != percent) {
                    percent = now;
                    Post(WM_BOOKSCAN_PROGRESS, 0, percent);
                    Sleep(0);
                }
                const char* name = phrase.strAudioName;
                if (AddName(names, name) == 1)
                    TraceFormat(" S:%d P:%d  %s", sectionNumber, index, name);
                else
                    TraceFormat(" S:%d P:%d [%s]", sectionNumber, index, name);
                ++index;
            }
            // The walk ends with -2; another negative value is a read error. Taking it for the end
            // would pass off a partial list as complete, and the clean-up would then delete audio
            // still in use.
            if (p != -2) {
                book.CloseBook();
                return kFailed;
            }
        }
        // Tested between sections only, so a long section is read to its end before a cancel takes
        // effect.
        if (Cancelled()) {
            book.CloseBook();
            return kCancelled;
        }
    }
    if (r != -2) {
        TraceFormat("  NG : OpenSection");
        book.CloseBook();
        return kFailed;
    }
    // Without these entries the clean-up would delete the project's own files whenever they lie in
    // the audio folder.
    for (const char* name : {"Ncc.imdn", "ImdTxtTabl.imtt", "ImdPhrInfo.imph"}) AddName(names, name);
    TraceFormat("  Ncc.imdn\n  ImdTxtTabl.imtt\n  ImdPhrInfo.imph");
    // A book without phrases never reaches 100 in the loop, so the final step is posted here.
    if (percent != 100) Post(WM_BOOKSCAN_PROGRESS, 0, 100);
    book.CloseBook();
    return kDone;
}

void CBookFileScan::DeleteFiles(LPCSTR folder, LPCSTR pattern)
{
    const std::string base(folder != nullptr ? folder : "");
    TraceFormat(" DeleteFiles(%s%s)", base.c_str(), pattern != nullptr ? pattern : "");
    if (pattern == nullptr) return;
    // The names are gathered and the search closed before the first deletion, so the folder does
    // not change under an open search. A file that cannot be deleted is traced and the rest still
    // go.
    for (const std::string& name : MatchingFiles(base, pattern))
        if (!DeleteFileA((base + name).c_str())) TraceFormat("  NG : Cannot be removed(%s)", (base + name).c_str());
}

int CBookFileScan::CleanUpFiles(const std::vector<std::string>& names)
{
    TraceFormat("##### CleanUpFiles #####\n%s", m_strAudioFolder.c_str());
    // Without a folder the patterns would reach the current folder.
    if (m_strAudioFolder.empty()) return kFailed;
    // These go first and without a look at the list, so the search below meets only what is left.
    for (const char* extension : {"smil", "html", "htm"}) DeleteFiles(m_strAudioFolder.c_str(), (std::string("*.") + extension).c_str());
    TraceFormat(" FindFile(%s*.*)", m_strAudioFolder.c_str());
    // Names are collected first and deleted after the search is closed; a cancel during the search
    // therefore deletes none of them.
    std::vector<std::string> doomed;
    WIN32_FIND_DATAA data{};
    const HANDLE find = FindFirstFileA((m_strAudioFolder + "*.*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (Cancelled()) {
                FindClose(find);
                return kCancelled;
            }
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
            if (FindName(names, data.cFileName) < 0) doomed.emplace_back(data.cFileName);
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    TraceFormat(" Delete(del)Files");
    for (const std::string& name : doomed) {
        if (Cancelled()) return kCancelled;
        const std::string path = m_strAudioFolder + name;
        if (DeleteFileA(path.c_str()))
            TraceFormat("  %s", path.c_str());
        else
            TraceFormat("  NG : Cannot be removed(%s)", path.c_str());
    }
    return kDone;
}

int CBookFileScan::GetInfoAndCleanUp(LPCSTR bookPath)
{
    // Reset once for both halves: a cancel set before this call is dropped, while one set during
    // the scan also holds for the clean-up.
    if (m_hCancel != nullptr) ResetEvent(m_hCancel);
    std::vector<std::string> names;
    if (GetBookInfo(bookPath, names) != kDone) return 0;
    return CleanUpFiles(names);
}

CBookInfoWorker::CBookInfoWorker(HWND owner) : m_hOwner(owner), m_scanner(owner)
{
}

CBookInfoWorker::~CBookInfoWorker()
{
    // The thread works on this object's members, so it must have ended before they are destroyed.
    // The thread object is deleted after the wait, since its handle is needed for it.
    if (m_pThread != nullptr) {
        SetEvent(m_scanner.GetCancelEvent());
        WaitForSingleObject(m_pThread->m_hThread, INFINITE);
        delete m_pThread;
    }
}

bool CBookInfoWorker::Idle()
{
    if (m_pThread == nullptr) return true;
    if (WaitForSingleObject(m_pThread->m_hThread, 0) != WAIT_OBJECT_0) return false;
    delete m_pThread;
    m_pThread = nullptr;
    return true;
}

CWinThread* CBookInfoWorker::Start(int mode)
{
    m_iMode = mode;
    // Created suspended so that auto-delete is off before the thread can run; otherwise a quick
    // thread could delete its own object and leave m_pThread dangling.
    CWinThread* thread = AfxBeginThread(ThreadEntry, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (thread == nullptr) return nullptr;
    thread->m_bAutoDelete = FALSE;
    m_pThread = thread;
    thread->ResumeThread();
    return thread;
}

CWinThread* CBookInfoWorker::StartGetBookInfo(LPCSTR bookPath)
{
    // The members below are shared with the thread without a lock, so they are changed only once
    // no thread runs.
    if (!Idle()) return nullptr;
    m_strBookPath = bookPath != nullptr ? bookPath : "";
    // The old result is dropped before the start, so that even if no thread can be created, the
    // previous list no longer permits a clean-up.
    m_iLastResult = 0;
    m_strScannedPath.clear();
    return Start(0);
}

CWinThread* CBookInfoWorker::StartCleanUpFiles()
{
    if (!Idle()) return nullptr;
    // A failed or cancelled scan leaves the list empty or partial: cleaning up over it would
    // delete audio the book still uses.
    if (m_iLastResult != kDone || m_strScannedPath != m_strBookPath || m_usedFiles.empty()) {
        TraceFormat("  NG : CleanUpFiles refused (last GetBookInfo %d)", m_iLastResult);
        if (m_hOwner != nullptr) PostMessageA(m_hOwner, WM_BOOKSCAN_FINISHED, 1, kFailed);
        return nullptr;
    }
    return Start(1);
}

UINT CBookInfoWorker::ThreadEntry(LPVOID self)
{
    auto* worker = static_cast<CBookInfoWorker*>(self);
    if (worker->m_iMode == 1) {
        const int result = worker->m_scanner.CleanUpFiles(worker->m_usedFiles);
        if (worker->m_hOwner != nullptr) PostMessageA(worker->m_hOwner, WM_BOOKSCAN_FINISHED, 1, result);
        return 0;
    }
    int result = worker->m_scanner.GetBookInfo(worker->m_strBookPath.c_str(), worker->m_usedFiles);
    // Stored before the result may be replaced by a section index: StartCleanUpFiles compares it
    // with kDone, and a book with an empty section must still pass.
    worker->m_iLastResult = result;
    worker->m_strScannedPath = worker->m_strBookPath;
    worker->m_iSectionIndex = worker->m_scanner.GetEmptySection();
    if (result == kDone && worker->m_iSectionIndex >= 0) result = worker->m_iSectionIndex;
    // Posted last, so the owner finds the list, result and section index already written when the
    // message arrives.
    if (worker->m_hOwner != nullptr) PostMessageA(worker->m_hOwner, WM_BOOKSCAN_FINISHED, 0, result);
    return 0;
}
