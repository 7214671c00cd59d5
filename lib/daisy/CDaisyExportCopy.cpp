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
    try {
        m_thread = std::thread(&AudioCopyThread::Run, this);
        return true;
    } catch (...) {
        kTrace("the audio copy thread cannot be started");
        return false;
    }
}

void AudioCopyThread::Add(const CDExportAudioElement& entry)
{
    Job job;
    job.entry = entry;
    job.entry.bInPlace = false;
    job.entry.bNewTarget = true;
    char name[48];
    std::snprintf(name, sizeof name, "~kelm-%08x-%zu.part", m_run, m_jobs.size() + 1);
    job.entry.strTargetPath = CString(kelm::platform::JoinPath(std::string_view(m_strTargetFolder), name));
    // A source in the book folder may be the book's own file: only the names tell.
    job.waitsForSettle = m_targetReal.empty() ||
                         kelm::platform::JoinPath(m_targetReal, kelm::platform::NameOfPath(entry.key)) == entry.key;
    {
        std::lock_guard<std::mutex> guard(m_lock);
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
    if (m_thread.joinable()) m_thread.join();
}

AudioCopyThread::News AudioCopyThread::TakeNews(bool wait)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (wait) m_changed.wait(guard, [this] { return m_news.ended || !m_news.bytesCopied.empty(); });
    News news;
    news.bytesCopied.swap(m_news.bytesCopied);
    news.ended = m_news.ended;
    news.result = m_news.result;
    return news;
}

void AudioCopyThread::Note(uint64_t bytesCopied)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_news.bytesCopied.push_back(bytesCopied);
    }
    m_changed.notify_all();
}

int AudioCopyThread::TakeJob(size_t& first, CDExportAudioElement& entry)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const auto done = [this](const Job& job) { return job.copied || (m_bSettled && job.inPlace); };
    for (;;) {
        if (Stopped()) return kStopped;
        while (first < m_jobs.size() && done(m_jobs[first])) ++first;
        size_t index = first;
        while (index < m_jobs.size() && (done(m_jobs[index]) || (m_jobs[index].waitsForSettle && !m_bSettled)))
            ++index;
        if (index < m_jobs.size()) {
            entry = m_jobs[index].entry;
            return static_cast<int>(index);
        }
        if (m_bSettled) return kAllCopied;
        m_changed.wait_for(guard, kCancelPoll);
    }
}

CopyResult AudioCopyThread::CopyAll(std::vector<BYTE>& buffer)
{
    uint64_t copied = 0;
    const auto progress = [&](DWORD bytes) {
        copied += bytes;
        Note(copied);
    };
    const auto stopped = [this] { return Stopped(); };
    size_t first = 0;
    for (;;) {
        CDExportAudioElement entry;
        const int index = TakeJob(first, entry);
        if (index == kStopped) return CopyResult::Cancelled;
        if (index == kAllCopied) break;
        if (const CopyResult result = CopyAudioFile(entry, buffer, progress, stopped); result != CopyResult::Done)
            return result;
        std::lock_guard<std::mutex> guard(m_lock);
        m_jobs[static_cast<size_t>(index)].copied = true;
    }
    // Every file is whole under its temporary name: each now takes its own.
    std::lock_guard<std::mutex> guard(m_lock);
    for (Job& job : m_jobs) {
        if (job.inPlace) continue;
        if (Stopped()) return CopyResult::Cancelled;
        if (!MoveFileExA(job.entry.strTargetPath, job.finalPath, MOVEFILE_REPLACE_EXISTING)) {
            kTrace("\"%s\" cannot be named \"%s\"", static_cast<LPCSTR>(job.entry.strTargetPath),
                   static_cast<LPCSTR>(job.finalPath));
            return CopyResult::WriteFailed;
        }
        job.renamed = true;
    }
    return CopyResult::Done;
}

void AudioCopyThread::Run() noexcept
{
    CopyResult result = CopyResult::Done;
    try {
        std::vector<BYTE> buffer(kCopyBlockBytes);
        result = CopyAll(buffer);
    } catch (...) {
        // An exception never leaves a thread: the copy counts as failed.
        kTrace("the audio copy stopped on an exception");
        result = CopyResult::WriteFailed;
    }
    if (result == CopyResult::ReadFailed || result == CopyResult::WriteFailed) m_bFailed = true;
    std::lock_guard<std::mutex> guard(m_lock);
    // A copy that did not reach its name goes: no temporary file is left behind.
    for (const Job& job : m_jobs) {
        if (job.copied && !job.renamed && !DeleteFileA(job.entry.strTargetPath))
            kTrace("the copy \"%s\" could not be deleted", static_cast<LPCSTR>(job.entry.strTargetPath));
    }
    m_news.ended = true;
    m_news.result = result;
    m_changed.notify_all();
}

}  // namespace kelm::daisy::exporting
