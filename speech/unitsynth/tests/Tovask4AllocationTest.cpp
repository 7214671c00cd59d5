// libtovask4.so when memory runs out: every allocation of a synthesizer's creation and of
// a sentence is made to fail in turn (operator new, replaced in this program, is what the
// library allocates with), and each answers null or -5 and leaves nothing behind (the
// leak check of AddressSanitizer judges the last part).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "speech/unitsynth/Tovask4.h"

namespace {

std::atomic<long> g_failAt{0};  // the allocation that fails, counted down; 0: none

bool Fails()
{
    long left = g_failAt.load();
    while (left > 0 && !g_failAt.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

}  // namespace

void* operator new(std::size_t size)
{
    if (Fails()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (Fails()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

const std::string kVoice = std::string(KELM_VOICES) + "/ja-m-11k.voice";

// The PCM of a text (`pcm` is resized within the capacity it is given, so nothing here
// allocates), or the failure of its start or pull.
int32_t Speak(void* h, const std::string& text, std::vector<char>& pcm)
{
    pcm.resize(pcm.capacity());
    const int32_t started = SYT_generatePcmStart(h, text.c_str(), 0);
    int32_t got = 0;
    const int32_t pulled = SYT_generatePcm(h, pcm.data(), static_cast<int32_t>(pcm.size()), &got);
    pcm.resize(static_cast<size_t>(got));
    return started != SYT_OK ? started : pulled;
}

// Runs `attempt` with its n-th allocation made to fail, for n = 1, 2, ... until a run no
// longer reaches the n-th; `check` (n, what attempt answered) after each run, with
// allocations working again.
template <typename Attempt, typename Check>
void FailEachAllocationInTurn(Attempt attempt, Check check)
{
    for (long n = 1;; ++n) {
        g_failAt = n;
        const auto result = attempt();
        const bool fired = g_failAt.load() == 0;
        g_failAt = 0;
        check(n, result);
        if (!fired) break;  // no allocation was left to fail
    }
}

// A creation whose allocation fails is null (-5, or -10 where the voice file's reader
// could not hold what it read); one that absorbed the failure speaks as any other.
TEST(Tovask4Allocation, EveryFailedAllocationOfCreationGivesNullOrAWorkingHandle)
{
    const std::string text = kelm::platform::Utf8ToCp932("サクラ。");
    std::vector<char> expected, pcm;
    expected.reserve(1 << 20);
    pcm.reserve(1 << 20);
    {
        void* h = SYT_syntheInit(kVoice.c_str(), 1, 0, nullptr, 1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(Speak(h, text, expected), SYT_OK);
        SYT_syntheEnd(h);
    }
    int refused = 0;
    int32_t err = 0;
    FailEachAllocationInTurn([&] { return SYT_syntheInit(kVoice.c_str(), 1, 0, &err, 1); }, [&](long n, void* h) {
        if (!h) {
            ++refused;
            EXPECT_TRUE(err == SYT_NO_MEMORY || err == SYT_NO_VOICE) << n << ": " << err;
        } else {
            EXPECT_EQ(err, SYT_OK) << n;
            EXPECT_EQ(Speak(h, text, pcm), SYT_OK) << n;
            EXPECT_EQ(pcm, expected) << n;
            SYT_syntheEnd(h);
        }
    });
    EXPECT_GT(refused, 2);
}

// A sentence whose allocation fails is -5 and hands out nothing; one that absorbed the
// failure gives the same PCM as without it.
TEST(Tovask4Allocation, EveryFailedAllocationOfASentenceGivesMinus5AndNothingOfIt)
{
    void* h = SYT_syntheInit(kVoice.c_str(), 1, 0, nullptr, 1);
    ASSERT_NE(h, nullptr);
    const std::string text = kelm::platform::Utf8ToCp932("サクラ。");
    std::vector<char> expected, pcm;
    expected.reserve(1 << 20);
    pcm.reserve(1 << 20);
    ASSERT_EQ(Speak(h, text, expected), SYT_OK);
    ASSERT_FALSE(expected.empty());
    int failed = 0;
    FailEachAllocationInTurn([&] { return Speak(h, text, pcm); }, [&](long n, int32_t result) {
        if (result == SYT_OK) {
            EXPECT_EQ(pcm, expected) << n;
        } else {
            ++failed;
            EXPECT_EQ(result, SYT_NO_MEMORY) << n;
            EXPECT_TRUE(pcm.empty()) << n;
        }
    });
    EXPECT_GT(failed, 2);
    SYT_syntheEnd(h);
}

// The HMK calls when memory runs out: a dictionary whose load fails is -5 and the one held
// before stays; a phrase whose start fails is -5 and hands out nothing.
TEST(Tovask4Allocation, EveryFailedAllocationOfAPhraseGivesMinus5)
{
    char folder[] = "/tmp/kelm-phrase-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    ASSERT_EQ(std::system(("/usr/bin/python3 '" KELM_SOURCE_DIR "/speech/unitsynth/tests/phrasedic.py' write '" + dir + "'").c_str()), 0);
    const std::string good = dir + "/good-le.hmk";
    const std::string word = kelm::platform::Utf8ToCp932("サク’ラ");
    void* h = SYT_syntheInit(kVoice.c_str(), 1, 0, nullptr, 1);
    ASSERT_NE(h, nullptr);

    int failed = 0;
    // A first load that fails leaves no dictionary; a later one leaves the first.
    int32_t held = HMK_checkParam(h, 1, word.c_str(), 0);
    EXPECT_EQ(held, HMK_NO_DICTIONARY);
    FailEachAllocationInTurn([&] { return HMK_setPhraseDic(h, good.c_str()); },
        [&](long n, int32_t result) {
            if (result != SYT_OK) {
                ++failed;
                EXPECT_EQ(result, SYT_NO_MEMORY) << n;
                EXPECT_EQ(HMK_checkParam(h, 1, word.c_str(), 0), held) << n;
            }
            held = HMK_checkParam(h, 1, word.c_str(), 0);
        });
    EXPECT_GT(failed, 2);

    ASSERT_EQ(HMK_setPhraseDic(h, good.c_str()), SYT_OK);
    std::vector<char> expected, pcm;
    expected.reserve(1 << 20);
    pcm.reserve(1 << 20);
    const auto speak = [&](std::vector<char>& out) {
        out.resize(out.capacity());
        const int32_t started = HMK_generatePcmStart(h, 1, word.c_str(), 0);
        int32_t got = 0;
        const int32_t pulled = HMK_generatePcm(h, out.data(), static_cast<int32_t>(out.size()), &got);
        out.resize(static_cast<size_t>(got));
        return started != SYT_OK ? started : pulled;
    };
    ASSERT_EQ(speak(expected), SYT_OK);
    failed = 0;
    FailEachAllocationInTurn([&] { return speak(pcm); }, [&](long n, int32_t result) {
        if (result == SYT_OK) {
            EXPECT_EQ(pcm, expected) << n;
        } else {
            ++failed;
            // A failed start chose no phrase: its pull is -4 and hands out nothing.
            EXPECT_EQ(result, SYT_NO_MEMORY) << n;
            EXPECT_TRUE(pcm.empty()) << n;
        }
    });
    EXPECT_GT(failed, 2);
    SYT_syntheEnd(h);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
