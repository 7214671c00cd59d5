// The MMC reply decoders over any bytes, and the two-call write speed table. The input is
// one reply for every decoder (each reads only the span it is given), then split in two:
// the drive's answers to a first MODE SENSE of page 0x2A and to a second one. Rules: a
// caller's table sized by the first answer's count is never filled past its room, whatever
// the second says (AddressSanitizer sees the table on the heap); a count is never negative;
// a speed stored has a factor.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lib/disc/CTmkDataConvert.h"
#include "lib/disc/MmcCommands.h"

namespace {

namespace mmc = kelm::disc::mmc;

/// A drive whose data-in replies are the given answers, one a command, then nothing.
class ScriptedChannel final : public mmc::Channel {
public:
    explicit ScriptedChannel(std::vector<std::string> answers) : m_answers(std::move(answers)) {}
    bool LongCdb() const override { return true; }
    BYTE* Stage(DWORD size) override
    {
        m_area.assign(size, 0);
        return m_area.data();
    }
    mmc::Outcome Send(std::span<const BYTE>, mmc::Data data, BYTE* area, DWORD length, DWORD) override
    {
        mmc::Outcome outcome;
        outcome.completed = true;
        outcome.ok = true;
        if (data == mmc::Data::In) {
            const std::string answer = m_next < m_answers.size() ? m_answers[m_next] : std::string();
            ++m_next;
            outcome.moved = DWORD(std::min<size_t>(answer.size(), length));
            std::memcpy(area, answer.data(), outcome.moved);
        }
        return outcome;
    }
    void ReportFailure(const mmc::Command&) override {}

private:
    std::vector<std::string> m_answers;
    size_t m_next = 0;
    std::vector<BYTE> m_area;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const BYTE> reply(data, size);
    INQFORM inquiry{};
    CTmkDataConvert::ConvertInquiry(reply, &inquiry);
    DRIVEPARAM param{};
    CTmkDataConvert::ConvertDriveParam(reply, &param);
    PLAYINFO play{};
    CTmkDataConvert::ConvertPlayInfo(reply, &play, size > 0 ? data[0] & 1 : 0);
    DISCTOC toc{};
    CTmkDataConvert::ConvertSessionParam(reply, &toc);
    CTmkDataConvert::ConvertTocParam(reply, &toc);
    CTmkDataConvert::ConvertPmaParam(reply, &toc);
    DISCATIP atip{};
    CTmkDataConvert::ConvertAtipParam(reply, &atip);
    auto text = std::make_unique<CDTEXTFRM>();
    (void)CTmkDataConvert::ConvertTextParam(reply, text.get(), 0);
    SENSEKEY sense{};
    CTmkDataConvert::ConvertSenseData(reply, &sense);
    DISCINFO disc{};
    CTmkDataConvert::ConvertDiscInfo(reply, &disc);
    TRACKINFO track{};
    CTmkDataConvert::ConvertTrackInfo(reply, &track);

    // The two-call speed table: the first answer sizes the caller's table.
    const size_t half = size / 2;
    const std::string first(reinterpret_cast<const char*>(data), half);
    const std::string second(reinterpret_cast<const char*>(data) + half, size - half);
    ScriptedChannel asked({first});
    int count = 0;
    (void)mmc::GetWriteSpeedPerformance(asked, &count, nullptr, 0);
    kelm::fuzz::Rule(count >= 0, "a count is never negative", std::to_string(count));
    // A drive without descriptors is tried speed by speed: every further answer is the second.
    std::vector<std::string> answers(1 + 256, second);
    ScriptedChannel again(answers);
    const int room = std::min(count, 64);
    auto table = std::make_unique<WRITESPEED[]>(size_t(std::max(room, 1)));
    int offered = room;
    (void)mmc::GetWriteSpeedPerformance(again, &offered, table.get(), 0);
    kelm::fuzz::Rule(offered >= 0, "a count is never negative", std::to_string(offered));
    for (int i = 0; i < std::min(room, offered); ++i)
        kelm::fuzz::Rule(table[size_t(i)].wFactor != 0, "a speed stored has a factor", std::to_string(i));
    return 0;
}
