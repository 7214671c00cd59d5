// The export's audio copy on a thread of its own, beside the writing of the book's files.
#include "lib/daisy/CDaisyExportDetail.h"

#include "platform/Trace.h"

namespace kelm::daisy::exporting {

namespace {

constexpr kelm::platform::TraceTag kTrace("DAISY export");

}  // namespace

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

void AudioCopyThread::Stop() noexcept
{
    m_bStop = true;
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
    m_changed.notify_one();
}

void AudioCopyThread::Run() noexcept
{
    CopyResult result = CopyResult::Done;
    try {
        std::vector<BYTE> buffer(kCopyBlockBytes);
        uint64_t copied = 0;
        const auto progress = [&](DWORD bytes) {
            copied += bytes;
            Note(copied);
        };
        const auto stopped = [this] { return m_bStop.load() || m_cancel.load() != 0; };
        for (size_t i = 0; i < m_files.Count() && result == CopyResult::Done; ++i) {
            const CDExportAudioElement& entry = m_files.Entry(i);
            if (!entry.bInPlace) result = CopyAudioFile(entry, buffer, progress, stopped);
        }
    } catch (...) {
        // An exception never leaves a thread: the copy counts as failed.
        kTrace("the audio copy stopped on an exception");
        result = CopyResult::WriteFailed;
    }
    if (result == CopyResult::ReadFailed || result == CopyResult::WriteFailed) m_bFailed = true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_news.ended = true;
        m_news.result = result;
    }
    m_changed.notify_one();
}

}  // namespace kelm::daisy::exporting
