/*
 * Builds the inputs for codec tests and turns outside programs and the decoder into plain strings
 * and structs that a test can compare. RiffBuilder gathers padded chunks in one string and Build
 * puts the RIFF header in front, while OddListWav and MakeImaFixture combine it with ffmpeg to
 * make files whose layout is known to the byte. Ffprobe and Mpg123Decode run a program and parse
 * or read back its output, and DecodeRange drives a decoder from start to end. Helpers that return
 * a value report trouble through EXPECT or ADD_FAILURE and still return, so a caller must expect
 * empty or partial results.
 */
#include "lib/audio/tests/CodecTestSupport.h"

#include <cmath>
#include <random>
#include <sstream>

#include "lib/audio/tests/AudioTestSupport.h"
#include "platform/WinFile.h"

namespace kelm::codectest {

using kelm::audiotest::RunShell;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

RiffBuilder& RiffBuilder::Chunk(const std::string& id, const std::string& body)
{
    return ChunkDeclaring(id, static_cast<uint32_t>(body.size()), body);
}

RiffBuilder& RiffBuilder::ChunkDeclaring(const std::string& id, uint32_t declaredSize, const std::string& body)
{
    m_chunks += id + Le32(declaredSize) + body;
    // The pad depends on the real body, not on the declared size, and is not counted in that size:
    // a 3-byte body is stored as 8 + 3 + 1 bytes and declares 3.
    if (body.size() % 2 == 1) m_chunks += '\0';
    return *this;
}

RiffBuilder& RiffBuilder::Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign,
                                 const std::string& extra)
{
    // 2 channels of 16 bits give 4. The integer division makes 4-bit formats come out as 0, so
    // those callers pass their own block size.
    if (blockAlign == 0) blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    std::string body = Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * blockAlign) + Le16(blockAlign) + Le16(bits);
    // The size word comes only with extra bytes: 2 extra bytes make a body of 16 + 2 + 2 = 20
    // bytes, none leave it at 16.
    if (!extra.empty()) body += Le16(static_cast<uint16_t>(extra.size())) + extra;
    return Chunk("fmt ", body);
}

std::string RiffBuilder::Build() const
{
    // The 4 counts the "WAVE" tag; pad bytes are already in m_chunks. A 16-byte format chunk and
    // 10,000 data bytes give 4 + 24 + 10,008 = 10,036.
    return "RIFF" + Le32(static_cast<uint32_t>(4 + m_chunks.size())) + "WAVE" + m_chunks;
}

std::string Le16(uint16_t value)
{
    // Low byte first, as RIFF stores numbers: 0x1234 becomes 34 12. Le32 relies on this and puts
    // its low half first.
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Le32(uint32_t value)
{
    return Le16(static_cast<uint16_t>(value & 0xFFFF)) + Le16(static_cast<uint16_t>(value >> 16));
}

KELMSOUNDINFO SoundInfo(uint32_t rate, uint32_t channels, uint32_t bytesPerSample, uint32_t bitRate)
{
    KELMSOUNDINFO info{};
    info.dwSamplesPerSec = rate;
    info.dwChannels = channels;
    info.dwBytesPerSample = bytesPerSample;
    info.dwBlockAlign = channels * bytesPerSample;
    info.dwAvgBytesPerSec = rate * info.dwBlockAlign;
    info.dwBlockLength = 4096;
    info.dwCodingKind = KELM_CODING_PCM;
    info.dwBitRate = bitRate;
    return info;
}

std::vector<short> TestSignal(uint32_t rate, uint32_t channels, uint32_t frames)
{
    std::mt19937 noise(12345);
    std::uniform_int_distribution<int> jitter(-300, 300);
    std::vector<short> samples(size_t{frames} * channels);
    for (uint32_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double tone = 8000.0 * std::sin(2.0 * M_PI * (440.0 + 220.0 * c) * n / rate);
            // One noise value is drawn per sample in interleaved order, so the channel count
            // changes the noise too. The peak is 8,000 + 300, well inside a short.
            samples[size_t{n} * channels + c] = static_cast<short>(std::lround(tone) + jitter(noise));
        }
    }
    return samples;
}

ProbeInfo Ffprobe(const std::string& path)
{
    ProbeInfo info;
    const auto result = RunCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,duration,bit_rate "
        "-show_entries format=duration -of default=noprint_wrappers=1 " +
        ShellQuote(path));
    // Kept before the exit code is looked at, so that a failed run still has its text for the
    // test's message.
    info.output = result.output;
    if (result.exitCode != 0) return info;
    std::istringstream lines(result.output);
    std::string line;
    double streamDuration = -1, formatDuration = -1;
    bool sawStreamDuration = false;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "codec_name") info.codec = value;
        if (key == "sample_rate") info.sampleRate = std::atoi(value.c_str());
        if (key == "channels") info.channels = std::atoi(value.c_str());
        if (key == "bit_rate" && value != "N/A") info.bitRate = std::atol(value.c_str());
        // An "N/A" stream duration does not set the flag, so the format's value then lands in
        // streamDuration and the choice after the loop still finds it. With no usable duration at
        // all the result is -1.
        if (key == "duration" && value != "N/A") {
            // The stream's duration comes first, then the format's.
            if (!sawStreamDuration) {
                streamDuration = std::atof(value.c_str());
                sawStreamDuration = true;
            } else {
                formatDuration = std::atof(value.c_str());
            }
        }
    }
    info.durationSeconds = streamDuration >= 0 ? streamDuration : formatDuration;
    // ffprobe can succeed on a file without an audio stream; then no codec name is printed and the
    // probe counts as failed.
    info.ok = !info.codec.empty();
    return info;
}

std::string DecodeRange(CKelmAudioDecoder& decoder, const std::string& path, DWORD startMs, DWORD endMs, DWORD piece,
                        DWORD* rangeBytes, KELMSOUNDINFO* info)
{
    KELMSOUNDINFO format{};
    const DWORD bytes = decoder.InitAudioDecode(path.c_str(), startMs, endMs, &format);
    // Both outputs are filled before the failure check, so a caller sees kDecodeFailed here as
    // well as the "(failed)" text.
    if (rangeBytes != nullptr) *rangeBytes = bytes;
    if (info != nullptr) *info = format;
    if (bytes == CKelmAudioDecoder::kDecodeFailed) return "(failed)";
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
        const DWORD got = decoder.GetNextPcm(reinterpret_cast<BYTE*>(buffer.data()), piece);
        if (got == 0) break;
        EXPECT_EQ(got % format.dwBlockAlign, 0u) << "a piece that is not whole sample frames";
        out.append(buffer, 0, got);
    }
    // Reached only after a successful start and a piece of 0 bytes; a failed start returns without
    // this call.
    decoder.EndDecode();
    return out;
}

HANDLE TestStream::OnOpenInputFile(const char* name)
{
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

BOOL TestStream::OnReadInputFile(HANDLE file, void* buffer, DWORD bytes, DWORD* read)
{
    // Counts reads over the stream's whole life, across files. The count is at least 1 when
    // compared, so a failRead of 0 matches nothing.
    if (++reads == failRead) {
        *read = 0;
        return FALSE;
    }
    return ReadFile(file, buffer, bytes, read, nullptr);
}

DWORD TestStream::OnSetInputFilePointer(HANDLE file, DWORD position)
{
    return SetFilePointer(file, LONG(position), nullptr, FILE_BEGIN);
}

DWORD TestStream::OnGetFileSize(HANDLE file, DWORD* high)
{
    // Only the size is disguised: opening, seeking and reading still work on the real file.
    if (reportZeroSize) {
        if (high != nullptr) *high = 0;
        return 0;
    }
    return GetFileSize(file, high);
}

void TestStream::OnCloseInputFile(HANDLE file)
{
    CloseHandle(file);
}

std::string Mpg123Decode(const kelm::testing::TempDir& dir, const std::string& path)
{
    const std::string raw = dir.File("mpg123.raw");
    EXPECT_TRUE(RunShell("mpg123 -q --no-gapless -e s16 -s " + ShellQuote(path) + " > " + ShellQuote(raw)));
    return kelm::testing::ReadFileBytes(raw);
}

// ffmpeg writes a LIST chunk of even size whose last INFO entry is odd and padded; giving
// the LIST the entry's odd size turns that pad into the chunk's own pad byte, as other
// writers lay it out. A walker that forgets the pad byte misses "data" by one.
std::string OddListWav(const kelm::testing::TempDir& dir, const std::string& pcm)
{
    const std::string plain = dir.File("plain.wav");
    const std::string tagged = dir.File("tagged.wav");
    kelm::testing::WriteFileBytes(plain, RiffBuilder().Format(1, 1, 22050, 16).Chunk("data", pcm).Build());
    EXPECT_TRUE(RunShell("ffmpeg -v error -y -i " + ShellQuote(plain) +
                    " -fflags +bitexact -metadata title=Od -c copy " + ShellQuote(tagged)));
    std::string bytes = kelm::testing::ReadFileBytes(tagged);
    const size_t list = bytes.find("LIST");
    EXPECT_NE(list, std::string::npos) << "ffmpeg wrote no LIST chunk";
    // EXPECT does not leave the function, so this return keeps the replacement below from running
    // at npos.
    if (list == std::string::npos) return bytes;
    // 4 for "INFO", 8 for the entry's header, 3 for "Od" with its zero and 1 pad byte make 16.
    // Declaring 15 leaves the pad outside the chunk, and since no byte moves, the RIFF size stays
    // right.
    EXPECT_EQ(bytes.substr(list + 4, 4), Le32(16));
    bytes.replace(list + 4, 4, Le32(15));
    return bytes;
}

ImaFixture MakeImaFixture(const kelm::testing::TempDir& dir, uint32_t rate, uint32_t channels, uint32_t frames, size_t blocks,
                          size_t lastBlockBytes)
{
    ImaFixture fixture;
    const std::string raw = dir.File("ima-in.raw");
    const std::string encoded = dir.File("ffmpeg-ima.wav");
    kelm::testing::WriteFileBytes(raw, kelm::audiotest::PcmBytes(TestSignal(rate, channels, frames)));
    EXPECT_TRUE(RunShell("ffmpeg -v error -y -f s16le -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) +
                         " -i " + ShellQuote(raw) + " -c:a adpcm_ima_wav -block_size 2048 " + ShellQuote(encoded)));
    const std::string bytes = kelm::testing::ReadFileBytes(encoded);
    const size_t data = bytes.find("data");
    if (data == std::string::npos) {
        ADD_FAILURE() << "ffmpeg wrote no data chunk";
        return fixture;
    }
    const std::string ffmpegBlocks = bytes.substr(data + 8);
    std::string standard;
    // Stops early when ffmpeg made too few whole blocks; the size check after the loop reports
    // that. Dropping each block's tail makes the audio skip at block edges, so it does not match
    // TestSignal throughout.
    for (size_t b = 0; b < blocks && (b + 1) * 2048 <= ffmpegBlocks.size(); ++b) {
        const size_t keep = (b + 1 == blocks && lastBlockBytes != 0) ? lastBlockBytes : kImaBlock;
        standard += ffmpegBlocks.substr(b * 2048, keep);
    }
    EXPECT_EQ(standard.size(), (blocks - 1) * kImaBlock + (lastBlockBytes ? lastBlockBytes : kImaBlock));
    std::string variant = standard;
    // Swaps the two 4-bit codes in each byte, 0x3A to 0xA3, but leaves the 4 header bytes per
    // channel alone. The inner bound also stops at the end of a shortened last block.
    for (size_t at = 0; at < variant.size(); at += kImaBlock) {
        for (size_t i = at + 4 * channels; i < std::min(at + kImaBlock, variant.size()); ++i) {
            const auto byte = static_cast<unsigned char>(variant[i]);
            variant[i] = static_cast<char>((byte << 4) | (byte >> 4));
        }
    }
    // Two codes per byte plus the one sample held in the header: mono gives 1,148 * 2 + 1 = 2,297,
    // stereo 1,144 + 1 = 1,145 per channel.
    const uint32_t samplesPerBlock = (kImaBlock - 4 * channels) * 8 / (4 * channels) + 1;
    fixture.standard = RiffBuilder()
                           .Format(0x11, uint16_t(channels), rate, 4, kImaBlock, Le16(uint16_t(samplesPerBlock)))
                           .Chunk("data", standard)
                           .Build();
    fixture.variant = RiffBuilder().Format(0xDA03, uint16_t(channels), rate, 4, kImaBlock).Chunk("data", variant).Build();
    return fixture;
}

}  // namespace kelm::codectest
