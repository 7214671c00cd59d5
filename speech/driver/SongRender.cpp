/*
 * Renders song scores to PCM and mixes the results. CSongBlocks has the score turned into two
 * arrays, phoneme events and pitch points, and walks both phrase by phrase; the generator turns a
 * phrase into a unit stream and cuts its samples into blocks. RenderSong passes those blocks to a
 * sink, either the wave file or a buffer that SongToPcm_Mix adds up. One generator serves the
 * whole process, so a phrase has to be drawn to its end before another is started. Shaping, stereo
 * and sample size are shared settings too, and a guard puts them back after a rendering.
 */
#include "speech/driver/SongRender.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinMemory.h"
#include "platform/audio/Mmio.h"
#include "platform/ui/Clipboard.h"
#include "speech/driver/ChunkGenerator.h"
#include "speech/driver/MoraTiming.h"
#include "speech/driver/PitchPeriods.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/SongScore.h"
#include "speech/driver/SpeechBlocks.h"
#include "speech/driver/UnitEngine.h"
#include "speech/driver/UnitStream.h"

namespace kelm::driver {
namespace {

constexpr platform::TraceTag kTrace("quodrv32 song");

// The engine port SongToPcm_Mix renders under (never a port number).
constexpr int kSongMixEnginePort = -3;
// For a phrase without a "V" event. It replaces the default of 7 in ClauseSettings.
constexpr int kDefaultPhraseVolume = 6;
// A multiple of 4, and so is its half, so a full piece holds whole frames in each format
// OpenMixInput accepts.
constexpr int kMixPieceBytes = 8192;

// Counts phrase starts down to the one made to fail; 0 is off.
int g_failPhraseIn = 0;

// The file parameters of VLSongWaveFileMakeParam.
struct SongFileParams {
    int stereo = 0;
    int base = 4;  // transposition 2 x 4 - 20 = -12, the reader's default
};
// One set for the process, kept from one VLSongWaveFileMakeParam call to the next.
SongFileParams& FileParams()
{
    static SongFileParams params;
    return params;
}

// Bases 0 to 8, the range VLSongWaveFileMakeParam accepts, give -20 to -4 in steps of 2.
int TranspositionOfBase(int base) { return 2 * base - 20; }

// Times end up in int16_t fields: 40000 ms is held at 32767 where a bare cast would give -25536,
// and a negative time becomes 0.
int ClampMs(int ms) { return std::clamp(ms, 0, static_cast<int>(std::numeric_limits<int16_t>::max())); }

// The period table index of a sung frequency: the entry nearest to its period. Counting the
// entries above the period (as speech does) always takes the next shorter one, which at
// 11,025 Hz sings up to 3.6 % sharp near 400 Hz; the nearest stays within half a step.
uint16_t SongPitchIndex(double hz)
{
    const int index = PitchIndexOfHz(hz);
    // Entry 0 has no longer neighbour to compare with, and a frequency of 0 or less has no period.
    if (hz <= 0 || index == 0) return static_cast<uint16_t>(index);
    const double period = kPitchTableRate / hz;
    const double shorter = PitchPeriodAt(index), longer = PitchPeriodAt(index - 1);
    // Nearness is measured by ratio, as pitch is heard. Between entries of 28 and 27 a period of
    // 27.6 takes the longer one, since 28 / 27.6 = 1.014 is less than 27.6 / 27 = 1.022; a period
    // of 27.4 keeps the shorter.
    return static_cast<uint16_t>(longer / period < period / shorter ? index - 1 : index);
}

// One phrase as a timed clause and its contour (design note 1).
struct SongPhrase {
    TimedClause clause;
    std::vector<uint16_t> contour;
    int volume = kDefaultPhraseVolume;
};

// Reads both arrays up to their first entry of nonzero kind, which must exist. A consonant event
// is held back until the vowel event after it and the two make one mora: a consonant of 40 ms and
// a vowel of 300 ms give consonantMs 40 and vowelMs 300.
SongPhrase ReadPhrase(const PhonemeEvent* events, const PitchPoint* points)
{
    SongPhrase phrase;
    int consonant = -1;
    int consonantMs = 0;
    // A long vowel mark before the phrase's first vowel sings A.
    uint8_t lastVowel = item::kA;
    auto mora = [&](uint8_t vowel, int ms) {
        TimedMora m;
        m.code = consonant >= 0 ? static_cast<uint8_t>(consonant) : item::kNoConsonant;
        m.value = vowel;
        m.consonantMs = static_cast<int16_t>(consonant >= 0 ? ClampMs(consonantMs) : 0);
        m.vowelMs = static_cast<int16_t>(ClampMs(ms));
        phrase.clause.push_back(m);
        consonant = -1;
        consonantMs = 0;
    };
    // Silence is laid into the clause as a short pause with its length in vowelMs, the field a
    // mora keeps its vowel time in.
    auto pause = [&](int ms) {
        TimedMora m;
        m.code = item::kShortPause;
        m.vowelMs = static_cast<int16_t>(ClampMs(ms));
        phrase.clause.push_back(m);
    };
    for (const PhonemeEvent* e = events; e->kind == 0; ++e) {
        // The value of a "V" event is a volume, not a time, so it adds nothing to the clause. The
        // last one in the phrase counts for the whole phrase.
        if (e->text[0] == 'V') {
            phrase.volume = e->value;
            continue;
        }
        const int code = e->code;
        if (code >= item::kFirstConsonant && code <= item::kLastConsonant) {
            if (consonant >= 0) pause(consonantMs);  // a consonant without its vowel keeps its time
            consonant = code;
            consonantMs = e->value;
        } else if (code >= item::kMoraicNasal && code <= item::kDevoicedU) {
            // The moraic nasal is not remembered, so a long vowel mark after it repeats the vowel
            // before the nasal.
            if (code != item::kMoraicNasal) lastVowel = static_cast<uint8_t>(code);
            mora(static_cast<uint8_t>(code), e->value);
        } else if (code == item::kGeminate) {
            mora(item::kGeminate, e->value);
        } else if (code == item::kLongVowel) {
            // Lengthening is written as another mora of the last vowel with a time of its own; the
            // long vowel code itself does not reach the clause.
            mora(lastVowel, e->value);
        } else {
            // The remaining codes are rests. A consonant still held came earlier, so its time is
            // laid first.
            if (consonant >= 0) {
                pause(consonantMs);
                consonant = -1;
            }
            pause(e->value);
        }
    }
    if (consonant >= 0) pause(consonantMs);
    for (const PitchPoint* p = points; p->kind == 0; ++p) phrase.contour.push_back(SongPitchIndex(p->value));
    return phrase;
}

// The driver's song generator (design note 2).
class CSongGenerator {
public:
    /// Starts a phrase: 0, or -1 without an engine or when the phrase cannot be laid.
    int Start(const PhonemeEvent* events, const PitchPoint* points, int voice)
    {
        // State of the phrase before is dropped ahead of the checks that can fail, so after a -1
        // Next has no old samples to hand out, and the echo of one phrase does not run into the
        // next.
        m_bMore = false;
        m_carry.clear();
        m_echo.Reset();
        m_resampler = CStepResampler::By1_25();
        // With a count of 3 the first two starts pass, the third fails and later ones pass again,
        // as the count then rests at 0.
        if (g_failPhraseIn > 0 && --g_failPhraseIn == 0) {
            kTrace("phrase start made to fail");
            return -1;
        }
        const VoiceDictionary* dictionary = EngineDictionary();
        if (!dictionary || !events || !points) return -1;
        try {
            const SongPhrase phrase = ReadPhrase(events, points);
            ClauseSettings settings;
            // The volume alone comes from the song; the other settings keep their defaults, such
            // as speed 5.
            settings.volume = static_cast<int16_t>(std::clamp(phrase.volume, 0, 9));
            m_stream = BuildUnitStream(phrase.clause, phrase.contour, settings, *dictionary, voice ? 2 : 1);
            // GenerateChunk is told it may write this many samples, so the buffer is sized before
            // the first call.
            m_work.resize(CChunkGenerator::kMaxChunkSamples);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        m_chunks.Reset(dictionary, voice ? 2 : 1, m_stream);
        // A phrase that gives no units still starts successfully; it simply has no chunks to draw.
        m_bMore = !m_stream.empty();
        return 0;
    }

    /// The next block in `stereo` and `bits`: 1 while the phrase goes on, 0 with its last, -1
    /// on failure.
    int Next(int stereo, int bits, bool downSample, HGLOBAL& block, DWORD& bytes)
    {
        block = nullptr;
        bytes = 0;
        std::vector<SHORT> mono;
        try {
            // Room is counted in 16-bit mono samples before post-processing, so a stereo block can
            // reach twice kSongBlockBytes, and an 8-bit mono one at most half.
            constexpr size_t room = kSongBlockBytes / 2;
            // Samples left over from the chunk that overran the last block go first, which keeps
            // the sound in order.
            const size_t fromCarry = std::min(room, m_carry.size());
            mono.assign(m_carry.begin(), m_carry.begin() + static_cast<ptrdiff_t>(fromCarry));
            m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<ptrdiff_t>(fromCarry));
            while (m_bMore && mono.size() < room) {
                const int made = m_chunks.GenerateChunk(CChunkGenerator::kMinChunkSamples,
                                                        CChunkGenerator::kMaxChunkSamples, m_work.data());
                if (made <= 0) {
                    m_bMore = false;
                    break;
                }
                // GenerateChunk reports bytes, while m_work and the block are counted in samples.
                const size_t samples = static_cast<size_t>(made) / 2;
                // With room for 4096 samples and 4000 filled, a chunk of 300 gives 96 to this
                // block and 204 to m_carry.
                const size_t take = std::min(samples, room - mono.size());
                mono.insert(mono.end(), m_work.begin(), m_work.begin() + static_cast<ptrdiff_t>(take));
                m_carry.insert(m_carry.end(), m_work.begin() + static_cast<ptrdiff_t>(take),
                               m_work.begin() + static_cast<ptrdiff_t>(samples));
            }
        } catch (const std::bad_alloc&) {
            m_bMore = false;
            return -1;
        }
        // Asking Ended() now lets the last samples go out together with the 0. Samples in m_carry
        // keep the phrase open for another call.
        const bool done = m_carry.empty() && (!m_bMore || m_chunks.Ended());
        if (done) m_bMore = false;
        if (!PostProcess(mono, stereo, bits, downSample, block, bytes)) return -1;
        return done ? 0 : 1;
    }

private:
    // Down-sampling, echo, stereo and 8 bits, in that order, into a new movable block.
    bool PostProcess(std::vector<SHORT>& mono, int stereo, int bits, bool downSample, HGLOBAL& block, DWORD& bytes)
    {
        // The resampler and the echo keep their state between calls, so they run on across block
        // borders; Start renews both.
        if (downSample) mono.resize(m_resampler.Process(mono));
        if (GetWaveDataEchoMode()) m_echo.Process(mono);
        // No samples is a success without a block, so callers have to test the handle.
        if (mono.empty()) return true;
        HGLOBAL samples = nullptr;
        size_t count = mono.size();
        // MonoToStereo gives a new block of its own, with two 16-bit samples for each mono one;
        // hence the doubled count.
        if (stereo) {
            samples = MonoToStereo(mono, stereo);
            count *= 2;
        } else {
            samples = GlobalAlloc(GMEM_MOVEABLE, count * 2);
            if (samples) {
                auto* out = static_cast<BYTE*>(GlobalLock(samples));
                for (size_t i = 0; i < count; ++i) platform::StoreLe16(out + 2 * i, static_cast<WORD>(mono[i]));
                GlobalUnlock(samples);
            }
        }
        if (!samples) return false;
        if (bits != 8) {
            block = samples;
            bytes = static_cast<DWORD>(count * 2);
            return true;
        }
        block = GlobalAlloc(GMEM_MOVEABLE, count);
        if (block) {
            const auto* in = static_cast<const BYTE*>(GlobalLock(samples));
            auto* out = static_cast<BYTE*>(GlobalLock(block));
            // 8-bit PCM is unsigned around 128: -32768 gives 0, 0 gives 128 and 32767 gives 255.
            for (size_t i = 0; i < count; ++i)
                out[i] = static_cast<BYTE>((static_cast<SHORT>(platform::LoadLe16(in + 2 * i)) >> 8) + 128);
            GlobalUnlock(block);
            GlobalUnlock(samples);
            bytes = static_cast<DWORD>(count);
        }
        // The 16-bit block was just a step on the way and is freed even when the 8-bit one could
        // not be allocated.
        GlobalFree(samples);
        return block != nullptr;
    }

    std::vector<BYTE> m_stream;
    CChunkGenerator m_chunks;
    std::vector<SHORT> m_work;
    // Kept as generated, before post-processing, so the resampler and the echo meet a sample once
    // and in its order.
    std::vector<SHORT> m_carry;
    bool m_bMore = false;
    CEcho m_echo;
    CStepResampler m_resampler = CStepResampler::By1_25();
};

CSongGenerator& SongGenerator()
{
    static auto* generator = new CSongGenerator;  // left to the end of the process
    return *generator;
}

// Steps both arrays past a finished phrase; false at the end of the song.
bool NextPhrase(const PhonemeEvent*& events, const PitchPoint*& points)
{
    while (events->kind == 0) ++events;
    // Kind 1 closes a phrase. Other marks are not stepped over, which keeps the pointer inside the
    // array at the song's end.
    if (events->kind == 1) ++events;
    while (points->kind == 0) ++points;
    // The pitch points decide whether the song goes on; an end mark of kind 2 leaves both pointers
    // without a next phrase.
    if (points->kind == 2) return false;
    ++points;
    return true;
}

// What a song's rendering changes, put back when it ends (design note 3).
class SongSettingsGuard {
public:
    SongSettingsGuard() : m_shaping(TheSongState().shaping), m_stereo(GetWaveDataStereo()), m_bits(RequestedFileBits()) {}
    ~SongSettingsGuard()
    {
        TheSongState().shaping = m_shaping;
        SetWaveDataStereo(m_stereo);
        WaveFileMakeSampSize(m_bits);
    }
    // A copy would put the settings back a second time, at the wrong moment.
    SongSettingsGuard(const SongSettingsGuard&) = delete;
    SongSettingsGuard& operator=(const SongSettingsGuard&) = delete;

private:
    // The whole shaping is kept, since SongToPcm_Mix changes its parameters as well as the
    // transposition.
    SongShaping m_shaping;
    int m_stereo;
    int m_bits;
};

// One input of VLSongWaveFileMix: its format and what of its data is left.
struct MixInput {
    HMMIO io = nullptr;
    int channels = 0;
    DWORD rate = 0;
    int bits = 0;
    // In bytes of the data chunk.
    DWORD left = 0;
    // Closes the file on early returns too, including those where OpenMixInput gave up halfway.
    ~MixInput()
    {
        if (io) mmioClose(io, 0);
    }
};

// Accepts plain PCM of 1 or 2 channels and 8 or 16 bits, and leaves the file at the first data
// byte, where ReadPiece goes on.
bool OpenMixInput(const char* path, MixInput& input)
{
    if (!path) return false;
    // mmioOpenA takes a writable string, so the path is copied.
    std::string name(path);
    input.io = mmioOpenA(name.data(), nullptr, MMIO_READ);
    if (!input.io) return false;
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(input.io, &riff, nullptr, MMIO_FINDRIFF) != 0) return false;
    MMCKINFO format{};
    format.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioDescend(input.io, &format, &riff, MMIO_FINDCHUNK) != 0 || format.cksize < 16) return false;
    BYTE fields[16];
    if (mmioRead(input.io, reinterpret_cast<char*>(fields), sizeof fields) != sizeof fields) return false;
    input.channels = platform::LoadLe16(fields + 2);
    input.rate = platform::LoadLe32(fields + 4);
    input.bits = platform::LoadLe16(fields + 14);
    if (platform::LoadLe16(fields) != 1 || (input.channels != 1 && input.channels != 2) ||
        (input.bits != 8 && input.bits != 16) || input.rate == 0)
        return false;
    // The format chunk may be longer than the 16 bytes read. The search for the data chunk has to
    // begin after its end.
    if (mmioAscend(input.io, &format, 0) != 0) return false;
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(input.io, &data, &riff, MMIO_FINDCHUNK) != 0) return false;
    input.left = data.cksize;
    return true;
}

// The next piece of an input, at most `bytes` (whole frames); empty at its end.
std::vector<BYTE> ReadPiece(MixInput& input, size_t bytes)
{
    // OpenMixInput has limited the format to frames of 1, 2 or 4 bytes, so the divisions below are
    // never by zero. With 10 bytes left and a frame of 4, the next piece is 8 bytes.
    const size_t frame = static_cast<size_t>(input.channels * input.bits / 8);
    bytes = std::min<size_t>(bytes, input.left) / frame * frame;
    std::vector<BYTE> piece(bytes);
    const LONG got = bytes ? mmioRead(input.io, reinterpret_cast<char*>(piece.data()), static_cast<LONG>(bytes)) : 0;
    piece.resize(got > 0 ? static_cast<size_t>(got) / frame * frame : 0);
    // A short read ends the input, even if the chunk header promised more.
    input.left = piece.size() == bytes ? input.left - static_cast<DWORD>(bytes) : 0;
    return piece;
}

// Writes a WAV header of the format; the data chunk stays open in `data`.
bool StartMixOutput(HMMIO io, MMCKINFO& riff, MMCKINFO& data, int channels, DWORD rate, int bits)
{
    riff = MMCKINFO{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioCreateChunk(io, &riff, MMIO_CREATERIFF) != 0) return false;
    MMCKINFO format{};
    format.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioCreateChunk(io, &format, 0) != 0) return false;
    // For 16-bit stereo the frame is 4 bytes, so a rate of 11025 makes 44100 bytes a second.
    const WORD align = static_cast<WORD>(channels * bits / 8);
    BYTE fields[16];
    platform::StoreLe16(fields, 1);
    platform::StoreLe16(fields + 2, static_cast<WORD>(channels));
    platform::StoreLe32(fields + 4, rate);
    platform::StoreLe32(fields + 8, rate * align);
    platform::StoreLe16(fields + 12, align);
    platform::StoreLe16(fields + 14, static_cast<WORD>(bits));
    if (mmioWrite(io, reinterpret_cast<const char*>(fields), sizeof fields) != sizeof fields) return false;
    // Closes the format chunk so that the data chunk follows it and is not nested in it.
    if (mmioAscend(io, &format, 0) != 0) return false;
    data = MMCKINFO{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    return mmioCreateChunk(io, &data, 0) == 0;
}

}  // namespace

void FailNthSongPhraseForTesting(int n) { g_failPhraseIn = n > 0 ? n : 0; }

// The sink gets a locked block that is freed right after the call, so it must copy what it wants
// to keep. Returning false stops the song.
SongRenderEnd RenderSong(const char* score, int voice, const std::function<bool(const BYTE*, DWORD)>& sink)
{
    CSongBlocks song;
    if (!score || !song.Start(score, TheSongState().shaping.transposition, voice)) return SongRenderEnd::Unparsed;
    if (song.Empty()) return SongRenderEnd::Empty;
    for (;;) {
        HGLOBAL block = nullptr;
        DWORD bytes = 0;
        const int result = song.Next(GetWaveDataStereo(), RequestedFileBits(), block, bytes);
        bool kept = true;
        if (block) {
            // The last samples can arrive together with kEnd, so the block is handed over before
            // the status is looked at.
            kept = sink(static_cast<const BYTE*>(GlobalLock(block)), bytes);
            GlobalUnlock(block);
            GlobalFree(block);
        }
        if (result == blocks_status::kFailed) return SongRenderEnd::GeneratorFailed;
        if (!kept) return SongRenderEnd::Refused;
        if (result == blocks_status::kEnd) return SongRenderEnd::Done;
    }
}

// Adds two PCM buffers of the same sample size. If just one is stereo, the other is widened first.
// The result is as long as the longer buffer, whose tail is copied unchanged.
std::vector<BYTE> MixPcm(std::span<const BYTE> a, bool aStereo, std::span<const BYTE> b, bool bStereo, int bits,
                         bool& stereo)
{
    const size_t sampleBytes = bits == 8 ? 1 : 2;
    auto widen = [sampleBytes](std::span<const BYTE> mono) {
        std::vector<BYTE> wide;
        wide.reserve(mono.size() * 2);
        for (size_t i = 0; i + sampleBytes <= mono.size(); i += sampleBytes)
            for (int channel = 0; channel < 2; ++channel) wide.insert(wide.end(), mono.begin() + i, mono.begin() + i + sampleBytes);
        return wide;
    };
    // Declared outside the branch because a or b is made to view it until the function returns.
    std::vector<BYTE> wide;
    if (aStereo != bStereo) {
        std::span<const BYTE>& mono = aStereo ? b : a;
        wide = widen(mono);
        mono = wide;
    }
    stereo = aStereo || bStereo;
    const std::span<const BYTE> longer = a.size() >= b.size() ? a : b;
    const std::span<const BYTE> shorter = a.size() >= b.size() ? b : a;
    std::vector<BYTE> out(longer.begin(), longer.end());
    const size_t common = shorter.size() / sampleBytes * sampleBytes;
    for (size_t i = 0; i < common; i += sampleBytes) {
        if (sampleBytes == 1) {
            // Both samples carry the 128 midpoint, so one is taken off: 200 + 200 - 128 = 272 is
            // held at 255, and 100 + 20 - 128 = -8 at 1.
            out[i] = static_cast<BYTE>(std::clamp(int{longer[i]} + int{shorter[i]} - 128, 1, 255));
        } else {
            const int sum = static_cast<SHORT>(platform::LoadLe16(&longer[i])) +
                            static_cast<SHORT>(platform::LoadLe16(&shorter[i]));
            // The sum is made in int and then limited: 30000 + 10000 gives 32767 instead of
            // wrapping to a negative sample.
            platform::StoreLe16(&out[i], static_cast<WORD>(static_cast<SHORT>(std::clamp(sum, -32768, 32767))));
        }
    }
    return out;
}

CSongBlocks::~CSongBlocks() { Reset(); }

bool CSongBlocks::Start(std::string_view score, int transposition, int voice)
{
    Reset();
    // A string_view need not end in a null, which VLSingDataMake's C string needs.
    const std::string text(score);
    {
        // The transposition holds for the parse alone. Guards may nest: inside an export this one
        // goes back to the export's settings, not to those before it.
        SongSettingsGuard guard;
        TheSongState().shaping.transposition = transposition;
        // On failure m_bDone is still true from Reset, so Next answers kEnd.
        if (VLSingDataMake(text.c_str(), &m_events, &m_points) != 0) return false;
    }
    // m_at and m_pointAt walk through the song, while m_events and m_points keep the starts of the
    // arrays for freeing.
    m_at = m_events;
    m_pointAt = m_points;
    m_voice = voice;
    m_bDone = m_points[0].kind == 2;
    return true;
}

int CSongBlocks::Next(int stereo, int bits, HGLOBAL& block, DWORD& bytes)
{
    block = nullptr;
    bytes = 0;
    if (m_bDone || !m_events) return blocks_status::kEnd;
    CSongGenerator& generator = SongGenerator();
    // A phrase spans several calls and is started on its first one. Once a failure has set
    // m_bDone, later calls give kEnd.
    if (!m_bInPhrase && generator.Start(m_at, m_pointAt, m_voice) != 0) {
        m_bDone = true;
        return blocks_status::kFailed;
    }
    m_bInPhrase = true;
    // Files and the wave device take samples at the dictionary's rate: never down-sampled.
    const int result = generator.Next(stereo, bits, false, block, bytes);
    if (result < 0) {
        m_bDone = true;
        return blocks_status::kFailed;
    }
    // The phrase's last block still goes out with this call, under kMore or, after the last
    // phrase, under kEnd. The next phrase is not started until the next call.
    if (result == 0) {
        m_bInPhrase = false;
        if (!NextPhrase(m_at, m_pointAt)) {
            m_bDone = true;
            return blocks_status::kEnd;
        }
    }
    return blocks_status::kMore;
}

void CSongBlocks::Reset() noexcept
{
    // LocalFree accepts null, so Reset can run before the first song and again from the
    // destructor.
    LocalFree(m_events);
    LocalFree(m_points);
    m_events = nullptr;
    m_points = nullptr;
    // m_at and m_pointAt still hold old positions in the freed arrays; this flag keeps Next from
    // using them.
    m_bDone = true;
    m_bInPhrase = false;
}

}  // namespace kelm::driver

using namespace kelm::driver;

int VLGenerateSong(const PhonemeEvent* events, const PitchPoint* points, int continuation, char** block,
                   unsigned* bytes, int voice)
{
    // Both outputs are cleared before the checks, so a caller that gets -1 finds no stale handle.
    if (block) *block = nullptr;
    if (bytes) *bytes = 0;
    if (!block || !bytes) return -1;
    CSongGenerator& generator = SongGenerator();
    // With a nonzero continuation the arrays are not read and the phrase in progress goes on.
    // Stepping to the next phrase is left to the caller, who passes its arrays with continuation
    // 0.
    if (!continuation && generator.Start(events, points, voice) != 0) return -1;
    HGLOBAL made = nullptr;
    DWORD size = 0;
    // The caller receives the global memory handle itself, to be locked before reading and freed
    // afterwards. Down-sampling applies on this path, unlike in CSongBlocks.
    const int result = generator.Next(GetWaveDataStereo(), RequestedFileBits(), GetDownSamplingMode() != 0, made, size);
    *block = static_cast<char*>(made);
    *bytes = size;
    return result;
}

void VLGetSongParam(SongParams* params)
{
    if (!params) return;
    *params = TheSongState().shaping.params;
    // Voice, transposition and stereo come from the driver's current settings and overwrite what
    // the shaping record holds for them.
    params->voiceChoice = VMGetFunction(0);
    params->transpositionBase = VMGetFunction(1);
    params->stereoChoice = GetWaveDataStereo();
}

void VLSongParamInitializeEX(int type, const SongParams* record)
{
    SongState& state = TheSongState();
    // Type 0 needs no record, so it is handled ahead of the null check. It resets the reader's
    // state and leaves the shaping alone.
    if (type == 0) {
        state.reader = SongReaderState{};
        return;
    }
    if (!record) return;
    SongParams& params = state.shaping.params;
    // Types 1 to 5 copy one group of fields each; another type changes nothing. Voice,
    // transposition base and stereo belong to no group, so SongToPcm_Mix applies those three
    // itself.
    switch (type) {
    case 1:
        params.glideRatio = record->glideRatio;
        params.jitterAmplitude = record->jitterAmplitude;
        params.jitterBoundMs = record->jitterBoundMs;
        break;
    case 2:
        params.noteGapMs = record->noteGapMs;
        params.vowelSplitMs = record->vowelSplitMs;
        break;
    case 3:
        params.glideHoldMs = record->glideHoldMs;
        params.glideSpanMs = record->glideSpanMs;
        params.detuneCents = record->detuneCents;
        break;
    case 4:
        std::copy(std::begin(record->driftPeriodMs), std::end(record->driftPeriodMs), std::begin(params.driftPeriodMs));
        params.reserved2 = record->reserved2;
        std::copy(std::begin(record->driftDepth), std::end(record->driftDepth), std::begin(params.driftDepth));
        break;
    case 5:
        params.vibratoRampMs = record->vibratoRampMs;
        params.vibratoPeriodMs = record->vibratoPeriodMs;
        params.vibratoDepth = record->vibratoDepth;
        break;
    default: break;
    }
}

void VLSongWaveFileMakeParam(int stereo, int base)
{
    // The arguments are judged separately: one out of range, such as -1, keeps its old value while
    // the other is still set.
    if (stereo >= 0 && stereo <= 2) FileParams().stereo = stereo;
    if (base >= 0 && base <= 8) FileParams().base = base;
}

void VLSongWaveFileMakeParam1(int type, int /*unused*/)
{
    // Hold and span for types 0, 1 and 2. They go to the same two fields that type 3 of
    // VLSongParamInitializeEX sets, so the later call wins.
    static constexpr int kGlides[3][2] = {{90, 10}, {80, 20}, {70, 30}};
    if (type < 0 || type > 2) return;
    SongParams& params = TheSongState().shaping.params;
    params.glideHoldMs = kGlides[type][0];
    params.glideSpanMs = kGlides[type][1];
}

int VLSongWaveFileMake(const char* path, const char* text, int mode)
{
    if (!path) return -1;
    int voice = mode & 0xFF;
    int base = FileParams().base;
    // 2 in the low byte is no voice of its own: it takes voice and transposition from the driver's
    // settings in place of the file parameters.
    if (voice == 2) {
        voice = VMGetFunction(0);
        base = VMGetFunction(1) * 2;
    }
    // Lives until the function returns, so the settings below stay in force until the file is
    // closed or abandoned.
    SongSettingsGuard guard;
    TheSongState().shaping.transposition = TranspositionOfBase(base);
    SetWaveDataStereo(FileParams().stereo);
    if (WaveFileMakeOpen(path) != 0) return -1;
    const SongRenderEnd end = RenderSong(text, voice, [](const BYTE* bytes, DWORD size) {
        return AppendToWaveFile(bytes, size);
    });
    // An unreadable or empty song is abandoned with -2, a refused write with -3 and a generator
    // failure with -5; -1 means that no file was opened.
    switch (end) {
    case SongRenderEnd::Unparsed:
    case SongRenderEnd::Empty: return AbandonWaveFile(-2);
    case SongRenderEnd::GeneratorFailed:
        kTrace("%s: the song generator failed; the file is deleted", path);
        return AbandonWaveFile(-5);
    case SongRenderEnd::Refused: return AbandonWaveFile(-3);
    case SongRenderEnd::Done: break;
    }
    return WaveFileMakeClose() == 0 ? 0 : -3;
}

int VLSongWaveFileMix(const char* input1, const char* input2, const char* output)
{
    MixInput one, two;
    // Unreadable inputs and unequal rates give -1, since nothing here converts a rate. The inputs
    // close themselves on each return.
    if (!OpenMixInput(input1, one) || !OpenMixInput(input2, two) || one.rate != two.rate) return -1;
    if (one.bits != two.bits) return -2;
    if (!output) return -4;
    std::string path(output);
    HMMIO io = mmioOpenA(path.data(), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    if (!io) return -4;
    const bool stereo = one.channels == 2 || two.channels == 2;
    MMCKINFO riff{}, data{};
    bool written = StartMixOutput(io, riff, data, stereo ? 2 : 1, one.rate, one.bits);
    try {
        while (written && (one.left > 0 || two.left > 0)) {
            // A mono input beside a stereo one reads half as much, widened to the same bytes.
            const std::vector<BYTE> a = ReadPiece(one, stereo && one.channels == 1 ? kMixPieceBytes / 2 : kMixPieceBytes);
            const std::vector<BYTE> b = ReadPiece(two, stereo && two.channels == 1 ? kMixPieceBytes / 2 : kMixPieceBytes);
            // A remainder smaller than a frame keeps `left` above 0 but yields no bytes, so
            // without this break the loop would not end.
            if (a.empty() && b.empty()) break;
            bool mixedStereo = false;
            // An input that has run out gives an empty piece, marked stereo in a stereo mix
            // because there is nothing to widen. The other input then passes through unchanged.
            const std::vector<BYTE> mixed =
                MixPcm(a, one.channels == 2 || (a.empty() && stereo), b, two.channels == 2 || (b.empty() && stereo),
                       one.bits, mixedStereo);
            written = mmioWrite(io, reinterpret_cast<const char*>(mixed.data()), static_cast<LONG>(mixed.size())) ==
                      static_cast<LONG>(mixed.size());
        }
    } catch (const std::bad_alloc&) {
        written = false;
    }
    // The data chunk is closed before the RIFF chunk around it, and each step writes the final
    // size into its header.
    written = written && mmioAscend(io, &data, 0) == 0 && mmioAscend(io, &riff, 0) == 0;
    // The close stands left of the && so that it runs even after a failed write; the file has to
    // be closed before it can be deleted.
    written = mmioClose(io, 0) == 0 && written;
    if (!written) {
        DeleteFileA(output);
        return -4;
    }
    return 0;
}

void* SongToPcm_Mix(int count, const SongVoice* voices, int* bytes, int* stereo)
{
    if (bytes) *bytes = 0;
    if (stereo) *stereo = 0;
    if (count <= 0 || !voices) return nullptr;
    // Joins the engine under a port of its own. From here on the function runs through to the
    // matching EndSpeechEngine, which is why failures are noted in a flag and not returned at
    // once.
    const bool joined = StartSpeechEngine(kSongMixEnginePort) == 0;
    if (!joined) return nullptr;
    std::vector<BYTE> mix;
    bool mixStereo = false;
    bool failed = false;
    {
        SongSettingsGuard guard;
        const int bits = VMGetSampleSize();
        try {
            for (int k = 0; k < count && !failed; ++k) {
                const SongVoice& voice = voices[k];
                if (!voice.text || !*voice.text) continue;
                // Taken as a copy, because the calls below write to the shaping it may come from.
                const SongParams params = voice.params ? *voice.params : TheSongState().shaping.params;
                VLSongInitOct();
                for (int type = 1; type <= 5; ++type) VLSongParamInitializeEX(type, &params);
                TheSongState().shaping.transposition = TranspositionOfBase(params.transpositionBase);
                const bool voiceStereo = SetWaveDataStereo(params.stereoChoice) != 0;
                // RenderSong asks for this size through RequestedFileBits, and MixPcm needs the
                // voices in equal bits.
                WaveFileMakeSampSize(bits);
                std::vector<BYTE> pcm;
                const SongRenderEnd end = RenderSong(voice.text, params.voiceChoice, [&pcm](const BYTE* at, DWORD size) {
                    pcm.insert(pcm.end(), at, at + size);
                    return true;
                });
                // A song without phrases is skipped, whereas one that fails makes the whole mix
                // fail.
                if (end == SongRenderEnd::Empty) continue;
                if (end != SongRenderEnd::Done) {
                    failed = true;
                    break;
                }
                bool nowStereo = false;
                // The mix starts empty and mono, so the first voice passes through in its own
                // layout. Limiting happens at each addition: 30000 + 30000 is held at 32767, and
                // adding -30000 then leaves 2767.
                mix = MixPcm(mix, mixStereo, pcm, voiceStereo, bits, nowStereo);
                mixStereo = nowStereo;
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    EndSpeechEngine(kSongMixEnginePort);
    // Voices that were all skipped leave no samples, which is answered with null like a failure.
    if (failed || mix.empty()) return nullptr;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, mix.size());
    if (!block) return nullptr;
    std::memcpy(GlobalLock(block), mix.data(), mix.size());
    GlobalUnlock(block);
    if (bytes) *bytes = static_cast<int>(mix.size());
    if (stereo) *stereo = mixStereo ? 1 : 0;
    // The caller gets the movable handle, not a pointer to the samples, and has to free it.
    return block;
}
