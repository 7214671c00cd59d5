#include "speech/unitsynth/PhonemeSequence.h"

namespace kelm::unitsynth {

namespace {

// First bytes of the records that are no morae.
constexpr BYTE kFirstCloser = mora::kAccentCloser;  // 0x40..0x4F accent closers
constexpr BYTE kSilentPause = mora::kShortPause;    // 80: a break without silence
constexpr BYTE kFirstPause = 81;                     // 81..95: pauses and ends, each a silence
constexpr BYTE kLastPause = mora::kSlotEnd;
constexpr BYTE kFinalEnd = 91;

// A phoneme while the sequence is built: lengths stay in milliseconds until the end, so
// merged silences round once.
struct Draft {
    BYTE symbol;
    DWORD ms;
};

class SequenceBuilder {
public:
    explicit SequenceBuilder(const Diagnostics& diagnostics) : m_diagnostics(diagnostics) {}

    void Add(BYTE symbol, DWORD ms)
    {
        if (symbol::IsSilence(symbol)) {
            // A closure before a silence joins it; so does a silence before it.
            while (!m_drafts.empty() && m_drafts.back().symbol == symbol::kGeminate) {
                ms += m_drafts.back().ms;
                m_drafts.pop_back();
            }
            if (!m_drafts.empty() && symbol::IsSilence(m_drafts.back().symbol)) {
                m_drafts.back().ms += ms;
                return;
            }
        } else if (symbol == symbol::kGeminate && !m_drafts.empty() && symbol::IsSilence(m_drafts.back().symbol)) {
            m_drafts.back().ms += ms;
            return;
        }
        // The last place is kept for the closing silence.
        if (m_drafts.size() + (symbol::IsSilence(symbol) ? 0 : 1) >= MAXPHO) {
            if (!m_full) m_diagnostics.Report("buffer over flow : MAXPHO");
            m_full = true;
            return;
        }
        m_drafts.push_back({symbol, ms});
    }

    /// The symbol a long vowel repeats: the vowel or moraic nasal before it, devoiced
    /// vowels lengthened as voiced ones; 0 when there is none.
    BYTE LongVowelSymbol() const
    {
        if (m_drafts.empty()) return 0;
        const BYTE before = m_drafts.back().symbol;
        if (before == symbol::kDevoicedI) return '8';
        if (before == symbol::kDevoicedU) return '9';
        return symbol::IsVowel(before) || before == symbol::kMoraicNasal ? before : 0;
    }

    bool Full() const { return m_full; }
    std::vector<Draft>& Drafts() { return m_drafts; }

private:
    const Diagnostics& m_diagnostics;
    std::vector<Draft> m_drafts;
    bool m_full = false;
};

}  // namespace

void BuildPhonemeSequence(std::span<const TimedRecord> row, DWORD sampleRate, std::vector<Phoneme>& phonemes,
                          const Diagnostics& diagnostics)
{
    phonemes.clear();
    SequenceBuilder builder(diagnostics);
    auto strange = [&](const MoraRecord& code) {
        diagnostics.Report("Strange phoeme string: [%0x%X]", code.first, code.second);
    };
    for (const TimedRecord& record : row) {
        const MoraRecord code = record.code;
        if (code.first >= kFirstCloser && code.first <= kSilentPause) continue;
        if (code.first >= kFirstPause && code.first <= kLastPause) {
            builder.Add(symbol::kSilence, record.vowelMs);
            continue;
        }
        if (code.first != mora::kNoConsonant) {
            const BYTE consonant = PhonemeSymbol(code.first);
            if (!symbol::IsConsonant(consonant)) {
                strange(code);
                continue;
            }
            builder.Add(consonant, record.consonantMs);
        }
        BYTE vowel = PhonemeSymbol(code.second);
        if (code.second == mora::kLongVowel) vowel = builder.LongVowelSymbol();
        if (vowel == 0 || vowel == 255 || symbol::IsSilence(vowel) || symbol::IsConsonant(vowel)) {
            strange(code);
            continue;
        }
        builder.Add(vowel, record.vowelMs);
    }

    // The closing silence.
    std::vector<Draft>& drafts = builder.Drafts();
    const bool endsInSilence = !drafts.empty() && symbol::IsSilence(drafts.back().symbol);
    if (!endsInSilence) {
        DWORD closingMs = 0;
        if (!row.empty() && row.back().code.first >= kSilentPause && row.back().code.first <= kLastPause)
            closingMs = row.back().vowelMs;
        if (builder.Full()) closingMs = 0;  // the row's own silence was cut away with the rest
        builder.Add(symbol::kSilence, closingMs);
    }
    if (!row.empty() && row.back().code.first == kFinalEnd && !drafts.empty()) drafts.back().symbol = symbol::kFinalSilence;

    phonemes.reserve(drafts.size());
    uint64_t time = 0;
    for (const Draft& draft : drafts) {
        Phoneme phoneme;
        phoneme.symbol = draft.symbol;
        phoneme.samples = static_cast<DWORD>((uint64_t{sampleRate} * draft.ms + 500) / 1000);
        phoneme.startFrame = FrameOfSample(time, sampleRate);
        time += phoneme.samples;
        phoneme.endFrame = FrameOfSample(time, sampleRate);
        phonemes.push_back(phoneme);
    }
}

}  // namespace kelm::unitsynth
