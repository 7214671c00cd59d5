/*
 * Cuts labelled recordings into units, keyed by the previous, current and next phoneme code, and
 * packs two voices of them into one dictionary image. BuildSection comes first for a voice: it
 * collects units from pitch marks and plain stretches, derives some that the recordings lack, then
 * fills a table from contexts to units. WriteDictionary and ManifestJson read that finished
 * content. A unit's place in the list is its number in the table, the entries and the manifest, so
 * the list must not be reordered in between. ConvertPhrases stands apart and recodes reading
 * strings.
 */
#include "speech/driver/tools/DictionaryBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/SampleCoding.h"
#include "speech/unitsynth/tools/VoiceWriter.h"

namespace kelm::driver::build {

namespace {

namespace vb = kelm::unitsynth::voicebuild;

// Samples stored before and after a part's own span; both margins count against the unit buffer,
// hence the subtraction in kMaxSpan.
constexpr DWORD kJoin = kJoinSamples;
constexpr DWORD kMaxSpan = kUnitBufferSamples - 2 * kJoin;
constexpr int kPause = 0, kN = 31, kI = 33, kU = 34, kDevoicedI = 37, kDevoicedU = 38, kGeminate = 48, kLong = 49;
constexpr int kG = 17, kGY = 18, kNasalG = 9, kNasalGY = 10, kR = 1, kRY = 2, kD = 15, kDY = 16;
// Deltas are stored as signed bytes; the limit is used for both signs, so -128 does not occur.
constexpr int kMaxDelta = 127;

// The pause, the geminate and the devoiced vowels 37 and 38 are neither voiced nor voiceless
// consonants here; BuildSection sends the last three down its unvoiced path.
bool IsVoiced(int code) { return (code >= 1 && code <= 18) || (code >= kN && code <= 36) || code == kLong; }
bool IsVowel(int code) { return code >= 32 && code <= 36; }
bool IsVoicelessConsonant(int code) { return code >= 19 && code <= 30; }

// The next code varies fastest. A code of kPhonemeCodes or more would land in another context's
// cell.
int CellIndex(int p, int c, int n) { return (p * kPhonemeCodes + c) * kPhonemeCodes + n; }

// Samples [from, to) of a file, zeros outside it.
std::vector<SHORT> Cut(const std::vector<SHORT>& x, int64_t from, int64_t to)
{
    // The result has to - from samples whatever the file holds, so a part at the very start or end
    // of a file still gets its full margins.
    std::vector<SHORT> out;
    for (int64_t i = from; i < to; ++i) out.push_back(i >= 0 && i < static_cast<int64_t>(x.size()) ? x[static_cast<size_t>(i)] : 0);
    return out;
}

// A kind 1 or 2 part over [start, end) of a file (at most a unit buffer).
BuiltPart Stretch(PartKind kind, const std::vector<SHORT>& x, DWORD start, DWORD end)
{
    BuiltPart part;
    part.kind = kind;
    // An empty or reversed range becomes one sample, and a long one loses its tail at kMaxSpan.
    const DWORD length = std::clamp<DWORD>(end > start ? end - start : 1, 1, kMaxSpan);
    part.a = static_cast<WORD>(length);
    // The subtraction is done in 64 bits because a start below kJoin would wrap around as a DWORD;
    // Cut turns the negative positions into zeros.
    part.stored = Cut(x, int64_t{start} - kJoin, int64_t{start} + length + kJoin);
    part.from = int64_t{start} - kJoin;
    part.to = int64_t{start} + length + kJoin;
    return part;
}

// A pitch-marked part over consecutive marks (at least two: one period). Its periods are
// cut where a delta passes a signed byte or the unit buffer would overflow: the longest
// stretch that fits is kept and `split` says so.
BuiltPart Marked(const std::vector<SHORT>& x, const std::vector<DWORD>& marks, bool* split)
{
    // The longest run of marks whose consecutive deltas fit and whose span fits.
    size_t bestFirst = 0, bestLast = 1;
    // Tries every first mark and extends it as far as the limits allow. Marks 100, 200, 310, 600
    // have periods 100, 110, 290: the change of 10 fits, the change of 180 does not, so 100 to 310
    // is kept, if the span fits the buffer.
    for (size_t first = 0; first + 1 < marks.size(); ++first) {
        size_t last = first + 1;
        while (last + 1 < marks.size()) {
            const int64_t before = int64_t{marks[last]} - marks[last - 1];
            const int64_t after = int64_t{marks[last + 1]} - marks[last];
            if (std::abs(after - before) > kMaxDelta || marks[last + 1] - marks[first] > kMaxSpan ||
                last + 1 - first >= kMaxMarks)
                break;
            ++last;
        }
        // Strictly longer, so the earliest of equally long runs stays.
        if (last - first > bestLast - bestFirst) {
            bestFirst = first;
            bestLast = last;
        }
    }
    if (split) *split = bestFirst != 0 || bestLast + 1 != marks.size();
    BuiltPart part;
    part.kind = PartKind::PitchMarked;
    const DWORD position = marks[bestFirst];
    // The search never tests the span of a lone first period, so it is limited here.
    const DWORD span = std::min<DWORD>(marks[bestLast] - position, kMaxSpan);
    // The first period is stored outright and later ones as changes from the period before. Marks
    // 100, 200, 310 give a = 100 and one delta, 10; two marks give no deltas, which
    // WriteDictionary stores as list number 0.
    part.a = static_cast<WORD>(std::min<DWORD>(marks[bestFirst + 1] - position, span));
    for (size_t k = bestFirst + 2; k <= bestLast; ++k)
        part.deltas.push_back(static_cast<int8_t>(int64_t{marks[k]} - marks[k - 1] - (int64_t{marks[k - 1]} - marks[k - 2])));
    // File positions, kept for the pitch statistics and the manifest; the dictionary itself gets
    // just a and the deltas.
    part.marks.assign(marks.begin() + static_cast<std::ptrdiff_t>(bestFirst),
                      marks.begin() + static_cast<std::ptrdiff_t>(bestLast) + 1);
    part.stored = Cut(x, int64_t{position} - kJoin, int64_t{position} + span + kJoin);
    part.from = int64_t{position} - kJoin;
    part.to = int64_t{position} + span + kJoin;
    return part;
}

// The marks of [start, end): those of the run holding most of them, with the run's next
// mark closing the last period.
std::vector<DWORD> MarksOf(const std::vector<std::vector<DWORD>>& runs, DWORD start, DWORD end)
{
    std::vector<DWORD> best;
    for (const std::vector<DWORD>& run : runs) {
        std::vector<DWORD> inside;
        for (size_t k = 0; k < run.size(); ++k) {
            // With the range [1000, 1300) and a run 900, 1010, 1120, 1230, 1340 the result is
            // 1010, 1120, 1230 and the closing 1340: three whole periods. A run that stops inside
            // the range has no closing mark.
            if (run[k] < start || run[k] >= end) continue;
            if (inside.empty() && run[k] < kJoin) continue;  // room for the lead samples
            inside.push_back(run[k]);
            if (k + 1 < run.size() && run[k + 1] >= end) inside.push_back(run[k + 1]);
        }
        // Runs are not merged, since the gap between two of them is not a period. On a tie the
        // earlier run stays.
        if (inside.size() > best.size()) best = std::move(inside);
    }
    return best;
}

// Works on its own copy, so the source unit keeps its level. The factor must not exceed 1, or loud
// samples could leave the SHORT range; the factors multiply up for the manifest.
BuiltPart Scaled(BuiltPart part, double scale)
{
    for (SHORT& s : part.stored) s = static_cast<SHORT>(std::lround(s * scale));
    part.scale *= scale;
    return part;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// IMA ADPCM from a clean state, each nibble the one whose decoding comes nearest.
void EncodeIma(const std::vector<SHORT>& samples, std::vector<BYTE>& out)
{
    using kelm::platform::kImaIndexChange;
    using kelm::platform::kImaLastStepIndex;
    using kelm::platform::kImaStepTable;
    // The state follows what a decoder will have, not the input, so coding errors do not pile up.
    // From predictor 0 and step 7 a sample of 10 is met by code 5 (77 >> 3 = 9) and code 6 (91 >>
    // 3 = 11) with the same error of 1; the lower code wins.
    int predictor = 0, index = 0;
    BYTE pending = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        int bestCode = 0, bestValue = 0;
        long bestError = -1;
        for (int code = 0; code < 16; ++code) {
            int difference = ((2 * (code & 7) + 1) * kImaStepTable[index]) >> 3;
            if (code & 8) difference = -difference;
            const int value = std::clamp(predictor + difference, -32768, 32767);
            const long error = std::labs(static_cast<long>(value) - samples[i]);
            if (bestError < 0 || error < bestError) {
                bestError = error;
                bestCode = code;
                bestValue = value;
            }
        }
        predictor = bestValue;
        index = std::clamp(index + kImaIndexChange[bestCode & 7], 0, kImaLastStepIndex);
        // The earlier sample of a pair goes into the high nibble.
        if (i % 2 == 0) {
            pending = static_cast<BYTE>(bestCode << 4);
        } else {
            out.push_back(static_cast<BYTE>(pending | bestCode));
        }
    }
    // An odd last sample gets a byte of its own with a zero low nibble; WriteDictionary counts
    // that nibble as one sample of padding before the next part.
    if (samples.size() % 2) out.push_back(pending);
}

}  // namespace

// The 41 codes for which BuildSection fills contexts: 0 to 38, 48 and 49. Codes 39 to 47 are left
// out, so their cells stay empty.
const std::vector<int>& ProsodyCodes()
{
    static const std::vector<int> codes = [] {
        std::vector<int> c;
        for (int code = 0; code <= 38; ++code) c.push_back(code);
        c.push_back(kGeminate);
        c.push_back(kLong);
        return c;
    }();
    return codes;
}

// Maps label symbols by ranges: '7' to '=' give 32 to 38 and '@' to ']' give 1 to 30, so 'A' is 2.
// No symbol gives the long vowel 49, which BuildSection derives from doubled vowels. An unknown
// symbol gives -1.
int CodeOfSymbol(BYTE symbol) noexcept
{
    if (symbol == '6' || symbol == '^') return kPause;
    if (symbol >= '7' && symbol <= '=') return 32 + (symbol - '7');
    if (symbol == '>') return kN;
    if (symbol == '?') return kGeminate;
    if (symbol >= '@' && symbol <= ']') return 1 + (symbol - '@');
    return -1;
}

// Works in three passes: units from the labels, units derived from those, then a unit for every
// context by back-off. On false the section is left partly filled and must not be written.
bool BuildSection(const std::vector<vb::LabelledFile>& files, DWORD rate, const std::string& voice,
                  SectionContent& section, std::string& error)
{
    section = SectionContent{};
    section.voice = voice;
    // From a context to its unit's number. The first unit of a context wins and later ones are
    // dropped, so the order of the files matters, and recorded units take precedence over derived
    // ones added afterwards.
    std::map<std::array<int, 3>, int> recorded;
    auto add = [&](BuiltUnit unit) {
        if (recorded.emplace(unit.context, static_cast<int>(section.units.size())).second)
            section.units.push_back(std::move(unit));
    };
    // One sign is worked out over all files and used for the marks of every one of them.
    const int sign = vb::VoiceMarkSign(files);
    std::vector<double> f0s;
    for (const vb::LabelledFile& file : files) {
        const std::vector<std::vector<DWORD>> runs = vb::FileMarkRuns(file.samples, file.labels, rate, sign);
        const auto& labels = file.labels;
        for (size_t i = 0; i < labels.size(); ++i) {
            const int code = CodeOfSymbol(labels[i].symbol);
            if (code < 0) {
                error = file.wave + ": a label of symbol " + std::string(1, static_cast<char>(labels[i].symbol));
                return false;
            }
            // A file's edges count as pauses. An unknown following symbol gives -1 here, but the
            // loop then reaches that label and fails, so no such unit is left in a successful
            // build.
            const int previous = i > 0 ? CodeOfSymbol(labels[i - 1].symbol) : kPause;
            const int next = i + 1 < labels.size() ? CodeOfSymbol(labels[i + 1].symbol) : kPause;
            BuiltUnit unit;
            unit.context = {previous, code, next};
            unit.source = file.wave;
            unit.start = labels[i].start;
            unit.end = labels[i].end;
            if (code == kPause) {
                // The silence unit: a period of quiet from the file's lead, a quiet stretch, the period.
                if (i != 0) continue;
                // 10 ms; at 22050 Hz this is 220 samples. Both marks start from kJoin so that the
                // lead samples come from the file itself.
                const DWORD period = rate / 100;
                const std::vector<DWORD> quiet = {kJoin, kJoin + period};
                BuiltPart one = Marked(file.samples, quiet, nullptr);
                unit.parts = {one, Stretch(PartKind::Voiced, file.samples, kJoin, kJoin + rate / 20), one};
                // The neighbours are overwritten, so a section has one silence unit: that of the
                // first file opening with a pause. Pauses further on in a file give none.
                unit.context = {kPause, kPause, kPause};
                add(unit);
                continue;
            }
            if (IsVoiced(code)) {
                const std::vector<DWORD> marks = MarksOf(runs, labels[i].start, labels[i].end);
                if (marks.size() >= 3) {
                    bool split = false;
                    BuiltPart middle = Marked(file.samples, marks, &split);
                    if (split) section.markSplits.push_back(static_cast<int>(section.units.size()));
                    // The periods count towards the median even if the unit is then dropped as a
                    // repeat. A period of 110 samples at 22050 Hz adds about 200.5 Hz.
                    for (size_t k = 1; k < middle.marks.size(); ++k)
                        f0s.push_back(static_cast<double>(rate) / (middle.marks[k] - middle.marks[k - 1]));
                    // First period, the marked middle, last period. The outer two are taken from
                    // all the marks, so they stay the sound's true edges even when the middle was
                    // split.
                    unit.parts = {Marked(file.samples, {marks[0], marks[1]}, nullptr), std::move(middle),
                                  Marked(file.samples, {marks[marks.size() - 2], marks.back()}, nullptr)};
                } else if (marks.size() == 2) {
                    // One period serves as both edges, around an unmarked stretch of the whole
                    // label.
                    BuiltPart one = Marked(file.samples, marks, nullptr);
                    unit.parts = {one, Stretch(PartKind::Voiced, file.samples, labels[i].start, labels[i].end), one};
                } else {
                    // Without a whole period there is a single part. The devoicing pass below asks
                    // for three parts and so passes such vowels over.
                    unit.parts = {Stretch(PartKind::Voiced, file.samples, labels[i].start, labels[i].end)};
                }
            } else {
                // Unvoiced: one period of the voiced sound before it (or after it), then the sound.
                std::vector<DWORD> around;
                if (i > 0) around = MarksOf(runs, labels[i - 1].start, labels[i - 1].end);
                BuiltPart period;
                if (around.size() >= 2) {
                    // The last period before the sound is the nearest one to it; from a following
                    // sound it is the first.
                    period = Marked(file.samples, {around[around.size() - 2], around.back()}, nullptr);
                } else if (i + 1 < labels.size() && (around = MarksOf(runs, labels[i + 1].start, labels[i + 1].end)).size() >= 2) {
                    period = Marked(file.samples, {around[0], around[1]}, nullptr);
                } else {
                    // No pitch on either side: the 10 ms before the label, cut short at the start
                    // of the file.
                    const DWORD start = labels[i].start;
                    period = Stretch(PartKind::Unvoiced, file.samples, start > rate / 100 ? start - rate / 100 : 0, start);
                }
                // The samples came from a marked period but are to count as unvoiced. The marks
                // stay, so the manifest still shows where the period was.
                period.kind = PartKind::Unvoiced;
                period.deltas.clear();
                unit.parts = {period, Stretch(PartKind::Unvoiced, file.samples, labels[i].start, labels[i].end)};
            }
            // A doubled vowel's second half is also the long vowel after the first.
            if (IsVowel(code) && previous == code) {
                // Copied before the unit is moved away below. For codes 32, 32, 1 the second label
                // yields both {32, 49, 1} and {32, 32, 1}, from the same samples.
                BuiltUnit longVowel = unit;
                longVowel.context = {code, kLong, next};
                longVowel.note = "the second half of a doubled vowel";
                add(std::move(longVowel));
            }
            add(std::move(unit));
        }
    }
    // What espeak-ng does not say: devoiced i and u from the voiced ones, low and short; the
    // nasal g row from the g row.
    const size_t recordedUnits = section.units.size();
    // The bound is fixed beforehand so that derived units are not themselves used as sources.
    for (size_t u = 0; u < recordedUnits; ++u) {
        // A copy, not a reference: add can grow the vector and move its elements.
        const BuiltUnit source = section.units[u];
        const int code = source.context[1];
        if ((code == kI || code == kU) && source.parts.size() == 3 && IsVoicelessConsonant(source.context[0])) {
            BuiltUnit devoiced = source;
            devoiced.context[1] = code == kI ? kDevoicedI : kDevoicedU;
            BuiltPart period = Scaled(source.parts[0], 0.2);
            period.kind = PartKind::Unvoiced;
            period.deltas.clear();
            period.marks.clear();
            // The vowel's first samples, at 0.15 of their level.
            const auto file = std::find_if(files.begin(), files.end(),
                                           [&](const vb::LabelledFile& f) { return f.wave == source.source; });
            // At most 50 ms, less for a shorter vowel: 1102 samples at 22050 Hz.
            const DWORD length = std::min<DWORD>(source.end - source.start, rate / 20);
            const BuiltPart breath =
                Scaled(Stretch(PartKind::Unvoiced, file->samples, source.start, source.start + length), 0.15);
            devoiced.parts = {period, breath};
            devoiced.note = std::string("devoiced from the ") + (code == kI ? "i" : "u") +
                            " after a voiceless consonant: its first period at 0.2 and its first 50 ms at 0.15";
            // Has no effect where a label already gave this context, as the devoiced vowels have
            // symbols of their own.
            add(std::move(devoiced));
        }
        if (code == kG || code == kGY) {
            BuiltUnit nasal = source;
            nasal.context[1] = code == kG ? kNasalG : kNasalGY;
            nasal.note = code == kG ? "nasal g from g" : "nasal gy from gy";
            add(std::move(nasal));
        }
    }
    // Fill every context by back-off (the manifest counts them).
    section.cells.assign(static_cast<size_t>(kPhonemeCodes * kPhonemeCodes * kPhonemeCodes), -1);
    // Folds a neighbour for the back-off: vowels, n and the long vowel keep their identity,
    // devoiced vowels count as their voiced ones, and the rest become the pause.
    auto vowelClass = [](int code) {
        if (code == kDevoicedI) return kI;
        if (code == kDevoicedU) return kU;
        if ((code >= kN && code <= 36) || code == kLong) return code;
        return kPause;  // consonants, the geminate, the pause: the silence class
    };
    // The earliest unit of each code in whatever context, for when no folded context matches.
    std::map<int, int> firstOf;
    for (size_t u = 0; u < section.units.size(); ++u) firstOf.emplace(section.units[u].context[1], static_cast<int>(u));
    // The code to borrow from when a code has no unit of its own. It is applied once, not chained.
    auto substitute = [](int code) {
        switch (code) {
        case kRY: return kR;  // espeak-ng reads the RY morae as r + j
        case kDY: return kD;  // the hiragana table has no dy mora to speak
        case kNasalG: return kG;
        case kNasalGY: return kGY;
        case kDevoicedI: return kI;
        case kDevoicedU: return kU;
        case kLong: return 32;
        default: return code;
        }
    };
    for (const int c : ProsodyCodes()) {
        for (const int p : ProsodyCodes())
            for (const int n : ProsodyCodes()) {
                int found = -1;
                bool exact = false;
                for (const int current : {c, substitute(c)}) {
                    // From the closest context to the loosest. For 33, 1, 34 the tries are {33, 1,
                    // 34} twice, {33, 1, 0}, {0, 1, 34} and {0, 1, 0}; the repeat costs a lookup
                    // and changes nothing.
                    const std::array<int, 3> tries[] = {{p, current, n},
                                                        {vowelClass(p), current, vowelClass(n)},
                                                        {vowelClass(p), current, kPause},
                                                        {kPause, current, vowelClass(n)},
                                                        {kPause, current, kPause}};
                    for (const auto& t : tries)
                        if (const auto it = recorded.find(t); it != recorded.end()) {
                            found = it->second;
                            // Derived units are in the map too, so a devoiced or nasal unit in its
                            // own context counts as exact.
                            exact = current == c && t == std::array<int, 3>{p, c, n};
                            break;
                        }
                    // A unit of the right code in a wrong context is preferred to a substitute
                    // code in the right one.
                    if (found < 0)
                        if (const auto it = firstOf.find(current); it != firstOf.end()) found = it->second;
                    if (found >= 0) break;
                }
                // A code with neither a unit nor a substitute fails the whole voice. The
                // recordings must therefore contain a geminate, for one, and a file that opens
                // with a pause.
                if (found < 0) {
                    error = voice + ": no unit for phoneme code " + std::to_string(c);
                    return false;
                }
                section.cells[static_cast<size_t>(CellIndex(p, c, n))] = found;
                ++section.contexts;
                if (!exact) ++section.backedOff;
            }
    }
    if (!f0s.empty()) {
        // For an even count this takes the upper of the two middle values: of four, the third
        // smallest. The list is partly reordered, which no later step minds.
        std::nth_element(f0s.begin(), f0s.begin() + static_cast<std::ptrdiff_t>(f0s.size() / 2), f0s.end());
        section.medianF0 = f0s[f0s.size() / 2];
    }
    return true;
}

// Lays out the header, the sample pool shared by both voices, then the two sections. The cells
// must have the full size BuildSection gives them. Each failure returns before bytes is touched.
bool WriteDictionary(const SectionContent& male, const SectionContent& female, DWORD rate, VoiceCoding coding,
                     std::vector<BYTE>& bytes, std::string& error)
{
    using kelm::platform::StoreLe16;
    using kelm::platform::StoreLe32;
    std::vector<BYTE> pool;
    DWORD poolSamples = 0;
    // Appends a part's stored samples; its position (16 past its first stored sample).
    auto store = [&](const BuiltPart& part) -> DWORD {
        // Two samples share a byte and each part is coded from a clean state, so a part has to
        // begin on a byte. After a first part of 5 samples the count goes to 6, and the next part
        // starts at byte 3.
        if (coding == VoiceCoding::ImaAdpcm && poolSamples % 2) {
            pool.back() &= 0xF0;  // the low nibble of the last byte is padding
            ++poolSamples;
        }
        const DWORD first = poolSamples;
        switch (coding) {
        case VoiceCoding::Linear16:
            for (const SHORT s : part.stored) {
                pool.push_back(static_cast<BYTE>(s));
                pool.push_back(static_cast<BYTE>(static_cast<WORD>(s) >> 8));
            }
            break;
        case VoiceCoding::MuLaw:
            for (const SHORT s : part.stored) pool.push_back(vb::MuLawCode(s));
            break;
        case VoiceCoding::ImaAdpcm: EncodeIma(part.stored, pool); break;
        }
        // Counts samples, not bytes, so positions mean the same in every coding.
        poolSamples += static_cast<DWORD>(part.stored.size());
        return first + kJoin;
    };

    std::vector<std::vector<BYTE>> sections;
    for (const SectionContent* section : {&male, &female}) {
        std::vector<BYTE> entries;
        std::vector<std::vector<int8_t>> lists;
        for (const BuiltUnit& unit : section->units) {
            // Three slots of 8 bytes: kind (1), position (3), a (2), list number (2). Slots
            // without a part stay zero.
            BYTE entry[24] = {};
            for (size_t k = 0; k < unit.parts.size() && k < 3; ++k) {
                const BuiltPart& part = unit.parts[k];
                const DWORD position = store(part);
                WORD b = 0;
                if (!part.deltas.empty()) {
                    lists.push_back(part.deltas);
                    // Numbered from 1, because 0 stands for a part without deltas.
                    b = static_cast<WORD>(lists.size());
                }
                BYTE* at = entry + 8 * k;
                at[0] = static_cast<BYTE>(part.kind);
                kelm::platform::StoreLe(at + 1, position, 3);
                StoreLe16(at + 4, part.a);
                StoreLe16(at + 6, b);
            }
            entries.insert(entries.end(), entry, entry + 24);
        }
        // Unit and list numbers are stored in 16 bits. Numbers already cut short above do no harm,
        // as the entries are discarded with the failure.
        if (section->units.size() > 0xFFFE || lists.size() > 0xFFFE) {
            error = section->voice + ": more units or mark lists than a section holds";
            return false;
        }
        // The index, identical rows stored once.
        std::map<std::vector<WORD>, WORD> threeRows, twoRows;
        // Three levels: one[p] names a row of twos, that row's cell c a row of threes, and that
        // row's cell n the unit.
        std::vector<std::vector<WORD>> threes, twos;
        std::vector<WORD> one(kPhonemeCodes, kNoRow);
        auto intern = [&](std::map<std::vector<WORD>, WORD>& index, std::vector<std::vector<WORD>>& rows,
                          const std::vector<WORD>& row) {
            // A row's number is the count of rows before it was added; an equal row found later
            // gets the number already given.
            const auto [it, added] = index.emplace(row, static_cast<WORD>(rows.size()));
            if (added) rows.push_back(row);
            return it->second;
        };
        for (int p = 0; p < kPhonemeCodes; ++p) {
            std::vector<WORD> two(kPhonemeCodes, kNoRow);
            bool anyTwo = false;
            for (int c = 0; c < kPhonemeCodes; ++c) {
                std::vector<WORD> three(kPhonemeCodes, kNoRow);
                bool any = false;
                for (int n = 0; n < kPhonemeCodes; ++n) {
                    const int cell = section->cells[static_cast<size_t>(CellIndex(p, c, n))];
                    if (cell >= 0) {
                        three[static_cast<size_t>(n)] = static_cast<WORD>(cell);
                        any = true;
                    }
                }
                // A row without any unit is not stored; its parent keeps kNoRow.
                if (!any) continue;
                two[static_cast<size_t>(c)] = intern(threeRows, threes, three);
                anyTwo = true;
            }
            if (anyTwo) one[static_cast<size_t>(p)] = intern(twoRows, twos, two);
        }
        // Room for the section's header, which is filled in last, when the counts and offsets are
        // known.
        std::vector<BYTE> bytesOfSection(20, 0);
        auto appendRow = [&](const std::vector<WORD>& row) {
            for (const WORD cell : row) {
                bytesOfSection.push_back(static_cast<BYTE>(cell));
                bytesOfSection.push_back(static_cast<BYTE>(cell >> 8));
            }
        };
        // The order is fixed by the lookup: row r of twos starts at 20 + 2 * kPhonemeCodes * (1 +
        // r), and the rows of threes follow the last of twos, whose count is in the header.
        appendRow(one);
        for (const auto& row : twos) appendRow(row);
        for (const auto& row : threes) appendRow(row);
        bytesOfSection.insert(bytesOfSection.end(), entries.begin(), entries.end());
        const DWORD marksAt = static_cast<DWORD>(bytesOfSection.size());
        // A table of 32-bit offsets from the start of this area, then the lists, each with a
        // 16-bit length ahead. Lists of 3 and 5 deltas start at 8 and 13, and the area ends at 20.
        std::vector<BYTE> area(4 * lists.size(), 0);
        for (size_t k = 0; k < lists.size(); ++k) {
            StoreLe32(area.data() + 4 * k, static_cast<DWORD>(area.size()));
            area.push_back(static_cast<BYTE>(lists[k].size()));
            area.push_back(static_cast<BYTE>(lists[k].size() >> 8));
            for (const int8_t d : lists[k]) area.push_back(static_cast<BYTE>(d));
        }
        bytesOfSection.insert(bytesOfSection.end(), area.begin(), area.end());
        std::copy_n("VSEC", 4, bytesOfSection.begin());
        StoreLe16(&bytesOfSection[4], static_cast<WORD>(twos.size()));
        StoreLe16(&bytesOfSection[6], static_cast<WORD>(threes.size()));
        StoreLe16(&bytesOfSection[8], static_cast<WORD>(section->units.size()));
        StoreLe16(&bytesOfSection[10], static_cast<WORD>(lists.size()));
        StoreLe32(&bytesOfSection[12], marksAt);
        StoreLe32(&bytesOfSection[16], static_cast<DWORD>(area.size()));
        sections.push_back(std::move(bytesOfSection));
    }
    // Entries hold positions in 3 bytes, and both voices draw on the same pool, so the limit
    // applies to their sum: about 760 seconds at 22050 Hz, padding included.
    if (poolSamples >= (1u << 24)) {
        error = "the sample pool passes 24 bits of sample positions";
        return false;
    }
    bytes.assign(kDictHeaderBytes, 0);
    bytes[0] = 0x80;
    bytes[1] = 0x80;
    StoreLe32(&bytes[12], static_cast<DWORD>(pool.size()));
    StoreLe32(&bytes[48], rate);
    bytes[86] = static_cast<BYTE>(coding);
    bytes.insert(bytes.end(), pool.begin(), pool.end());
    for (size_t s = 0; s < sections.size(); ++s) {
        // Offsets count from the end of the header, so the first section's equals the pool's size
        // in bytes. The two offset and size pairs sit at 16 and 20, and at 32 and 36.
        StoreLe32(&bytes[16 + 16 * s], static_cast<DWORD>(bytes.size() - kDictHeaderBytes));
        StoreLe32(&bytes[20 + 16 * s], static_cast<DWORD>(sections[s].size()));
        bytes.insert(bytes.end(), sections[s].begin(), sections[s].end());
    }
    return true;
}

// Describes the same content as the dictionary: sections 1 and 2 are in the order WriteDictionary
// stores them, and "entry" is the number the index uses. "from" can be negative where a margin
// reaches before the file.
std::string ManifestJson(const std::string& file, const SectionContent& male, const SectionContent& female, DWORD rate,
                         VoiceCoding coding, const std::vector<std::string>& rejected)
{
    std::ostringstream out;
    out << "{\n  \"file\": " << JsonString(file) << ",\n  \"rate\": " << rate << ",\n  \"coding\": "
        << static_cast<int>(coding) << ",\n  \"rejected\": [";
    for (size_t r = 0; r < rejected.size(); ++r) out << (r ? ", " : "") << JsonString(rejected[r]);
    out << "],\n  \"sections\": {";
    int number = 1;
    for (const SectionContent* section : {&male, &female}) {
        char f0[32];
        std::snprintf(f0, sizeof f0, "%.2f", section->medianF0);
        out << (number > 1 ? "," : "") << "\n    \"" << number << "\": {\"voice\": " << JsonString(section->voice)
            << ", \"contexts\": " << section->contexts << ", \"backed_off\": " << section->backedOff
            << ", \"median_f0\": " << f0 << ", \"mark_splits\": " << section->markSplits.size() << ", \"units\": [";
        for (size_t u = 0; u < section->units.size(); ++u) {
            const BuiltUnit& unit = section->units[u];
            out << (u ? "," : "") << "\n      {\"entry\": " << u << ", \"context\": [" << unit.context[0] << ", "
                << unit.context[1] << ", " << unit.context[2] << "], \"source\": " << JsonString(unit.source)
                << ", \"label\": [" << unit.start << ", " << unit.end << "], \"note\": " << JsonString(unit.note)
                << ", \"parts\": [";
            for (size_t k = 0; k < unit.parts.size(); ++k) {
                const BuiltPart& part = unit.parts[k];
                char scale[32];
                std::snprintf(scale, sizeof scale, "%.3f", part.scale);
                out << (k ? ", " : "") << "{\"kind\": " << static_cast<int>(part.kind) << ", \"a\": " << part.a
                    << ", \"deltas\": " << part.deltas.size() << ", \"from\": " << part.from << ", \"to\": " << part.to
                    << ", \"scale\": " << scale << ", \"marks\": [";
                for (size_t m = 0; m < part.marks.size(); ++m) out << (m ? ", " : "") << part.marks[m];
                out << "]}";
            }
            out << "]}";
        }
        out << "\n    ]}";
        ++number;
    }
    out << "\n  }\n}\n";
    return out.str();
}

// Accepts the text whole or not at all: the first bad line ends it with false, and cp932 then
// holds just the lines before it. Output lines end in CR LF whichever ending the input had.
bool ConvertPhrases(const std::string& utf8, std::string& cp932, std::string& error)
{
    cp932.clear();
    std::istringstream in(utf8);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool ok = false;
        const std::string converted = kelm::platform::Utf8ToCp932(line, &ok);
        for (size_t i = 0; ok && i < converted.size(); ++i) {
            const auto byte = static_cast<BYTE>(converted[i]);
            // The single-byte kana range of code page 932. Lead bytes of double-byte characters
            // lie outside it and outside the marks, so full-width text is refused at its first
            // byte.
            const bool kana = byte >= 0xA1 && byte <= 0xDF;
            const bool mark = std::string_view(" '*/,.?!^%@#;:()=").find(static_cast<char>(byte)) != std::string_view::npos ||
                              (byte >= '0' && byte <= '9') || std::string_view("FMSVTEIRW").find(static_cast<char>(byte)) !=
                                                                   std::string_view::npos;
            ok = kana || mark;
        }
        // A blank line is refused too, but a line break at the very end is fine, since getline
        // yields no further line after it.
        if (!ok || line.empty()) {
            error = "line " + std::to_string(number) + ": not a half-width katakana reading string";
            return false;
        }
        cp932 += converted + "\r\n";
    }
    return true;
}

}  // namespace kelm::driver::build
