// The audio file reader on files sox, lame and ffmpeg make: the format it reports equals
// what soxi and ffprobe read, what it converts matches sox's conversion of the same file in
// length and loudness, windows and padding keep to the frame, and what it cannot read or
// convert gives -1 with nothing open. Also the encoder factory, judged by ffprobe.
#include "app/dialogs/CAudioSourceReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/RecordLog.h"
#include "platform/Module.h"
#include "platform/testing/TestSupport.h"

using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

namespace {

/// One line of a judge's output as a number; -1 when it did not run.
long Judge(const std::string& command)
{
    const auto result = RunCommand(command);
    if (result.exitCode != 0) return -1;
    return std::strtol(result.output.c_str(), nullptr, 10);
}

long Probe(const std::string& path, const char* entry)
{
    return Judge("ffprobe -v error -select_streams a:0 -show_entries stream=" + std::string(entry) +
                 " -of default=nw=1:nk=1 " + ShellQuote(path));
}

std::string ProbeText(const std::string& path, const char* entry)
{
    std::string text = RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=" + std::string(entry) +
                                  " -of default=nw=1:nk=1 " + ShellQuote(path))
                           .output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool Make(const std::string& command)
{
    const auto result = RunCommand(command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.exitCode == 0;
}

bool HaveTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (!kelm::testing::HaveProgram(tool)) return false;
    return true;
}

/// What `sox FILE -n stat` says of a file: RMS and peaks as fractions of full scale.
struct SoxStat {
    double rms = -1, maximum = 0, minimum = 0;
};

double StatField(const std::string& text, const char* field)
{
    const size_t at = text.find(field);
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + text.find(':', at) + 1, nullptr);
}

SoxStat Stat(const std::string& path)
{
    const std::string text = RunCommand("sox " + ShellQuote(path) + " -n stat 2>&1").output;
    return {StatField(text, "RMS     amplitude"), StatField(text, "Maximum amplitude"),
            StatField(text, "Minimum amplitude")};
}

KELMSOUNDINFO Target(DWORD rate, DWORD channels)
{
    KELMSOUNDINFO format{};
    format.dwSamplesPerSec = rate;
    format.dwChannels = channels;
    format.dwBytesPerSample = 2;
    format.dwBlockAlign = channels * 2;
    format.dwAvgBytesPerSec = rate * channels * 2;
    format.dwCodingKind = KELM_CODING_PCM;
    return format;
}

/// Everything the open reader gives, read in pieces of an odd size so that blocks split.
std::string ReadAll(CAudioSourceReader& reader)
{
    std::string all;
    std::vector<BYTE> piece(3001);
    for (DWORD got; (got = reader.Read(piece.data(), DWORD(piece.size()))) != 0;) {
        all.append(reinterpret_cast<const char*>(piece.data()), got);
        if (got < piece.size()) break;
    }
    return all;
}

/// `pcm` of `format` written through the factory's WAV encoder.
bool WriteThroughEncoder(const std::string& path, const KELMSOUNDINFO& format, const std::string& pcm)
{
    auto encoder = CreateAudioEncoder(int(KELM_CODING_PCM));
    if (!encoder || encoder->InitAudioEncode(path.c_str(), &format) != 0) return false;
    if (!pcm.empty() && encoder->Encode(reinterpret_cast<const BYTE*>(pcm.data()), DWORD(pcm.size())) != 0)
        return false;
    return encoder->Encode(nullptr, 0) == 0;
}

void Put16(std::string& out, unsigned v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

void Put32(std::string& out, unsigned v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

/// A PCM WAV file made by hand, for formats the tools will not make.
void WriteWav(const std::string& path, unsigned rate, unsigned channels, unsigned bits, const std::string& data)
{
    const unsigned align = channels * bits / 8;
    std::string file = "RIFF";
    Put32(file, unsigned(36 + data.size()));
    file += "WAVEfmt ";
    Put32(file, 16);
    Put16(file, 1);
    Put16(file, channels);
    Put32(file, rate);
    Put32(file, rate * align);
    Put16(file, align);
    Put16(file, bits);
    file += "data";
    Put32(file, unsigned(data.size()));
    file += data;
    kelm::testing::WriteFileBytes(path, file);
}

std::string Samples16(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) Put16(out, unsigned(v) & 0xFFFF);
    return out;
}

}  // namespace

// Every kind of file a studio brings, converted to each of three book formats: sox converts
// the same PCM (mpg123 decodes the MPEG files frame for frame, as our decoder does) and both
// results are measured by sox. The stereo files hold the same sweep in both channels: our
// fold to mono keeps the larger sample where sox averages, which differ only on unlike sides.
TEST(CAudioSourceReaderTest, ConvertsEveryKindOfFileAsSoxDoes)
{
    if (!HaveTools({"sox", "soxi", "lame", "ffmpeg", "ffprobe", "mpg123"}))
        GTEST_SKIP() << "sox, lame, ffmpeg or mpg123 is missing";
    TempDir dir;
    const std::string sweep = " synth 2 sine 200-5000 vol 0.5";
    const std::string u8 = dir.File("field.wav"), stereo = dir.File("cdrip.WAV"), mono16k = dir.File("mono16k.wav");
    ASSERT_TRUE(Make("sox -n -r 22050 -c 1 -b 8 -e unsigned " + ShellQuote(u8) + sweep));
    ASSERT_TRUE(Make("sox -n -r 44100 -c 2 -b 16 -t wav " + ShellQuote(stereo) + sweep));
    ASSERT_TRUE(Make("sox -n -r 16000 -c 1 -b 16 " + ShellQuote(mono16k) + sweep));
    const std::string mp2 = dir.File("talk.mp2"), mp3 = dir.File("podcast.mp3"), riff = dir.File("wrapped.wav"),
                      upper = dir.File("TONE.MP3");
    ASSERT_TRUE(Make("ffmpeg -loglevel error -y -i " + ShellQuote(stereo) + " -c:a mp2 -b:a 192k " + ShellQuote(mp2)));
    ASSERT_TRUE(Make("lame --silent -b 64 " + ShellQuote(stereo) + " " + ShellQuote(mp3)));
    ASSERT_TRUE(Make("ffmpeg -loglevel error -y -i " + ShellQuote(u8) + " -c:a libmp3lame -b:a 32k -f wav " +
                     ShellQuote(riff)));
    ASSERT_TRUE(Make("lame --silent -b 32 " + ShellQuote(mono16k) + " " + ShellQuote(upper)));

    struct Source {
        std::string path;
        DWORD kind;
        bool mpeg;  // judged by ffprobe with its bit rate and decoded by mpg123; else soxi
    };
    const Source sources[] = {
        {u8, KELM_CODING_PCM, false},  {stereo, KELM_CODING_PCM, false}, {mono16k, KELM_CODING_PCM, false},
        {mp2, KELM_CODING_MPEG, true}, {mp3, KELM_CODING_MP3, true},     {riff, KELM_CODING_MP3, true},
        {upper, KELM_CODING_MP3, true},
    };
    const KELMSOUNDINFO targets[] = {Target(44100, 2), Target(22050, 1), Target(16000, 1)};
    int n = 0;
    for (const Source& s : sources) {
        SCOPED_TRACE(s.path);
        CAudioSourceReader reader;
        KELMSOUNDINFO info{};
        ASSERT_GT(reader.Open(s.path.c_str(), &info), 0);
        EXPECT_EQ(info.dwCodingKind, s.kind);
        EXPECT_EQ(long(info.dwSamplesPerSec), Probe(s.path, "sample_rate"));
        EXPECT_EQ(long(info.dwChannels), Probe(s.path, "channels"));
        std::string pcm = s.path;
        if (s.mpeg) {
            EXPECT_EQ(long(info.dwBitRate), Probe(s.path, "bit_rate"));
            pcm = dir.File("decoded" + std::to_string(n) + ".wav");
            ASSERT_TRUE(Make("mpg123 -q --no-gapless -w " + ShellQuote(pcm) + " " + ShellQuote(s.path)));
        } else {
            EXPECT_EQ(long(info.dwSamplesPerSec), Judge("soxi -r " + ShellQuote(s.path)));
            EXPECT_EQ(long(info.dwChannels), Judge("soxi -c " + ShellQuote(s.path)));
            EXPECT_EQ(long(info.dwBytesPerSample * 8), Judge("soxi -b " + ShellQuote(s.path)));
        }
        EXPECT_EQ(reader.IsSameFormat(&info), 1);
        KELMSOUNDINFO other = info;
        other.dwChannels = 3 - other.dwChannels;
        EXPECT_EQ(reader.IsSameFormat(&other), 0);
        const double seconds = std::strtod(
            RunCommand("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + ShellQuote(s.path))
                .output.c_str(),
            nullptr);
        EXPECT_NEAR(double(reader.GetPlayTime(s.path.c_str())), seconds * 1000.0, 60.0);
        EXPECT_EQ(reader.IsSameFormat(&info), 0);  // timing closed it

        for (KELMSOUNDINFO target : targets) {
            SCOPED_TRACE(std::to_string(target.dwSamplesPerSec) + " Hz x" + std::to_string(target.dwChannels));
            ++n;
            const std::string ours = dir.File("ours" + std::to_string(n) + ".wav");
            const std::string sox = dir.File("sox" + std::to_string(n) + ".wav");
            ASSERT_GT(reader.OpenConvert(s.path.c_str(), &info, &target), 0);
            const std::string converted = ReadAll(reader);
            EXPECT_GE(reader.GetPosition() + 60, DWORD(seconds * 1000));
            ASSERT_TRUE(WriteThroughEncoder(ours, target, converted));
            ASSERT_TRUE(Make("sox -D " + ShellQuote(pcm) + " -r " + std::to_string(target.dwSamplesPerSec) + " -c " +
                             std::to_string(target.dwChannels) + " -b 16 " + ShellQuote(sox)));
            EXPECT_NEAR(double(Judge("soxi -s " + ShellQuote(ours))), double(Judge("soxi -s " + ShellQuote(sox))), 1.0);
            const double rms = Stat(ours).rms, reference = Stat(sox).rms;
            ASSERT_GT(reference, 0.05);
            EXPECT_NEAR(rms, reference, reference * 0.03);
        }
    }
}

// The sizes and windows the reader's design sets, on files of the formats in question.
TEST(CAudioSourceReaderTest, BlockSizesAndWindowsFollowTheFormats)
{
    TempDir dir;
    const std::string u8 = dir.File("u8.wav"), stereo = dir.File("stereo.wav");
    WriteWav(u8, 22050, 1, 8, std::string(22050 * 3, '\x80'));
    WriteWav(stereo, 44100, 2, 16, std::string(44100 * 4 * 3, '\0'));
    struct Case {
        const std::string& path;
        DWORD rate, channels;  // target; 0: none
        DWORD factor, block;
    };
    const Case cases[] = {
        {u8, 44100, 2, 9, 454},  // 1 x 2 (8 bits) x 2 (mono to stereo), then 4 x 2 + 1
        {stereo, 44100, 1, 1, 4096},
        {stereo, 0, 0, 1, 4096},
        {u8, 0, 0, 2, 2048},
        {stereo, 22050, 2, 1, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " to " + std::to_string(c.rate));
        CAudioSourceReader reader;
        KELMSOUNDINFO source{};
        KELMSOUNDINFO target = Target(c.rate, c.channels);
        ASSERT_GT(reader.OpenConvert(c.path.c_str(), &source, c.rate ? &target : nullptr), 0);
        EXPECT_EQ(reader.GetExpansionFactor(), c.factor);
        EXPECT_EQ(reader.GetBlockSize(), c.block);
    }

    // Windows: to the millisecond in 64 bits, then up to whole frames.
    struct Window {
        DWORD start, end;
        int bytes;
    };
    const Window windows[] = {
        {0, 1000, 176400}, {500, 2000, 264600}, {1, 4, 532} /* 529.2 bytes */, {1999, 2000, 176},
        {1000, 0, 352800} /* to the end */,
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(std::to_string(w.start) + "-" + std::to_string(w.end));
        CAudioSourceReader reader;
        KELMSOUNDINFO source{};
        EXPECT_EQ(reader.Open(stereo.c_str(), &source, w.start, w.end), w.bytes);
        std::vector<BYTE> all(size_t(w.bytes) + 8192);
        EXPECT_EQ(reader.Read(all.data(), DWORD(all.size())), DWORD(w.bytes));
        EXPECT_EQ(reader.GetPosition(), DWORD((w.bytes * 1000LL + 88200) / 176400));
    }
    // A window past the end of the file reads what the file holds, and no further.
    CAudioSourceReader reader;
    KELMSOUNDINFO source{};
    EXPECT_EQ(reader.Open(stereo.c_str(), &source, 2500, 4000), 264600);
    std::vector<BYTE> all(300000);
    EXPECT_EQ(reader.Read(all.data(), DWORD(all.size())), 88200u);
    EXPECT_EQ(reader.GetPosition(), 500u);
}

// A target that leaves its bytes per second to the reader gets its own rate's, not the
// source's; the reader's own copy is not what the caller sees.
TEST(CAudioSourceReaderTest, ATargetWithoutByteRateGetsItsOwn)
{
    TempDir dir;
    const std::string u8 = dir.File("u8.wav");
    WriteWav(u8, 44100, 2, 8, std::string(44100 * 2, '\x80'));
    CAudioSourceReader reader;
    KELMSOUNDINFO source{};
    KELMSOUNDINFO target = Target(22050, 1);
    target.dwAvgBytesPerSec = 0;
    ASSERT_GT(reader.OpenConvert(u8.c_str(), &source, &target), 0);
    EXPECT_EQ(target.dwAvgBytesPerSec, 44100u);
    EXPECT_EQ(source.dwAvgBytesPerSec, 88200u);
}

// The resampler's held-back frames and the padding: a window converted gives window x ratio
// to the frame, and files read one after another each end on a whole frame, the owed bytes
// carried so the total keeps to the sum.
TEST(CAudioSourceReaderTest, ResampledWindowsKeepTheirLengthAcrossFiles)
{
    TempDir dir;
    const std::string mono = dir.File("mono.wav"), u8 = dir.File("u8.wav");
    std::string tone;
    for (int i = 0; i < 22050 * 4; ++i) Put16(tone, unsigned(int(8000 * std::sin(i * 0.05))) & 0xFFFF);
    WriteWav(mono, 22050, 1, 16, tone);
    WriteWav(u8, 11025, 1, 8, std::string(11025 * 4, '\x90'));
    const std::string high = dir.File("high.wav");
    WriteWav(high, 192000, 1, 16, tone);
    struct Case {
        const std::string& path;
        DWORD start, end, rate, channels;
    };
    const Case cases[] = {
        {mono, 0, 1500, 16000, 1}, {mono, 333, 1000, 44100, 2}, {mono, 10, 1117, 8000, 2},
        {u8, 0, 1001, 22050, 2},   {u8, 100, 1234, 16000, 1},   {mono, 0, 0, 11025, 1},
        {high, 50, 400, 8000, 1},
    };
    CAudioSourceReader reader;
    double expectedTotal = 0, total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.start) + "-" + std::to_string(c.end) + " to " +
                     std::to_string(c.rate) + " x" + std::to_string(c.channels));
        KELMSOUNDINFO source{};
        KELMSOUNDINFO target = Target(c.rate, c.channels);
        const int window = reader.OpenConvert(c.path.c_str(), &source, &target, c.start, c.end);
        ASSERT_GT(window, 0);
        const double expected = double(window) / source.dwBlockAlign * c.rate / source.dwSamplesPerSec * c.channels * 2;
        const std::string out = ReadAll(reader);
        EXPECT_EQ(out.size() % (c.channels * 2), 0u);
        EXPECT_NEAR(double(out.size()), expected, c.channels * 2.0);
        // The end is the source's last sound, not silence made up to the length.
        int tail = 0;
        for (size_t at = out.size() - 32; at < out.size(); at += 2) {
            short sample;
            std::memcpy(&sample, out.data() + at, 2);
            tail = std::max(tail, std::abs(int(sample)));
        }
        EXPECT_GT(tail, 1000);
        expectedTotal += expected;
        total += double(out.size());
    }
    EXPECT_NEAR(total, expectedTotal, 4.0);
}

// Gain and peak: full scale both ways, and the lowest sample's magnitude taken without
// overflowing 16 bits.
TEST(CAudioSourceReaderTest, GainClipsAndPeaksMeasureBothSigns)
{
    CAudioSourceReader reader;
    EXPECT_TRUE(reader.SetGain(2, 1));
    short samples[] = {20000, -20000, 100, -101, 0};
    reader.ApplyGain(samples, sizeof samples);
    EXPECT_EQ(samples[0], 32767);
    EXPECT_EQ(samples[1], -32768);
    EXPECT_EQ(samples[2], 200);
    EXPECT_EQ(samples[3], -202);
    EXPECT_FALSE(reader.SetGain(1, 0));  // refused: the gain stays 2/1
    reader.ApplyGain(samples + 2, 2);
    EXPECT_EQ(samples[2], 400);
    EXPECT_TRUE(reader.SetGain(2, 3));
    short third[] = {-3, 3, 1};
    reader.ApplyGain(third, sizeof third);
    EXPECT_EQ(third[0], -2);
    EXPECT_EQ(third[1], 2);
    EXPECT_EQ(third[2], 1);  // 0.67 rounds to 1

    TempDir dir;
    const std::string low = dir.File("low.wav");
    WriteWav(low, 8000, 1, 16, Samples16({0, 1200, -32768, 500, 0}));
    CAudioSourceReader peaks;
    EXPECT_EQ(peaks.GetPeakLevel(low.c_str()), 32767u);
    const std::string high = dir.File("high.wav");
    WriteWav(high, 8000, 2, 16, Samples16({0, 1200, -700, 12345, 0, 0}));
    EXPECT_EQ(peaks.GetPeakLevel(high.c_str()), 12345u);

    if (!HaveTools({"sox"})) GTEST_SKIP() << "sox is missing";
    const std::string tone = dir.File("tone.wav");
    ASSERT_TRUE(Make("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(tone) + " synth 1 sine 440 vol 0.3"));
    const SoxStat stat = Stat(tone);
    const double soxPeak = std::max(stat.maximum, -stat.minimum) * 32768.0;
    EXPECT_NEAR(double(peaks.GetPeakLevel(tone.c_str())), soxPeak, 1.0);
    EXPECT_NEAR(double(peaks.GetPeakLevel(tone.c_str(), 200, 400)), soxPeak, 30.0);  // a window of it
}

// A peak of a file that does not open is 0, and the trace log says why.
TEST(CAudioSourceReaderTest, APeakOfNothingIsZeroAndTraced)
{
    TempDir folder;
    kelm::platform::ScopedProgramPath program(folder.Path());
    CAudioSourceReader reader;
    EXPECT_EQ(reader.GetPeakLevel(folder.File("missing.wav").c_str()), 0u);
    WriteRecordLog(nullptr);
    EXPECT_EQ(ReadFileBytes(folder.File("Record.log")), "  NG : Decode Start!!!\n");
}

// What no decoder reads, and what the conversion cannot take, gives -1 with nothing open;
// reading then gives nothing.
TEST(CAudioSourceReaderTest, WhatCannotBeReadOrConvertedGivesMinusOne)
{
    TempDir dir;
    const std::string text = dir.File("notes.mp3");
    kelm::testing::WriteFileBytes(text, "This is a text, not audio.\n");
    const std::string ogg = dir.File("tone.ogg"), wave = dir.File("a.wave");
    kelm::testing::WriteFileBytes(ogg, "OggS");
    const std::string pcm = std::string(6000, '\x01');
    WriteWav(wave, 22050, 1, 16, pcm);
    const std::string three = dir.File("three.wav"), deep = dir.File("deep.wav"), slow = dir.File("slow.wav");
    WriteWav(three, 22050, 3, 16, pcm);
    WriteWav(deep, 22050, 2, 24, pcm);
    WriteWav(slow, 1, 1, 16, pcm);
    const std::string fast = dir.File("fast.wav");
    WriteWav(fast, 3000000, 1, 16, pcm);  // 68 times the target
    struct Case {
        std::string path;
        bool target;
        DWORD channels;  // what the source record tells of a file that was read
    };
    const Case cases[] = {
        {text, false, 0},  {ogg, false, 0}, {wave, false, 0}, {dir.File("missing.wav"), false, 0},
        {dir.File("missing.mp3"), false, 0}, {three, false, 3}, {three, true, 3}, {deep, true, 0},
        {slow, true, 1}, {fast, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CAudioSourceReader reader;
        KELMSOUNDINFO info{};
        info.dwChannels = 7;
        KELMSOUNDINFO target = Target(44100, 2);
        EXPECT_EQ(reader.OpenConvert(c.path.c_str(), &info, c.target ? &target : nullptr, 0, 500), -1);
        EXPECT_EQ(reader.OpenConvert(c.path.c_str(), &info, c.target ? &target : nullptr), -1);
        EXPECT_EQ(info.dwChannels, c.channels);
        EXPECT_EQ(reader.IsSameFormat(&info), 0);
        BYTE buffer[64];
        BYTE* block = buffer;
        EXPECT_EQ(reader.Read(buffer, sizeof buffer), 0u);
        EXPECT_EQ(reader.DecodeBlock(&block), 0u);
        EXPECT_EQ(block, nullptr);
    }
    CAudioSourceReader reader;
    EXPECT_EQ(reader.GetPlayTime(ogg.c_str()), 0u);
    EXPECT_EQ(reader.GetPlayTime(text.c_str()), 0u);
    EXPECT_EQ(reader.Open(nullptr, nullptr), -1);
}

// A file cut short ends its data where the decoder stops: fewer bytes, no error, and the
// position never past the duration.
TEST(CAudioSourceReaderTest, ATruncatedFileEndsWhereItsDataDoes)
{
    if (!HaveTools({"sox", "lame"})) GTEST_SKIP() << "sox or lame is missing";
    TempDir dir;
    const std::string wav = dir.File("whole.wav"), mp3 = dir.File("whole.mp3");
    ASSERT_TRUE(Make("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(wav) + " synth 3 sine 440"));
    ASSERT_TRUE(Make("lame --silent -b 32 " + ShellQuote(wav) + " " + ShellQuote(mp3)));
    for (const std::string& whole : {wav, mp3}) {
        SCOPED_TRACE(whole);
        const std::string bytes = ReadFileBytes(whole);
        const std::string cut = dir.File("cut" + whole.substr(whole.size() - 4));
        kelm::testing::WriteFileBytes(cut, bytes.substr(0, bytes.size() / 2 + 1));
        CAudioSourceReader reader;
        const DWORD playTime = reader.GetPlayTime(cut.c_str());
        ASSERT_GT(playTime, 1000u);
        ASSERT_LT(playTime, 2000u);
        KELMSOUNDINFO info{};
        KELMSOUNDINFO target = Target(16000, 1);
        ASSERT_GT(reader.OpenConvert(cut.c_str(), &info, &target, 0, 2900), 0);
        std::vector<BYTE> all(16000 * 2 * 3);
        const DWORD got = reader.Read(all.data(), DWORD(all.size()));
        EXPECT_GT(got, 0u);
        EXPECT_LT(got, 16000u * 2 * 2);
        EXPECT_LE(reader.GetPosition(), playTime);
        EXPECT_GE(reader.GetPosition() + 60, playTime);
        EXPECT_EQ(reader.Read(all.data(), DWORD(all.size())), 0u);
    }
}

// The factory: WAV for kinds 0 and 1, MP3 for 2, nothing else; what it makes writes one
// second of a tone that ffprobe reads at the rate and bit rate asked.
TEST(CAudioSourceReaderTest, TheEncoderFactoryMakesWhatEachKindWrites)
{
    if (!HaveTools({"ffprobe"})) GTEST_SKIP() << "ffprobe is missing";
    TempDir dir;
    struct Case {
        int kind;
        const char* codec;  // null: no encoder
        DWORD rate, channels, bitRate;
    };
    const Case cases[] = {
        {-1, nullptr, 0, 0, 0},
        {0, "pcm_s16le", 22050, 1, 0},
        {1, "pcm_s16le", 44100, 2, 0},
        {2, "mp3", 22050, 1, 32000},
        {3, nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto encoder = CreateAudioEncoder(c.kind);
        if (!c.codec) {
            EXPECT_EQ(encoder, nullptr);
            continue;
        }
        ASSERT_NE(encoder, nullptr);
        KELMSOUNDINFO format = Target(c.rate, c.channels);
        format.dwCodingKind = DWORD(c.kind == 2 ? KELM_CODING_MP3 : KELM_CODING_PCM);
        format.dwBitRate = c.bitRate;
        std::string tone;
        for (DWORD i = 0; i < c.rate; ++i)
            for (DWORD ch = 0; ch < c.channels; ++ch)
                Put16(tone, unsigned(int(10000 * std::sin(i * 2 * M_PI * 440 / c.rate))) & 0xFFFF);
        const std::string path = dir.File("kind" + std::to_string(c.kind) + (c.kind == 2 ? ".mp3" : ".wav"));
        ASSERT_EQ(encoder->InitAudioEncode(path.c_str(), &format), 0);
        ASSERT_EQ(encoder->Encode(reinterpret_cast<const BYTE*>(tone.data()), DWORD(tone.size())), 0);
        ASSERT_EQ(encoder->Encode(nullptr, 0), 0);
        EXPECT_EQ(ProbeText(path, "codec_name"), c.codec);
        EXPECT_EQ(Probe(path, "sample_rate"), long(c.rate));
        EXPECT_EQ(Probe(path, "channels"), long(c.channels));
        if (c.bitRate) {
            EXPECT_EQ(Probe(path, "bit_rate"), long(c.bitRate));
        }
    }
}
