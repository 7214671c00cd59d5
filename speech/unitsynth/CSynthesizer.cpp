/*
 * Turns a reading text, or a dictionary phrase with its slots filled, into 16-bit samples that the
 * caller collects in pieces. Start and StartPhrase clear the old state and make the first audible
 * row; Pull copies from `m_pcm` and asks NextSentence for more when it runs dry. NextSentence cuts
 * and codes the text, or hands over to NextPhraseRow while a phrase is chosen. Both end in
 * SpeakRow, which runs timing, pitch, unit search, placement and waveform making. Init must have
 * succeeded first, since SpeakRow uses the search and maker without checking them.
 */
#include "speech/unitsynth/CSynthesizer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Trace.h"
#include "speech/unitsynth/MoraCoding.h"
#include "speech/unitsynth/PhonemeSequence.h"
#include "speech/unitsynth/Placement.h"

namespace kelm::unitsynth {

namespace {

constexpr platform::TraceTag kTrace("unit synthesis");

// The code a phoneme symbol stands for (consonant class or vowel, moraic nasal, closure).
BYTE CodeOfSymbol(BYTE s)
{
    // Moves a symbol from the start of its own run to the start of the matching run of mora codes,
    // which works only while both runs keep the same order.
    if (symbol::IsConsonant(s)) return static_cast<BYTE>(s - symbol::kFirstConsonant + mora::kFirstClass);
    if (symbol::IsVowel(s)) return static_cast<BYTE>(s - symbol::kFirstVowel + mora::kA);
    if (s == symbol::kMoraicNasal) return mora::kMoraicNasal;
    return mora::kGeminate;
}

// The mora the phoneme at `k` of a sentence belongs to, as a reading string spells it.
std::string MoraAt(std::span<const BYTE> symbols, size_t k)
{
    const BYTE s = symbols[k];
    if (symbol::IsSilence(s)) return "a pause";
    MoraRecord mora{mora::kNoConsonant, CodeOfSymbol(s)};
    // A consonant is joined with the phoneme after it and a vowel with the consonant before it, so
    // either half of a pair leads to the same mora. A phoneme without a consonant keeps
    // kNoConsonant.
    if (symbol::IsConsonant(s) && k + 1 < symbols.size()) {
        mora = {CodeOfSymbol(s), CodeOfSymbol(symbols[k + 1])};
    } else if (k > 0 && symbol::IsConsonant(symbols[k - 1])) {
        mora.first = CodeOfSymbol(symbols[k - 1]);
    }
    return MoraSpelling(mora);
}

struct Range {
    int low, high;
};

// Both limits are allowed values. A setting outside the enumeration gets the empty range 1 to 0,
// so Set refuses every value for it.
Range RangeOf(CSynthesizer::Setting setting)
{
    switch (setting) {
    case CSynthesizer::Setting::VoiceType: return {1, 2};
    case CSynthesizer::Setting::Pitch: return {1, 5};
    case CSynthesizer::Setting::Speed: return {0, 9};
    case CSynthesizer::Setting::SpeedRate: return {0, 9};
    case CSynthesizer::Setting::Intonation: return {0, 3};
    case CSynthesizer::Setting::Volume: return {0, 9};
    case CSynthesizer::Setting::Tone: return {0, 1};
    }
    return {1, 0};
}

// Returns a reference so that Set can write and Get can read through the same mapping; a new
// setting needs a case here and in RangeOf.
int& Field(VoiceSettings& s, CSynthesizer::Setting setting)
{
    switch (setting) {
    case CSynthesizer::Setting::VoiceType: return s.voiceType;
    case CSynthesizer::Setting::Pitch: return s.pitch;
    case CSynthesizer::Setting::Speed: return s.speed;
    case CSynthesizer::Setting::SpeedRate: return s.speedRate;
    case CSynthesizer::Setting::Intonation: return s.intonation;
    case CSynthesizer::Setting::Volume: return s.volume;
    case CSynthesizer::Setting::Tone: break;
    }
    return s.tone;
}

}  // namespace

CSynthesizer::~CSynthesizer()
{
    // Torn down in the reverse of their making.
    m_maker.reset();
    // The search and the maker were both made from `m_db`, so they go before it is closed.
    m_search.reset();
    m_db.Close();
}

// `m_saved` is written here without the lock, so Init has to finish before other threads use the
// settings.
int CSynthesizer::Init(const char* path)
{
    if (!path || m_db.Open(path) != CVoiceDatabase::kOk) return kNoVoice;
    if (m_db.GetVoiceType() == 0) return kNoMemory;
    m_saved = VoiceSettings{};
    // The voice type follows the opened database, since Set accepts no other value for it.
    m_saved.voiceType = m_db.GetVoiceType();
    m_working = m_saved;
    m_search.reset(new (std::nothrow) CUnitSearch(m_db));
    m_maker.reset(new (std::nothrow) CWaveMake(m_db));
    // The allocations do not throw, so a failed one shows up as a null pointer here.
    return m_search && m_maker ? kOk : kNoMemory;
}

// Changes only the saved settings. Speech already made keeps its sound; the new value counts from
// the next sentence or phrase row, which copies the saved settings when it begins.
int CSynthesizer::Set(Setting setting, int value)
{
    const Range range = RangeOf(setting);
    if (value < range.low || value > range.high) return kBadArgument;
    // Being in range is not enough: with a database of voice type 2, a request for 1 is refused.
    if (setting == Setting::VoiceType && value != m_db.GetVoiceType()) return kBadArgument;
    std::lock_guard lock(m_settingsLock);
    Field(m_saved, setting) = value;
    return kOk;
}

int CSynthesizer::Get(Setting setting) const
{
    std::lock_guard lock(m_settingsLock);
    // Field needs an object it may change, and `m_saved` is const in this method.
    VoiceSettings copy = m_saved;
    return Field(copy, setting);
}

// Returns a copy made under the lock, so a sentence works with one consistent set even while
// another thread calls Set.
VoiceSettings CSynthesizer::Saved() const
{
    std::lock_guard lock(m_settingsLock);
    return m_saved;
}

// Forgets the text, the phrase and any samples not yet pulled. The saved settings and the phrase
// dictionary stay.
void CSynthesizer::ResetGeneration() noexcept
{
    m_active = false;
    m_pcm.clear();
    m_pendingFrom = 0;
    m_iPassedOver = kOk;
    m_sentence.clear();
    m_rowPosition = m_textPosition = 0;
    m_text.clear();
    m_phraseChosen = false;
    m_phraseRows.clear();
    m_phraseValues.clear();
    m_phraseRow = 0;
}

int CSynthesizer::Start(const char* text, int32_t length)
{
    // Comes before the argument checks, so even a refused call ends what was being spoken.
    ResetGeneration();
    if (!text || length < 0) return kBadArgument;
    // A length of 0 means the text is zero-terminated; an empty text is then refused below.
    const size_t size = length ? static_cast<size_t>(length) : std::strlen(text);
    if (size == 0) return kBadArgument;
    try {
        // Our own copy: the caller's text may change or go once the call returns.
        m_text.assign(text, size);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // Set before the first sentence is made, because NextSentence clears it when the text runs
    // out.
    m_active = true;
    const int result = NextSentence();
    // Making the first sound here lets the caller learn at once that nothing can be spoken.
    // Otherwise the samples wait in `m_pcm` for Pull.
    if (result != kOk || m_pcm.empty()) {
        m_active = false;
        m_pcm.clear();
        return result != kOk ? result : TakePassedOver();
    }
    return kOk;
}

// Makes the next row that has sound, going past empty and unspeakable ones. On kOk with `m_pcm`
// empty the text is finished. Call it only when all earlier samples have been copied, as it drops
// them first.
int CSynthesizer::NextSentence()
{
    if (m_phraseChosen) return NextPhraseRow();
    m_pcm.clear();
    m_pendingFrom = 0;
    try {
        for (;;) {
            if (m_rowPosition >= m_sentence.size()) {
                if (m_textPosition >= m_text.size()) {
                    m_active = false;
                    return kOk;
                }
                const std::span<const BYTE> rest(reinterpret_cast<const BYTE*>(m_text.data()) + m_textPosition,
                                                 m_text.size() - m_textPosition);
                const size_t used = CutSentence(rest, m_sentence);
                // If the cut used no bytes or found no sentence, the rest of the text is given up;
                // otherwise the loop would cut at the same place forever.
                m_textPosition = used && !m_sentence.empty() ? m_textPosition + used : m_text.size();
                if (m_sentence.empty()) continue;
                // Each sentence starts from the saved settings; its commands change them for it alone.
                m_working = Saved();
                // The commands at the front change `m_working`, and row coding starts at the
                // position returned.
                m_rowPosition = ApplyInlineCommands(m_sentence, m_db.GetVoiceTypeCode(), m_working);
            }
            std::vector<MoraRecord> row;
            // Coding works on a copy of the position, which is taken over only for a cut row. The
            // remainder then comes as a further row with the same working settings; in the other
            // cases the sentence is done.
            size_t position = m_rowPosition;
            const RowCoding coded = CodeSentenceRow(m_sentence, position, row);
            m_rowPosition = coded == RowCoding::Cut ? position : m_sentence.size();
            if (coded == RowCoding::Empty) continue;
            if (coded == RowCoding::Failed) {
                // Passed over whole: the rest of its sentence goes with it.
                PassOver(kBadArgument);
                m_rowPosition = m_sentence.size();
                continue;
            }

            const int result = SpeakRow(row, {});
            // One unspeakable row does not end the text: the rest of its sentence is dropped and
            // the next sentence follows. Other errors are returned to the caller.
            if (result == kUnspeakable) {
                PassOver(result);
                m_rowPosition = m_sentence.size();
                continue;
            }
            if (result != kOk) return result;
            if (!m_pcm.empty()) return kOk;
        }
    } catch (const std::bad_alloc&) {
        // Keeps a half-made row from being pulled as sound.
        m_pcm.clear();
        return kNoMemory;
    }
}

// Takes one coded row through to samples in `m_pcm`, using the working settings set up by the
// caller. `values` holds accent values per record for a phrase row and is empty for plain text.
int CSynthesizer::SpeakRow(std::span<const MoraRecord> row, std::span<const AccentValues> values)
{
    const TimedRow timed = TimeSentence(row, m_working);
    // The pitch contour is turned into periods at the voice's sample rate, so timing and settings
    // must be final before this.
    const PeriodRow periods = MakePeriodRow(PitchContour(timed, m_working, m_db.GetBasePitchHz(m_working.pitch), values),
                                            m_db.GetSampleRate());
    std::vector<Phoneme> phonemes;
    BuildPhonemeSequence(timed, m_db.GetSampleRate(), phonemes, m_diagnostics);
    // Fewer than three phonemes (a vowel alone and the closing silence) are not searched and
    // would be placed as silence: a pause of no length before them is searched with them,
    // as a word that starts with that vowel after a pause.
    if (phonemes.size() < 3 && std::any_of(phonemes.begin(), phonemes.end(),
                                           [](const Phoneme& p) { return !symbol::IsSilence(p.symbol); })) {
        Phoneme pause;
        pause.symbol = symbol::kSilence;
        // Must happen before the symbols are copied below, so that the index from Unreached fits
        // both rows.
        phonemes.insert(phonemes.begin(), pause);
    }
    m_stream.Reset();
    std::vector<BYTE> asWritten;  // the search may speak some phonemes as others
    for (const Phoneme& phoneme : phonemes) asWritten.push_back(phoneme.symbol);
    if (m_search->Search(phonemes, m_diagnostics) != SentenceResult::Ok) {
        // A failed search that names a phoneme means the voice lacks units for it; without one the
        // failure is answered as lack of memory.
        if (const std::optional<size_t> at = m_search->Unreached()) {
            const std::string mora = MoraAt(asWritten, *at);
            m_diagnostics.Report("Can't synthesize this phrase: no units reach the mora %s", mora.c_str());
            // Phonemes are counted from 1 in the message, so index 3 is phoneme 4; a pause put in
            // front above counts too.
            kTrace("the voice has no units for the mora %s (phoneme %zu of the sentence)", mora.c_str(), *at + 1);
            return kUnspeakable;
        }
        return kNoMemory;
    }
    // Placement fills `m_stream` and the maker reads it, so the order of the two tests matters;
    // the maker does not run when placement fails.
    if (PlaceSentence(m_db, phonemes, m_search->GetUnitSequence(), periods, m_working.volume, m_stream,
                      m_diagnostics) != SentenceResult::Ok ||
        m_maker->MakeWave(m_stream.Bytes(), m_working.tone, m_diagnostics) != SentenceResult::Ok)
        return kNoMemory;
    const std::span<const SHORT> pcm = m_maker->GetPcm();
    // Copied out, so that what Pull still has to deliver lies in the synthesizer's own buffer.
    m_pcm.assign(pcm.begin(), pcm.end());
    return kOk;
}

int CSynthesizer::NextPhraseRow()
{
    m_pcm.clear();
    m_pendingFrom = 0;
    try {
        while (m_phraseRow < m_phraseRows.size()) {
            // Moves on before the row is spoken, so a row that fails is not tried again.
            const size_t index = m_phraseRow++;
            // Each row starts from the saved settings; its slots' commands change them for it alone.
            m_working = Saved();
            for (const std::vector<JisChar>& command : m_phraseRows[index].commands)
                ApplyInlineCommands(command, m_db.GetVoiceTypeCode(), m_working);
            const int result = SpeakRow(m_phraseRows[index].records, m_phraseValues[index]);
            if (result == kUnspeakable) {
                PassOver(result);
                // Only this row is lost and the phrase goes on with the next, unlike plain text,
                // where the rest of the sentence goes too.
                continue;
            }
            if (result != kOk) return result;
            if (!m_pcm.empty()) return kOk;
        }
        m_active = false;
        return kOk;
    } catch (const std::bad_alloc&) {
        m_pcm.clear();
        return kNoMemory;
    }
}

// Loads into a new object first, so a failed load leaves the current dictionary and the phrase
// being spoken as they were. The loader's own code is passed on.
int CSynthesizer::SetPhraseDictionary(const char* path)
{
    if (!path) return kBadArgument;
    std::unique_ptr<CPhraseDictionary> loaded(new (std::nothrow) CPhraseDictionary);
    if (!loaded) return kNoMemory;
    const int result = loaded->Load(path);
    if (result != CPhraseDictionary::kOk) return result;
    // The phrase being spoken came from the old dictionary: it ends with it.
    if (m_phraseChosen) ResetGeneration();
    m_dictionary = std::move(loaded);
    return kOk;
}

// `result` is set ahead of each step to the code that step's failure would mean. It therefore
// holds kUnknownKey even when an entry is found, and callers may use it only when null is
// returned. `bytes` is a view of the caller's text, not a copy.
const PhraseEntry* CSynthesizer::FindPhrase(int32_t key, const char* text, int32_t length, std::span<const BYTE>& bytes,
                                            int& result) const
{
    result = kBadArgument;
    if (!text || length < 0) return nullptr;
    bytes = {reinterpret_cast<const BYTE*>(text), length ? static_cast<size_t>(length) : std::strlen(text)};
    result = kNoDictionary;
    if (!m_dictionary) return nullptr;
    result = kUnknownKey;
    return m_dictionary->Find(key);
}

// Only checks: the generation state is left alone, so this can be asked while something is being
// spoken.
int CSynthesizer::CheckPhrase(int32_t key, const char* text, int32_t length) const
{
    std::span<const BYTE> bytes;
    int result = kOk;
    const PhraseEntry* entry = FindPhrase(key, text, length, bytes, result);
    return entry ? CheckPhraseText(*entry, bytes) : result;
}

int CSynthesizer::StartPhrase(int32_t key, const char* text, int32_t length)
{
    ResetGeneration();
    std::span<const BYTE> bytes;
    int result = kOk;
    const PhraseEntry* entry = FindPhrase(key, text, length, bytes, result);
    if (!entry) return result;
    try {
        result = AssemblePhrase(*entry, bytes, m_phraseRows);
        if (result == kOk) {
            // Each record starts with the standard accent values, and a record that comes from a
            // dictionary item takes that item's. With items 0, -1 and 2, records 0 and 2 get the
            // values of items 0 and 2 and record 1 keeps the standard ones.
            m_phraseValues.resize(m_phraseRows.size());
            for (size_t r = 0; r < m_phraseRows.size(); ++r) {
                const PhraseRow& row = m_phraseRows[r];
                m_phraseValues[r].assign(row.records.size(), kStandardAccentValues);
                for (size_t k = 0; k < row.items.size(); ++k)
                    if (row.items[k] >= 0) m_phraseValues[r][k] = entry->items[static_cast<size_t>(row.items[k])].values;
            }
        }
    } catch (const std::bad_alloc&) {
        result = kNoMemory;
    }
    if (result != kOk) {
        ResetGeneration();
        return result;
    }
    // From here on NextSentence turns to the phrase rows, so Pull serves phrases and plain text
    // alike.
    m_phraseChosen = true;
    m_active = true;
    result = NextPhraseRow();
    if (result != kOk) {
        ResetGeneration();
        return result;
    }
    if (m_pcm.empty()) {
        m_active = false;
        return TakePassedOver();
    }
    return kOk;
}

int CSynthesizer::PullPhrase(BYTE* buffer, size_t size, size_t& copied)
{
    copied = 0;
    if (!m_phraseChosen) return kNoPhrase;
    return Pull(buffer, size, copied);
}

// PullPhrase answers kNoPhrase from here on, until another phrase is started.
void CSynthesizer::StopPhrase() noexcept
{
    m_active = false;
    m_phraseChosen = false;
}

// Fills the buffer across row borders. `copied` is valid with every result: after an error it
// tells how many bytes were delivered before it.
int CSynthesizer::Pull(BYTE* buffer, size_t size, size_t& copied)
{
    copied = 0;
    if (!buffer || size == 0) return kBadArgument;
    // Counted in bytes, not samples, so a buffer of odd size may split a sample between two calls.
    const auto pending = [&] { return m_pcm.size() * sizeof(SHORT) - m_pendingFrom; };
    while (copied < size) {
        if (pending() == 0) {
            if (!m_active) break;
            const int result = NextSentence();
            if (result != kOk) {
                m_active = false;
                return result;
            }
            if (m_pcm.empty()) break;
        }
        // With 1,000 samples (2,000 bytes) and a 1,500-byte buffer, the first call copies 1,500
        // and answers kMore. The next copies the other 500 and then makes a new row for the space
        // left.
        const size_t n = std::min(pending(), size - copied);
        std::memcpy(buffer + copied, reinterpret_cast<const BYTE*>(m_pcm.data()) + m_pendingFrom, n);
        m_pendingFrom += n;
        copied += n;
    }
    // A buffer filled exactly at the end of a row still answers kMore while text is left, though
    // no samples are waiting yet.
    if (pending() > 0 || (m_active && TextLeft())) return kMore;
    m_active = false;
    return TakePassedOver();
}

}  // namespace kelm::unitsynth
