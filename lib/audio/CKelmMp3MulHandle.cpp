#include "lib/audio/CKelmMp3MulHandle.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Trace.h"

namespace {

// The library's shared tables are built once per process (a no-op in recent versions,
// needed by older ones before the first state is created).
void InitLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { (void)mpg123_init(); });
}

constexpr kelm::platform::TraceTag kTrace("CKelmMp3MulHandle");

}  // namespace

CKelmMp3MulHandle::CKelmMp3MulHandle()
{
    InitLibraryOnce();
    int error = MPG123_OK;
    m_pState = mpg123_new(nullptr, &error);
    if (m_pState == nullptr) {
        kTrace("no decoding state");
        return;
    }
    // Every sample of every frame (no trimming of encoder delay and padding), and nothing
    // printed on the console.
    if (mpg123_param(m_pState, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK ||
        mpg123_param(m_pState, MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK) {
        kTrace("flags: %s", mpg123_strerror(m_pState));
        mpg123_delete(m_pState);
        m_pState = nullptr;
    }
}

CKelmMp3MulHandle::~CKelmMp3MulHandle()
{
    if (m_pState != nullptr) mpg123_delete(m_pState);
}

bool CKelmMp3MulHandle::Start(DWORD samplesPerSec, DWORD channels)
{
    m_pending = {};
    if (m_pState == nullptr) return false;
    (void)mpg123_close(m_pState);
    // Only the stream's own format is allowed, so the library neither converts nor picks
    // another encoding; a later frame of another channel count is mixed to this one.
    m_nRate = static_cast<long>(samplesPerSec);
    m_nChannels = channels == 1 ? MPG123_MONO : MPG123_STEREO;
    if (mpg123_format_none(m_pState) != MPG123_OK ||
        mpg123_format(m_pState, m_nRate, m_nChannels, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(m_pState) != MPG123_OK) {
        kTrace("start: %s", mpg123_strerror(m_pState));
        return false;
    }
    return true;
}

bool CKelmMp3MulHandle::FeedInput(DWORD bytes)
{
    if (m_pState == nullptr || bytes > kInputBytes) return false;
    if (mpg123_feed(m_pState, m_input.data(), bytes) != MPG123_OK) {
        kTrace("feed: %s", mpg123_strerror(m_pState));
        return false;
    }
    return true;
}

CKelmMp3MulHandle::Step CKelmMp3MulHandle::DecodeFrame()
{
    m_pending = {};
    if (m_pState == nullptr) return Step::Failed;
    for (;;) {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(m_pState, &frameNumber, &audio, &bytes);
        if (result == MPG123_OK) {
            if (audio != nullptr) m_pending = std::span<const BYTE>(audio, bytes);
            return Step::Frame;
        }
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(m_pState, &rate, &channels, &encoding) != MPG123_OK || rate != m_nRate ||
                channels != m_nChannels || encoding != MPG123_ENC_SIGNED_16) {
                kTrace("the stream changed its output format");
                return Step::Failed;
            }
            continue;
        }
        if (result == MPG123_NEED_MORE) return Step::NeedMore;
        if (result == MPG123_DONE) return Step::Ended;
        kTrace("decode: %s", mpg123_strerror(m_pState));
        return Step::Failed;
    }
}

DWORD CKelmMp3MulHandle::TakePcm(BYTE* out, DWORD bytes) noexcept
{
    const size_t take = std::min<size_t>(bytes, m_pending.size());
    if (take > 0) std::memcpy(out, m_pending.data(), take);
    m_pending = m_pending.subspan(take);
    return static_cast<DWORD>(take);
}

void CKelmMp3MulHandle::Reset() noexcept
{
    m_pending = {};
    if (m_pState != nullptr) (void)mpg123_close(m_pState);
}
