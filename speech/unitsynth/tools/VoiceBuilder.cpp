// Design of the builder:
// (1) One unit per labelled file; its samples go to the sample area whole, so a segment's
//     position is the file's base plus its sample in the file.
// (2) Everything measured (scale, marks, levels, median F0) comes from the samples at the
//     voice's rate; a file at another rate is first resampled by sox without dither, so
//     every build of the same files writes the same bytes.
// (3) A pitch-marked stretch stores the period before its first mark and after its last,
//     so each mark is the centre of a pitch unit a period wide on either side.
// (4) Every mark sits on the same place in the cycle: pitch marks are found over a whole
//     voiced stretch (consecutive pitch-marked phonemes of one file), not phoneme by
//     phoneme, and on peaks of one sign for the whole voice. A phoneme marked apart from
//     its neighbour took its own strongest peak, positive or negative, as its anchor: where
//     two such met in speech, inside a unit or at a join of two, the cycle jumped by the
//     distance between the peaks (a tenth to a fifth of a period), and a vowel's marks
//     from two files lay in opposite phase about as often as not.
#include "speech/unitsynth/tools/VoiceBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/ByteCodec.h"
#include "speech/unitsynth/PhonemeSequence.h"
#include "speech/unitsynth/Placement.h"

namespace kelm::unitsynth::voicebuild {

namespace {

constexpr double kLowestF0 = 60;
constexpr double kHighestF0 = 400;
constexpr double kVoicedCorrelation = 0.5;
constexpr DWORD kMaxPiece = 0xFFFF;
constexpr size_t kMarksPerRecord = 253;  // + the periods before and after: 255
constexpr double kPitchFactors[5] = {0.8, 0.9, 1.0, 1.12, 1.25};
constexpr char kPlainG[] = "PQ";  // G, GY
constexpr char kNasalG[] = "HI";  // nasal G, nasal GY

bool IsPitchMarked(BYTE s)
{
    return (s >= '7' && s <= ';') || s == symbol::kMoraicNasal || (s >= symbol::kFirstConsonant && s <= 'Q');
}
bool IsUnvoiced(BYTE s) { return s == symbol::kDevoicedI || s == symbol::kDevoicedU || (symbol::IsConsonant(s) && !IsPitchMarked(s)); }

// The level a voiced vowel is brought near: the placement's target.
double VowelTarget(BYTE s) { return symbol::IsVowel(s) && s < symbol::kDevoicedI ? LevelTarget(s) : 0; }

double Rms(std::span<const SHORT> samples, size_t from, size_t to)
{
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// The normalised autocorrelation of `window` samples from `at` with those `lag` later.
double Correlation(std::span<const SHORT> x, DWORD at, DWORD window, DWORD lag)
{
    double xy = 0, xx = 0, yy = 0;
    for (DWORD i = at; i < at + window; ++i) {
        const double a = x[i], b = x[i + lag];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// The best period near `at` by normalised autocorrelation, 0 when nothing repeats.
DWORD PeriodAt(std::span<const SHORT> x, DWORD at, DWORD rate)
{
    const DWORD shortest = static_cast<DWORD>(rate / kHighestF0);
    const DWORD longest = static_cast<DWORD>(rate / kLowestF0);
    const DWORD window = longest;
    if (x.size() < size_t{window} + longest) return 0;
    at = std::min(at, static_cast<DWORD>(x.size() - window - longest));
    double best = kVoicedCorrelation;
    DWORD bestLag = 0;
    for (DWORD lag = shortest; lag <= longest; ++lag) {
        const double r = Correlation(x, at, window, lag);
        if (r > best + 1e-9) {
            best = r;
            bestLag = lag;
        }
    }
    // The shortest lag nearly as good: a multiple of the period repeats too.
    for (DWORD divisor = 4; bestLag && divisor >= 2; --divisor) {
        const DWORD lag = (bestLag + divisor / 2) / divisor;
        if (lag >= shortest && Correlation(x, at, window, lag) > 0.9 * best) return lag;
    }
    return bestLag;
}

// The sample of [from, to) furthest in the direction `sign` (+1 or -1).
DWORD Highest(std::span<const SHORT> x, DWORD from, DWORD to, int sign)
{
    DWORD at = from;
    for (DWORD i = from; i < to; ++i)
        if (sign * x[i] > sign * x[at]) at = i;
    return at;
}

// Marks [start, end) into `runs`: from the anchor, the strongest peak of sign `sign`, a
// period at a time each way while the cycles repeat; each step is the lag at which the
// period around the mark repeats best, so every mark keeps the anchor's place in the cycle.
// What is left on either side, two periods or more, is marked the same way.
void MarkStretch(std::span<const SHORT> x, DWORD start, DWORD end, DWORD rate, int sign,
                 std::vector<std::vector<DWORD>>& runs)
{
    const DWORD period = end > start ? PeriodAt(x, start + (end - start) / 2, rate) : 0;
    if (period == 0 || start + 2 * period > end) return;
    const DWORD anchor = Highest(x, start, end, sign);
    const auto step = [&](DWORD mark, DWORD p, bool forward, DWORD& next) {
        const DWORD slack = std::max<DWORD>(1, p / 5);
        double best = -2;
        bool found = false;
        for (DWORD lag = p - slack; lag <= p + slack; ++lag) {
            // The period centred on the earlier mark against the one `lag` later.
            const DWORD earlier = forward ? mark : mark - std::min(mark, lag);
            if (earlier < p / 2 || earlier + lag + p - p / 2 > x.size() || (!forward && mark < lag)) continue;
            const double r = Correlation(x, earlier - p / 2, p, lag);
            if (r > best) {
                best = r;
                next = forward ? mark + lag : mark - lag;
                found = true;
            }
        }
        return found && best >= kVoicedCorrelation;
    };
    std::vector<DWORD> before;
    DWORD p = period;
    for (DWORD mark = anchor, next = 0; step(mark, p, false, next) && next >= start; mark = next) {
        p = mark - next;
        before.push_back(next);
    }
    std::vector<DWORD> marks(before.rbegin(), before.rend());
    marks.push_back(anchor);
    p = period;
    for (DWORD mark = anchor, next = 0; step(mark, p, true, next) && next < end; mark = next) {
        p = next - mark;
        marks.push_back(next);
    }
    // A unit needs a period of samples on either side of its mark.
    while (marks.size() >= 2 && marks.front() < marks[1] - marks[0]) marks.erase(marks.begin());
    while (marks.size() >= 2 && marks.back() + (marks.back() - marks[marks.size() - 2]) > x.size()) marks.pop_back();
    if (marks.size() < 2) return;
    const DWORD first = marks.front(), last = marks.back();
    const DWORD firstPeriod = marks[1] - marks[0], lastPeriod = last - marks[marks.size() - 2];
    runs.push_back(std::move(marks));
    // The rest on either side, short of half a period from the run.
    if (first > start + firstPeriod / 2) MarkStretch(x, start, first - firstPeriod / 2, rate, sign, runs);
    if (last + lastPeriod / 2 < end) MarkStretch(x, last + lastPeriod / 2 + 1, end, rate, sign, runs);
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The file at `rate` through sox (no dither), into `samples`.
bool Resample(const std::string& path, DWORD rate, const std::string& work, std::vector<SHORT>& samples, std::string& error)
{
    const std::string command = "sox -D " + Quote(path) + " -b 16 -e signed-integer -c 1 " + Quote(work) + " rate -v " +
                                std::to_string(rate) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        error = path + ": sox could not resample it";
        return false;
    }
    DWORD got = 0;
    const bool read = ReadWav(work, samples, got, error);
    std::error_code ignored;
    std::filesystem::remove(work, ignored);
    return read && got == rate;
}

// Whether a labelled phoneme's samples are pitch-marked: voiced, neither a silence nor a stop.
bool TakesMarks(BYTE s)
{
    return !symbol::IsSilence(s) && s != symbol::kGeminate && !symbol::IsVoicelessStop(s) && !IsUnvoiced(s);
}

// The segments of one labelled phoneme whose samples start at `base` in the sample area;
// `runs` are the pitch-mark runs of its file.
void Segments(std::span<const SHORT> x, const Label& label, DWORD base, DWORD rate,
              const std::vector<std::vector<DWORD>>& runs, VoicePhoneme& phoneme)
{
    const BYTE s = label.symbol;
    auto pieces = [&](Segment::Kind kind, DWORD from, DWORD to) {
        for (DWORD at = from; at < to; at += kMaxPiece)
            phoneme.segments.push_back({kind, base + at, std::min(kMaxPiece, to - at), {}});
    };
    if (symbol::IsSilence(s) || s == symbol::kGeminate) {
        phoneme.segments.push_back({Segment::Kind::Silence, 0, label.end - label.start, {}});
        return;
    }
    if (symbol::IsVoicelessStop(s)) {
        // The burst starts where the sound first reaches a tenth of its loudest millisecond.
        const DWORD step = std::max<DWORD>(1, rate / 1000);
        double loudest = 0;
        for (DWORD at = label.start; at + step <= label.end; at += step) loudest = std::max(loudest, Rms(x, at, at + step));
        DWORD burst = label.start;
        while (burst + step <= label.end && Rms(x, burst, burst + step) < 0.1 * loudest) burst += step;
        if (burst + step > label.end) burst = label.start;
        if (burst > label.start) phoneme.segments.push_back({Segment::Kind::Silence, 0, burst - label.start, {}});
        pieces(Segment::Kind::Unvoiced, burst, label.end);
        return;
    }
    if (IsUnvoiced(s)) {
        pieces(Segment::Kind::Unvoiced, label.start, label.end);
        return;
    }
    // Each run's marks inside the label; the period before the first and after the last
    // are the run's own where it goes on past the label (design note 4).
    const size_t segmentsBefore = phoneme.segments.size();
    for (const std::vector<DWORD>& run : runs) {
        const auto from = std::lower_bound(run.begin(), run.end(), label.start);
        const auto to = std::lower_bound(from, run.end(), label.end);
        if (from == to) continue;
        const size_t firstAt = static_cast<size_t>(from - run.begin()), endAt = static_cast<size_t>(to - run.begin());
        for (size_t first = firstAt; first < endAt;) {
            const size_t last = std::min(endAt - 1, first + kMarksPerRecord - 1);
            const DWORD before = first > 0 ? run[first] - run[first - 1] : run[first + 1] - run[first];
            const DWORD after = last + 1 < run.size() ? run[last + 1] - run[last] : run[last] - run[last - 1];
            Segment segment{Segment::Kind::PitchMarked, base + run[first] - before, 0, {}};
            segment.periods.push_back(static_cast<WORD>(before));
            for (size_t k = first + 1; k <= last; ++k) segment.periods.push_back(static_cast<WORD>(run[k] - run[k - 1]));
            segment.periods.push_back(static_cast<WORD>(after));
            phoneme.segments.push_back(std::move(segment));
            first = last + 1;
        }
    }
    if (phoneme.segments.size() == segmentsBefore) pieces(Segment::Kind::Voiced, label.start, label.end);
}

}  // namespace

// The voiced stretches of one file, [start, end) in samples: runs of consecutive
// pitch-marked labels, each starting where the one before ends.
std::vector<std::pair<DWORD, DWORD>> VoicedStretches(const std::vector<Label>& labels)
{
    std::vector<std::pair<DWORD, DWORD>> stretches;
    for (size_t first = 0; first < labels.size();) {
        if (!TakesMarks(labels[first].symbol)) {
            ++first;
            continue;
        }
        size_t end = first + 1;
        while (end < labels.size() && TakesMarks(labels[end].symbol) && labels[end].start == labels[end - 1].end) ++end;
        stretches.emplace_back(labels[first].start, labels[end - 1].end);
        first = end;
    }
    return stretches;
}

// +1 when the strongest peak of [start, end) is positive (or both are equal), else -1.
static int PeakSign(std::span<const SHORT> x, DWORD start, DWORD end)
{
    const DWORD up = Highest(x, start, end, 1), down = Highest(x, start, end, -1);
    return x[up] >= -static_cast<int>(x[down]) ? 1 : -1;
}


bool ReadWav(const std::string& path, std::vector<SHORT>& samples, DWORD& rate, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kelm::platform::ByteReader reader(bytes);
    if (!in.eof() && in.fail()) {
        error = path + ": cannot be read";
        return false;
    }
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
        error = path + ": not a WAV file";
        return false;
    }
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const DWORD size = kelm::platform::LoadLe32(bytes.data() + at + 4);
        const size_t body = at + 8;
        if (size > bytes.size() - body) {
            error = path + ": the chunk \"" + id + "\" runs past the end";
            return false;
        }
        if (id == "fmt " && size >= 16) {
            const BYTE* f = bytes.data() + body;
            if (kelm::platform::LoadLe16(f) != 1 || kelm::platform::LoadLe16(f + 2) != 1 || kelm::platform::LoadLe16(f + 14) != 16) {
                error = path + ": not 16-bit mono PCM";
                return false;
            }
            rate = kelm::platform::LoadLe32(f + 4);
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            samples.resize(size / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<SHORT>(kelm::platform::LoadLe16(bytes.data() + body + 2 * i));
            return rate > 0;
        }
        at = body + size + (size & 1);
    }
    error = path + ": no PCM data";
    return false;
}

bool ReadLabels(const std::string& path, DWORD rate, size_t sampleCount, std::vector<Label>& labels, std::string& error)
{
    labels.clear();
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    DWORD previousEnd = 0;
    for (size_t number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        double start = 0, end = 0;
        std::string symbolText, more;
        if (!(fields >> start >> end >> symbolText) || (fields >> more) || symbolText.size() != 1) {
            error = where + "not \"start end symbol\"";
            return false;
        }
        const BYTE s = static_cast<BYTE>(symbolText[0]);
        if (!symbol::IsSymbol(s)) {
            error = where + "\"" + symbolText + "\" is no phoneme symbol (\"6\" to \"^\")";
            return false;
        }
        const auto sample = [&](double seconds) { return static_cast<int64_t>(std::llround(seconds * rate)); };
        const int64_t from = sample(start), to = sample(end);
        if (from < previousEnd || to <= from) {
            error = where + "the times do not rise";
            return false;
        }
        if (static_cast<uint64_t>(to) > sampleCount) {
            error = where + "ends past the sound (" + std::to_string(sampleCount) + " samples)";
            return false;
        }
        labels.push_back({static_cast<DWORD>(from), static_cast<DWORD>(to), s});
        previousEnd = static_cast<DWORD>(to);
    }
    if (labels.empty()) {
        error = path + ": no labels";
        return false;
    }
    return true;
}

std::vector<std::vector<DWORD>> PitchMarkRuns(std::span<const SHORT> x, DWORD start, DWORD end, DWORD rate, int sign)
{
    std::vector<std::vector<DWORD>> runs;
    end = std::min<DWORD>(end, static_cast<DWORD>(x.size()));
    if (end <= start) return runs;
    MarkStretch(x, start, end, rate, sign == 0 ? PeakSign(x, start, end) : sign, runs);
    std::sort(runs.begin(), runs.end());
    return runs;
}

bool ReadLabelledFolder(const std::string& folder, DWORD rate, std::vector<LabelledFile>& files, std::string& error)
{
    namespace fs = std::filesystem;
    std::vector<std::string> waves;
    std::error_code failure;
    for (const auto& entry : fs::directory_iterator(folder, failure))
        if (entry.is_regular_file() && Lower(entry.path().extension().string()) == ".wav") waves.push_back(entry.path().string());
    if (failure) {
        error = folder + ": " + failure.message();
        return false;
    }
    std::sort(waves.begin(), waves.end());
    if (waves.empty()) {
        error = folder + ": no WAV files";
        return false;
    }

    files.clear();
    for (const std::string& wave : waves) {
        LabelledFile file;
        file.wave = wave;
        DWORD fileRate = 0;
        if (!ReadWav(wave, file.samples, fileRate, error)) return false;
        if (fileRate != rate &&
            !Resample(wave, rate, fs::path(wave).replace_extension(".resampled.tmp.wav").string(), file.samples, error))
            return false;
        const std::string lab = fs::path(wave).replace_extension(".lab").string();
        if (!ReadLabels(lab, rate, file.samples.size(), file.labels, error)) return false;
        files.push_back(std::move(file));
    }

    return true;
}

int VoiceMarkSign(const std::vector<LabelledFile>& files)
{
    int votes = 0;
    for (const LabelledFile& file : files)
        for (const auto& [start, end] : VoicedStretches(file.labels)) votes += PeakSign(file.samples, start, end);
    return votes >= 0 ? 1 : -1;
}

std::vector<std::vector<DWORD>> FileMarkRuns(std::span<const SHORT> samples, const std::vector<Label>& labels, DWORD rate,
                                             int sign)
{
    std::vector<std::vector<DWORD>> runs;
    for (const auto& [start, end] : VoicedStretches(labels))
        for (std::vector<DWORD>& run : PitchMarkRuns(samples, start, end, rate, sign)) runs.push_back(std::move(run));
    return runs;
}

bool BuildVoice(const std::string& folder, const BuildOptions& options, VoiceContent& voice, std::string& manifestExtra,
                std::string& error)
{
    std::vector<LabelledFile> sources;
    if (!ReadLabelledFolder(folder, options.rate, sources, error)) return false;

    // One factor for the whole voice: the geometric mean of the vowels' target / RMS,
    // kept below clipping.
    double logSum = 0;
    int vowels = 0;
    SHORT peak = 1;
    for (const LabelledFile& source : sources) {
        for (const SHORT s : source.samples) peak = std::max<SHORT>(peak, static_cast<SHORT>(std::min(32767, std::abs(int{s}))));
        for (const Label& label : source.labels) {
            const double target = VowelTarget(label.symbol);
            const double rms = Rms(source.samples, label.start, label.end);
            if (target > 0 && rms > 0) {
                logSum += std::log(target / rms);
                ++vowels;
            }
        }
    }
    const double scale = std::min(vowels ? std::exp(logSum / vowels) : 1.0, 32767.0 / peak);

    voice = VoiceContent{};
    voice.typeCode = options.typeCode;
    voice.rate = options.rate;
    voice.coding = options.coding;
    // One sign of peak for every mark of the voice (design note 4): the one most voiced
    // stretches have as their strongest, positive on a tie.
    const int markSign = VoiceMarkSign(sources);
    std::vector<double> f0s;
    std::vector<std::string> strings;
    for (const LabelledFile& source : sources) {
        const DWORD base = static_cast<DWORD>(voice.samples.size());
        std::vector<SHORT> scaled(source.samples.size());
        for (size_t i = 0; i < scaled.size(); ++i)
            scaled[i] = static_cast<SHORT>(std::clamp<long>(std::lround(source.samples[i] * scale), -32768, 32767));
        const std::vector<std::vector<DWORD>> runs = FileMarkRuns(scaled, source.labels, options.rate, markSign);
        for (const std::vector<DWORD>& run : runs)
            for (size_t k = 1; k < run.size(); ++k) f0s.push_back(static_cast<double>(options.rate) / (run[k] - run[k - 1]));
        VoiceUnit unit;
        for (const Label& label : source.labels) {
            VoicePhoneme phoneme;
            phoneme.symbol = label.symbol;
            phoneme.level = static_cast<WORD>(std::min(65535L, std::lround(Rms(scaled, label.start, label.end))));
            Segments(scaled, label, base, options.rate, runs, phoneme);
            unit.phonemes.push_back(std::move(phoneme));
        }
        strings.push_back(unit.Symbols());
        voice.units.push_back(std::move(unit));
        voice.samples.insert(voice.samples.end(), scaled.begin(), scaled.end());
    }
    // A voice without nasal g (classes 9 and 10) takes its g units again under those
    // symbols, over the same samples.
    std::vector<std::array<size_t, 2>> nasalCopies;
    const auto holds = [&](const char* set) {
        return std::any_of(strings.begin(), strings.end(), [&](const std::string& u) { return u.find_first_of(set) != std::string::npos; });
    };
    if (!holds(kNasalG)) {
        const size_t count = voice.units.size();
        for (size_t u = 0; u < count; ++u) {
            if (strings[u].find_first_of(kPlainG) == std::string::npos) continue;
            VoiceUnit copy = voice.units[u];
            for (VoicePhoneme& phoneme : copy.phonemes)
                if (const char* g = std::strchr(kPlainG, phoneme.symbol); g && phoneme.symbol)
                    phoneme.symbol = static_cast<BYTE>(kNasalG[g - kPlainG]);
            nasalCopies.push_back({voice.units.size(), u});
            strings.push_back(copy.Symbols());
            voice.units.push_back(std::move(copy));
        }
    }
    if (!BuildIndex(strings, options.depth, voice.index, error)) return false;

    double median = 0;
    if (!f0s.empty()) {
        std::nth_element(f0s.begin(), f0s.begin() + static_cast<std::ptrdiff_t>(f0s.size() / 2), f0s.end());
        median = f0s[f0s.size() / 2];
    }
    for (size_t k = 0; k < 5; ++k)
        voice.basePitch[k] = static_cast<WORD>(std::clamp<long>(std::lround(median * kPitchFactors[k] * 64), 0, 0xFFFF));

    std::ostringstream extra;
    extra.precision(9);
    extra << "\"scale\": " << scale << ", \"median_f0\": " << median << ", \"mark_sign\": " << markSign
          << ", \"depth\": " << options.depth << ", \"sources\": [";
    for (size_t k = 0; k < sources.size(); ++k) {
        std::string name = std::filesystem::path(sources[k].wave).filename().string();
        std::string quoted;
        for (const char c : name) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        extra << (k ? ", " : "") << "\"" << quoted << "\"";
    }
    extra << "], \"nasal_g_copies\": [";
    for (size_t k = 0; k < nasalCopies.size(); ++k)
        extra << (k ? ", " : "") << "[" << nasalCopies[k][0] << ", " << nasalCopies[k][1] << "]";
    extra << "]";
    manifestExtra = extra.str();
    return true;
}

}  // namespace kelm::unitsynth::voicebuild
