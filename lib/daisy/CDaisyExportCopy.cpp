// The export's audio copy on a thread of its own, beside the walk and the writing of the
// book's files.
#include "lib/daisy/CDaisyExportDetail.h"

#include <chrono>
#include <cstdio>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace kelm::daisy::exporting {

namespace {

constexpr kelm::platform::TraceTag kTrace("DAISY export");

// How often a copier waiting for more files looks at the cancel flag, which is set
// without a notice.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

// Blocks of the export's copy: larger than the import's, since most go from file to file
// inside the system (one call a block, no buffer of ours) and progress still comes many
// times a second.
constexpr DWORD kExportCopyBlockBytes = DWORD{8} << 20;

unsigned NextRun()
{
    // Another copier of this process counts on; one of another process started at another
    // time starts elsewhere. A clash still only makes the copy fail: each temporary name
    // is made new, never written over.
    static std::atomic<unsigned> runs{static_cast<unsigned>(
        std::chrono::system_clock::now().time_since_epoch().count() & 0xFFFFFF) << 8};
    return runs++;
}

}  // namespace

AudioCopyThread::AudioCopyThread(const std::atomic<int>& cancel, const CString& targetFolder, std::string targetReal)
    : m_cancel(cancel), m_strTargetFolder(targetFolder), m_targetReal(std::move(targetReal)), m_run(NextRun())
{
}

AudioCopyThread::~AudioCopyThread() { Stop(); }

bool AudioCopyThread::Start() noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);  // each thread counts as running before it looks
    for (int k = 0; k < kCopyThreads; ++k) {
        try {
            m_threads.emplace_back(&AudioCopyThread::Run, this);
            ++m_iRunning;
        } catch (...) {
            kTrace("audio copy thread %d cannot be started", k + 1);
            break;
        }
    }
    return m_iRunning > 0;
}

void AudioCopyThread::Add(const CDExportAudioElement& entry)
{
    Job job;
    job.entry = entry;
    job.entry.bInPlace = false;
    job.entry.bNewTarget = true;
    // A source in the book folder may be the book's own file: only the names tell.
    job.waitsForSettle = m_targetReal.empty() ||
                         kelm::platform::JoinPath(m_targetReal, kelm::platform::NameOfPath(entry.key)) == entry.key;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        char name[48];
        std::snprintf(name, sizeof name, "~kelm-%08x-%zu.part", m_run, m_jobs.size() + 1);
        job.entry.strTargetPath = CString(kelm::platform::JoinPath(std::string_view(m_strTargetFolder), name));
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void AudioCopyThread::Settle(const AudioFileList& files)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t i = 0; i < m_jobs.size() && i < files.Count(); ++i) {
            m_jobs[i].finalPath = files.Entry(i).strTargetPath;
            m_jobs[i].inPlace = files.Entry(i).bInPlace;
        }
        m_bSettled = true;
    }
    m_changed.notify_all();
}

void AudioCopyThread::Stop() noexcept
{
    m_bStop = true;
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        if (thread.joinable()) thread.join();
}

AudioCopyThread::News AudioCopyThread::TakeNews(bool wait)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The blocks' news is gathered for a poll's time: waking the exporting thread at each
    // block cost more than the progress is worth (the values all come, a little later).
    if (wait) m_changed.wait_for(guard, kCancelPoll, [this] { return m_news.ended; });
    News news;
    news.bytesCopied.swap(m_news.bytesCopied);
    news.ended = m_news.ended;
    news.result = m_news.result;
    return news;
}

void AudioCopyThread::Note(DWORD bytes)
{
    // No notice: TakeNews looks at the queue when its poll ends.
    std::lock_guard<std::mutex> guard(m_lock);
    m_bytesCopied += bytes;
    m_news.bytesCopied.push_back(m_bytesCopied);
}

int AudioCopyThread::TakeJob(CDExportAudioElement& entry)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const auto done = [this](const Job& job) { return job.taken || (m_bSettled && job.inPlace); };
    for (;;) {
        if (Stopped()) return kStopped;
        while (m_nFirstUntaken < m_jobs.size() && done(m_jobs[m_nFirstUntaken])) ++m_nFirstUntaken;
        size_t index = m_nFirstUntaken;
        while (index < m_jobs.size() && (done(m_jobs[index]) || (m_jobs[index].waitsForSettle && !m_bSettled)))
            ++index;
        if (index < m_jobs.size()) {
            m_jobs[index].taken = true;
            entry = m_jobs[index].entry;
            return static_cast<int>(index);
        }
        if (m_bSettled) return kAllTaken;
        m_changed.wait_for(guard, kCancelPoll);
    }
}

CopyResult AudioCopyThread::NameCopies()
{
    // Each thread renames what is ready, one copy at a time and outside the lock: a rename
    // over a large file frees its blocks, which takes about as long as copying them, so
    // the threads do it side by side.
    for (;;) {
        CString from;
        CString to;
        size_t index = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_bSettled) return CopyResult::Done;
            const auto claimed = [](const Job& job) { return job.naming || job.inPlace; };
            while (m_nNamed < m_jobs.size() && claimed(m_jobs[m_nNamed])) ++m_nNamed;
            index = m_nNamed;
            while (index < m_jobs.size() && (claimed(m_jobs[index]) || !m_jobs[index].copied)) ++index;
            if (index == m_jobs.size()) return CopyResult::Done;
            m_jobs[index].naming = true;
            from = m_jobs[index].entry.strTargetPath;
            to = m_jobs[index].finalPath;
        }
        const bool named = MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != FALSE;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!named) {
            kTrace("\"%s\" cannot be named \"%s\"", static_cast<LPCSTR>(from), static_cast<LPCSTR>(to));
            return CopyResult::WriteFailed;
        }
        m_jobs[index].renamed = true;
    }
}

CopyResult AudioCopyThread::CopyJobs(std::vector<BYTE>& buffer)
{
    const auto progress = [this](DWORD bytes) { Note(bytes); };
    const auto stopped = [this] { return Stopped(); };
    for (;;) {
        CDExportAudioElement entry;
        const int index = TakeJob(entry);
        if (index == kStopped) return CopyResult::Cancelled;
        if (index != kAllTaken) {
            if (const CopyResult result = CopyAudioFile(entry, buffer, progress, stopped, kExportCopyBlockBytes);
                result != CopyResult::Done)
                return result;
        }
        if (index != kAllTaken) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_jobs[static_cast<size_t>(index)].copied = true;
        }
        // Each copy takes its name as soon as it and the ones before it are whole.
        if (const CopyResult named = NameCopies(); named != CopyResult::Done || index == kAllTaken) return named;
    }
}

void AudioCopyThread::Run() noexcept
{
    CopyResult result = CopyResult::Done;
    try {
        // Made by the copy only if its bytes pass through this process (a CD track, a file
        // system that cannot copy inside itself): zero-filling blocks that the copy inside
        // the system never reads took a quarter of an export's processor time.
        std::vector<BYTE> buffer;
        result = CopyJobs(buffer);
    } catch (...) {
        // An exception never leaves a thread: the copy counts as failed.
        kTrace("the audio copy stopped on an exception");
        result = CopyResult::WriteFailed;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // A failure stops the other threads and is what the copy ends with.
    if (result == CopyResult::ReadFailed || result == CopyResult::WriteFailed) {
        m_bFailed = true;
        if (m_result == CopyResult::Done || m_result == CopyResult::Cancelled) m_result = result;
    } else if (result == CopyResult::Cancelled && m_result == CopyResult::Done) {
        m_result = CopyResult::Cancelled;
    }
    if (--m_iRunning == 0) {
        // The last thread: a copy that did not reach its name goes, so no temporary file
        // is left behind.
        for (const Job& job : m_jobs) {
            if (job.copied && !job.renamed && !DeleteFileA(job.entry.strTargetPath))
                kTrace("the copy \"%s\" could not be deleted", static_cast<LPCSTR>(job.entry.strTargetPath));
        }
        m_news.ended = true;
        m_news.result = m_result;
    }
    m_changed.notify_all();
}

}  // namespace kelm::daisy::exporting
