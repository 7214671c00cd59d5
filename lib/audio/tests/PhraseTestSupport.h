// Helpers of the tests that cut recordings into phrases: a log of the phrase messages and
// a fixture of espeak-ng utterances joined by known pauses.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/audio/IAudioDemandDispatcher.h"
#include "platform/testing/TestSupport.h"

namespace kelm::audiotest {

/// One phrase message as it came.
struct Message {
    ULONG start;
    ULONG end;
    int kind;
    std::thread::id thread;
};

/// Every phrase message, with the thread it came on.
class MessageLog : public IAudioDemandDispatcher {
public:
    void OnPhraseMessage(ULONG startMs, ULONG endMs, int kind) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back({startMs, endMs, kind, std::this_thread::get_id()});
    }
    std::vector<Message> All() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }
    std::vector<Message> OfKind(int kind) const
    {
        std::vector<Message> found;
        for (const Message& m : All())
            if (m.kind == kind) found.push_back(m);
        return found;
    }
    /// The kinds in order, "S" START, "D" DETECT, "N" NOVOC, "M" NOVOC_MID, "E-1"... endings.
    std::string Kinds() const
    {
        std::string text;
        for (const Message& m : All()) {
            if (!text.empty()) text += ' ';
            static const char* const names[] = {"S", "D", "N", "M"};
            text += m.kind >= 0 && m.kind <= 3 ? std::string(names[m.kind]) : "E" + std::to_string(m.kind);
        }
        return text;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Message> m_messages;
};

/// Five utterances of espeak-ng at 44,100 Hz, trimmed by sox at the detector's level, joined
/// by digital silences of kGapSeconds; optionally with white noise of peak -45 dBFS mixed in.
struct Utterances {
    std::vector<short> samples;
    std::vector<size_t> starts;  // first sample of each utterance
    std::vector<size_t> ends;    // one past its last sample
};

inline constexpr double kGapSeconds[] = {0.3, 0.8, 1.2, 3.5};

/// Empty, with a test failure, when espeak-ng or sox fails.
Utterances MakeUtterances(const kelm::testing::TempDir& dir, bool noise);

}  // namespace kelm::audiotest
