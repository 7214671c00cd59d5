#include "speech/driver/UnitStream.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/Trace.h"
#include "speech/driver/PitchContour.h"
#include "speech/driver/PitchPeriods.h"
#include "speech/driver/UnitCommands.h"

namespace kelm::driver {

namespace {

constexpr kelm::platform::TraceTag kTrace("Unit stream");

// The gain factor by volume 0..9: each step about 1.41 times the one before; the high tone
// table starts about 1.25 times higher and meets the plain one at full scale.
constexpr std::array<BYTE, 10> kPlainGain = {11, 16, 22, 32, 45, 64, 90, 128, 180, 255};
constexpr std::array<BYTE, 10> kHighToneGain = {14, 20, 28, 40, 57, 80, 114, 161, 227, 255};
constexpr int8_t kHighToneCoefficient = -102;

// A silence, however long, before an unvoiced consonant that follows sound.
constexpr int kMinClosureSamples = 40;
constexpr int kMaxRecordSamples = std::numeric_limits<WORD>::max();
constexpr int kMaxDeltas = 255;
constexpr int kFrameMs = 8;
constexpr int kPeriodTableSamplesPerMs = 11;  // the period table's rate, 11,025 Hz, in whole samples per ms

constexpr int kConsonantS = 25, kConsonantSH = 26;

// One phoneme of the clause to lay.
struct Phone {
    int code = 0;
    int lengthMs = 0;
    bool pause = false;        // a pause or clause end (code 0)
    bool silent = false;       // a geminate laid as silence
    bool fallingEnd = false;   // the last vowel before "。"
};

std::vector<Phone> PhonesOf(const TimedClause& clause)
{
    std::vector<Phone> phones;
    int addMs = 0;  // a geminate's length going to the s or sH after it
    auto push = [&](Phone phone) {
        phone.lengthMs += addMs;
        addMs = 0;
        phones.push_back(phone);
    };
    auto nextSound = [&](size_t i) {  // the next item past accent items, or null
        for (size_t j = i + 1; j < clause.size(); ++j)
            if (!IsAccent(clause[j].Item())) return &clause[j];
        return static_cast<const TimedMora*>(nullptr);
    };
    for (size_t i = 0; i < clause.size(); ++i) {
        const TimedMora& t = clause[i];
        const ProsodyItem itemOf = t.Item();
        if (IsAccent(itemOf)) continue;
        if (IsPause(itemOf) || IsClauseEnd(itemOf)) {
            if (t.vowelMs > 0) push({item::kSilence, t.vowelMs, true, false, false});
            continue;
        }
        if (!IsMora(itemOf)) continue;
        if (t.code != item::kNoConsonant) push({t.code, t.consonantMs, false, false, false});
        if (t.value == item::kGeminate) {
            const TimedMora* next = nextSound(i);
            if (next && IsMora(next->Item()) && (next->code == kConsonantS || next->code == kConsonantSH))
                addMs += t.vowelMs;
            else
                push({item::kGeminate, t.vowelMs, false, true, false});
            continue;
        }
        const bool fallingEnd = i + 2 < clause.size() && IsAccent(clause[i + 1].Item()) &&
                                clause[i + 2].code == item::kStopEnd;
        push({t.value, t.vowelMs, false, false, fallingEnd});
    }
    return phones;
}

// Lays the records of one clause, keeping the sample position and the carried length.
class StreamBuilder {
public:
    StreamBuilder(std::span<const uint16_t> contour, const VoiceDictionary& dictionary)
        : m_contour(contour),
          m_iSamplesPerMs(std::max<int>(1, static_cast<int>(dictionary.SampleRate() / 1000)))
    {
    }

    UnitCommandWriter& Writer() noexcept { return m_writer; }
    int SamplesPerMs() const noexcept { return m_iSamplesPerMs; }

    /// The period at the clause position `at` samples (design note 3).
    int PeriodAt(int64_t at) const noexcept
    {
        int index = 0;
        if (!m_contour.empty()) {
            const int64_t frame = std::max<int64_t>(0, at) / (int64_t{kFrameMs} * m_iSamplesPerMs);
            index = m_contour[static_cast<size_t>(std::min<int64_t>(frame, static_cast<int64_t>(m_contour.size()) - 1))];
        }
        return std::max(1, PitchPeriodTable()[static_cast<size_t>(ClampPitchIndex(index))] * m_iSamplesPerMs /
                               kPeriodTableSamplesPerMs);
    }
    int PeriodHere() const noexcept { return PeriodAt(m_clauseAt); }

    /// One period of a part; `counted` false lays it outside the clause's time.
    void Period(const UnitPart& part, int period, bool counted = true)
    {
        m_writer.Unit(UnitCommand::OnePeriod, static_cast<WORD>(std::min(period, kMaxRecordSamples)), part.position,
                      part.a, part.b);
        if (counted) Advance(period);
    }
    void Silence(int samples)
    {
        for (; samples > 0; samples -= kMaxRecordSamples) {
            const int piece = std::min(samples, kMaxRecordSamples);
            m_writer.Pause(static_cast<WORD>(piece));
            Advance(piece);
        }
    }
    void Stretch(UnitCommand type, const UnitPart& part, int samples)
    {
        for (; samples > 0; samples -= kMaxRecordSamples) {
            const int piece = std::min(samples, kMaxRecordSamples);
            m_writer.Unit(type, static_cast<WORD>(piece), part.position, part.a, part.b);
            Advance(piece);
        }
    }
    /// The periods of a marked middle as 136 records, a new record where one is full or a
    /// period differs from the one before by more than a signed byte.
    void Marked(const UnitPart& part, std::span<const int> periods)
    {
        size_t first = 0;
        while (first < periods.size()) {
            std::vector<int8_t> deltas;
            size_t k = first + 1;
            for (; k < periods.size() && deltas.size() < kMaxDeltas; ++k) {
                const int delta = periods[k] - periods[k - 1];
                if (delta < std::numeric_limits<int8_t>::min() || delta > std::numeric_limits<int8_t>::max()) break;
                deltas.push_back(static_cast<int8_t>(delta));
            }
            m_writer.Periods(static_cast<WORD>(std::min(periods[first], kMaxRecordSamples)), part.position, part.a,
                             part.b, deltas);
            for (size_t j = first; j < k; ++j) Advance(periods[j]);
            first = k;
        }
    }
    void End(int samples)
    {
        if (samples > kMaxRecordSamples) {
            Silence(samples - kMaxRecordSamples);
            samples = kMaxRecordSamples;
        }
        m_writer.End(static_cast<WORD>(std::max(1, samples)));
    }

    int64_t At() const noexcept { return m_clauseAt; }

private:
    void Advance(int samples) noexcept { m_clauseAt += samples; }

    std::span<const uint16_t> m_contour;
    int m_iSamplesPerMs;
    int64_t m_clauseAt = 0;
    UnitCommandWriter m_writer;
};

// The periods a pitch-marked vowel lays for `target` samples from the builder's position:
// at least one; another while it ends no later than half a period past the target.
std::vector<int> PeriodsFor(const StreamBuilder& builder, int64_t target)
{
    std::vector<int> periods;
    int64_t laid = 0;
    do {
        const int period = builder.PeriodAt(builder.At() + laid);
        if (!periods.empty() && laid + period / 2 > target) break;
        periods.push_back(period);
        laid += period;
    } while (laid < target);
    return periods;
}

}  // namespace

BYTE VolumeGain(int volume, int highTone) noexcept
{
    const auto& table = highTone > 0 ? kHighToneGain : kPlainGain;
    return table[static_cast<size_t>(std::clamp(volume, 0, 9))];
}

int8_t ToneCoefficient(int highTone) noexcept { return highTone > 0 ? kHighToneCoefficient : 0; }

int NeighbourClass(int code) noexcept
{
    if (code == item::kDevoicedI) return item::kI;
    if (code == item::kDevoicedU) return item::kU;
    if ((code >= item::kFirstConsonant && code <= item::kLastConsonant) || code == item::kGeminate) return item::kSilence;
    return code;
}

bool FindContextUnit(const VoiceDictionary& dictionary, int section, int previous, int current, int next,
                     UnitEntry& entry) noexcept
{
    return dictionary.FindUnit(section, previous, current, next, entry) ||
           dictionary.FindUnit(section, NeighbourClass(previous), current, NeighbourClass(next), entry) ||
           dictionary.FindUnit(section, 0, current, 0, entry) ||
           (current == item::kSilence && dictionary.FindUnit(section, 0, 0, 0, entry));
}

std::vector<BYTE> BuildUnitStream(const TimedClause& clause, std::span<const uint16_t> contour,
                                  const ClauseSettings& settings, const VoiceDictionary& dictionary, int section)
{
    const std::vector<Phone> phones = PhonesOf(clause);
    if (phones.empty()) return {};
    StreamBuilder builder(contour, dictionary);
    UnitCommandWriter& writer = builder.Writer();
    writer.Gain(UnitCommand::GainOne, VolumeGain(settings.volume, settings.highTone));
    writer.Tone(ToneCoefficient(settings.highTone));

    UnitEntry silence;
    if (FindContextUnit(dictionary, section, 0, 0, 0, silence)) {
        // The opening period is laid before the clause's time starts.
        builder.Period(silence.parts[0], builder.PeriodHere(), false);
    }
    const bool endsInPause = phones.back().pause;
    int64_t carry = 0;
    for (size_t k = 0; k < phones.size(); ++k) {
        const Phone& phone = phones[k];
        const int previous = k > 0 ? phones[k - 1].code : item::kSilence;
        const int next = k + 1 < phones.size() ? phones[k + 1].code : item::kSilence;
        const int64_t target = int64_t{phone.lengthMs} * builder.SamplesPerMs() + carry;
        const int64_t start = builder.At();
        const bool last = k + 1 == phones.size();
        UnitEntry entry;
        if (phone.silent || !FindContextUnit(dictionary, section, previous, phone.code, next, entry)) {
            if (!phone.silent)
                kTrace("no unit for phoneme %d between %d and %d: %d ms of silence", phone.code, previous, next,
                       phone.lengthMs);
            if (last && endsInPause)
                builder.End(static_cast<int>(std::max<int64_t>(target, 1)));
            else
                builder.Silence(static_cast<int>(std::max<int64_t>(target, 0)));
            carry = target - (builder.At() - start);
            continue;
        }
        if (phone.fallingEnd) writer.Gain(UnitCommand::GainTwo, kFallingEndGain);
        const UnitPart& head = entry.parts[0];
        const UnitPart& middle = entry.parts[1];
        const UnitPart& tail = entry.parts[2].kind != PartKind::Absent ? entry.parts[2] : head;
        if (phone.pause) {
            // A quiet period, silence, and a quiet period to join the next unit from; the
            // clause's last pause ends the stream instead (design note 4).
            builder.Period(head, builder.PeriodHere());
            if (last) {
                builder.End(static_cast<int>(std::max<int64_t>(target - (builder.At() - start), 1)));
            } else {
                const int endPeriod = builder.PeriodAt(start + target);
                builder.Silence(static_cast<int>(target - (builder.At() - start) - endPeriod));
                builder.Period(tail, endPeriod);
            }
        } else if (entry.Kind() == PartKind::Unvoiced) {
            // The voiced period before the consonant (silence after silence: there is no
            // voiced sound to end), its closure, and the consonant at least 5/4 of its
            // stored length.
            if (previous == item::kSilence)
                builder.Silence(builder.PeriodHere());
            else
                builder.Period(head, builder.PeriodHere());
            const int sound = middle.kind == PartKind::Absent ? 0 : middle.a + middle.a / 4;
            const int minClosure = previous == item::kSilence ? 0 : kMinClosureSamples;
            const int64_t closure = std::max<int64_t>(minClosure, target - (builder.At() - start) - sound);
            builder.Silence(static_cast<int>(closure));
            builder.Stretch(UnitCommand::Unvoiced, middle, sound);
        } else if (entry.Kind() == PartKind::Voiced) {
            builder.Stretch(UnitCommand::VoicedSteady, head, static_cast<int>(std::max<int64_t>(target, 1)));
        } else if (middle.kind == PartKind::PitchMarked) {
            const std::vector<int> periods = PeriodsFor(builder, target);
            builder.Period(head, periods.front());
            if (periods.size() > 2)
                builder.Marked(middle, std::span<const int>(periods).subspan(1, periods.size() - 2));
            if (periods.size() > 1) builder.Period(tail, periods.back());
        } else {
            // A start and an end period around a steady middle, or silence where none is stored.
            builder.Period(head, builder.PeriodHere());
            const int64_t afterHead = builder.At() - start;
            const int endPeriod = builder.PeriodAt(start + std::max(target, afterHead + 1));
            const int64_t rest = target - afterHead - endPeriod;
            if (middle.kind == PartKind::Voiced)
                builder.Stretch(UnitCommand::VoicedSteady, middle, static_cast<int>(std::max<int64_t>(rest, 0)));
            else
                builder.Silence(static_cast<int>(std::max<int64_t>(rest, 0)));
            builder.Period(tail, endPeriod);
        }
        carry = target - (builder.At() - start);
    }
    if (!endsInPause) builder.End(1);
    return writer.Bytes();
}

}  // namespace kelm::driver
