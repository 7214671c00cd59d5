/*
 * Serves short spoken phrases by index, taken either from a numbered text file in the wave data
 * folder or from a compiled-in list. VMGetSpkDataOpen chooses the file, reads it whole, splits it
 * into lines and keeps them in one process-wide state, which VMGetSpkData then copies from. When a
 * file can't be used, the compiled-in list takes its place, and it also answers before an open and
 * after a close. The state has no lock, so calls must come one at a time.
 */
#include "speech/driver/SpeakerPhrases.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver {
namespace {

constexpr platform::TraceTag kTrace("quodrv32 phrases");

// Greetings and questions, CP932 half-width katakana (the text after each).
constexpr const char* kBuiltIn[kBuiltInPhrases] = {
    "\xBA\xDD\xC6\xC1\xDC.",  // ｺﾝﾆﾁﾜ.
    "\xB5\xCA\xD6\xB3 \xBA\xDE\xBB\xDE\xB2\xCF'\xBD.",  // ｵﾊﾖｳ ｺﾞｻﾞｲﾏ'ｽ.
    "\xBA\xDD\xCA\xDE\xDD\xDC.",  // ｺﾝﾊﾞﾝﾜ.
    "\xCA\xBC\xDE\xD2\xCF\xBC\xC3.",  // ﾊｼﾞﾒﾏｼﾃ.
    "\xD6\xDB\xBC\xB8 \xB5\xC8\xB6\xDE\xB2 \xBC\xCF'\xBD.",  // ﾖﾛｼｸ ｵﾈｶﾞｲ ｼﾏ'ｽ.
    "\xB5\xB9\xDE'\xDD\xB7\xC3\xDE\xBD\xB6?",  // ｵｹﾞ'ﾝｷﾃﾞｽｶ?
    "\xB7\xAE\xB3\xDC \xB2\xB2 \xC3'\xDD\xB7\xC3\xDE\xBD\xC8.",  // ｷｮｳﾜ ｲｲ ﾃ'ﾝｷﾃﾞｽﾈ.
    "\xBA\xC9 \xBA\xB4\xC3\xDE \xB2\xB2\xC3\xDE\xBD\xB6?",  // ｺﾉ ｺｴﾃﾞ ｲｲﾃﾞｽｶ?
    "\xD3\xB3 \xBD\xBA\xBC \xD5\xAF\xB8\xD8 \xCA\xC5\xBC\xCF\xBC\xAE\xB3\xB6?",  // ﾓｳ ｽｺｼ ﾕｯｸﾘ ﾊﾅｼﾏｼｮｳｶ?
    "\xD3\xB3 \xBD\xBA\xBC \xCA\xD4\xB8 \xCA\xC5\xBC\xCF\xBC\xAE\xB3\xB6?",  // ﾓｳ ｽｺｼ ﾊﾔｸ ﾊﾅｼﾏｼｮｳｶ?
    "\xB7\xBA\xB4\xCF\xBD\xB6?",  // ｷｺｴﾏｽｶ?
    "\xB5\xBC\xBA\xDE\xC4 \xB5\xC2\xB6\xDA\xBB\xCF\xC3\xDE\xBC\xC0.",  // ｵｼｺﾞﾄ ｵﾂｶﾚｻﾏﾃﾞｼﾀ.
    "\xB1\xD8\xB6\xDE\xC4\xB3 \xBA\xDE\xBB\xDE\xB2\xCF'\xBD.",  // ｱﾘｶﾞﾄｳ ｺﾞｻﾞｲﾏ'ｽ.
    "\xC4\xDE\xB3\xBF\xDE \xD6\xDB\xBC\xB8.",  // ﾄﾞｳｿﾞ ﾖﾛｼｸ.
    "\xC5\xC6\xA6 \xD6\xD0\xCF\xBC\xAE\xB3\xB6?",  // ﾅﾆｦ ﾖﾐﾏｼｮｳｶ?
    "\xB5\xD4\xBD\xD0\xC5\xBB'\xB2.",  // ｵﾔｽﾐﾅｻ'ｲ.
    "\xB2\xAF\xBC\xAE\xC6 \xCE'\xDD\xA6 \xD6\xD0\xCF\xBC\xAE\xB3.",  // ｲｯｼｮﾆ ﾎ'ﾝｦ ﾖﾐﾏｼｮｳ.
    "\xBF\xDA\xC3\xDE\xDC \xCA\xBC\xDE\xD2\xCF\xBD.",  // ｿﾚﾃﾞﾜ ﾊｼﾞﾒﾏｽ.
    "\xC1\xAE\xAF\xC4 \xCF\xAF\xC3 \xB8\xC0\xDE\xBB\xB2.",  // ﾁｮｯﾄ ﾏｯﾃ ｸﾀﾞｻｲ.
    "\xCF\xC0 \xB1\xB2\xCF\xBC\xAE\xB3.",  // ﾏﾀ ｱｲﾏｼｮｳ.
    "\xB9\xDE\xDD\xB7\xC6 \xC5\xD8\xCF\xBC\xC0\xB6?",  // ｹﾞﾝｷﾆ ﾅﾘﾏｼﾀｶ?
    "\xDC\xC0\xBC\xC9 \xBA\xB4\xA6 \xB7\xB2\xC3 \xB8\xC0\xDE\xBB\xB2.",  // ﾜﾀｼﾉ ｺｴｦ ｷｲﾃ ｸﾀﾞｻｲ.
};

// A file bigger than this is not a phrase file.
constexpr DWORD kMaxPhraseFileBytes = 1 << 20;

bool ReadWhole(const std::string& path, std::string& bytes)
{
    platform::FileHandle file(
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD high = 0;
    const DWORD size = GetFileSize(file.Get(), &high);
    // The high word matters: a file of 4 GB plus 10 bytes would otherwise pass as one of 10 bytes.
    if (size == INVALID_FILE_SIZE || high != 0 || size > kMaxPhraseFileBytes) {
        kTrace("%s is no phrase file (its size)", path.c_str());
        return false;
    }
    bytes.resize(size);
    DWORD read = 0;
    // A short read counts as failure. An empty file skips the read and succeeds with no bytes, so
    // the caller finds no lines in it.
    if (size > 0 && (!ReadFile(file.Get(), bytes.data(), size, &read, nullptr) || read != size)) return false;
    return true;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The list in use: the loaded file's lines, or none for the built-in list.
struct LoadedPhrases {
    std::vector<std::string> lines;
    // True only while `lines` holds at least one entry; VMGetSpkData relies on this when it falls
    // back to entry 0.
    bool fromFile = false;
    // Empty until the first draw. Closing the phrases leaves it alone, so later opens continue the
    // same random sequence.
    std::function<unsigned()> draw;
};

LoadedPhrases& Loaded()
{
    static LoadedPhrases loaded;
    return loaded;
}

unsigned Draw()
{
    LoadedPhrases& loaded = Loaded();
    // The generator sits behind a shared pointer because std::function needs a copyable target and
    // the lambda's own captures are const.
    if (!loaded.draw) {
        // Seeded once, at the first pick of the process.
        auto generator = std::make_shared<std::minstd_rand>(
            static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
        loaded.draw = [generator] { return static_cast<unsigned>((*generator)()); };
    }
    return loaded.draw();
}

int UseBuiltIn()
{
    Loaded().lines.clear();
    Loaded().fromFile = false;
    return kBuiltInPhrases;
}

}  // namespace

std::span<const char* const> BuiltInPhrases() noexcept { return kBuiltIn; }

// Nothing is put between folder and name, so `folder` must end in its separator. Number 3 gives
// "spdata03.dat".
std::string PhraseFilePath(std::string_view folder, int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "spdata%02d.dat", number);
    return std::string(folder) + name;
}

// Text after the first 0x1A byte or "/e" is dropped. CR, LF and CR LF each end one line, and a
// blank line stays as an empty phrase: "A\r\n\r\nB\r\n/e" gives "A", "" and "B".
std::vector<std::string> ReadPhraseLines(std::string_view bytes)
{
    if (const size_t end = bytes.find('\x1A'); end != std::string_view::npos) bytes = bytes.substr(0, end);
    // "/" is never the second byte of a CP932 character, so the mark cannot sit inside one.
    if (const size_t end = bytes.find("/e"); end != std::string_view::npos) bytes = bytes.substr(0, end);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        // Without a further line break the search gives npos, which the minimum turns into the end
        // of the text.
        const size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
        lines.emplace_back(bytes.substr(at, end - at));
        at = end;
        if (at < bytes.size() && bytes[at] == '\r') ++at;
        if (at < bytes.size() && bytes[at] == '\n') ++at;
    }
    return lines;
}

// Counts from file 1 up to the first gap, so files 1, 2 and 4 give 2. File 0 is not looked at.
int PhraseFilesPresent(std::string_view folder)
{
    int present = 0;
    while (present < kLastPhraseFile && Exists(PhraseFilePath(folder, present + 1))) ++present;
    return present;
}

void SetSpeakerPhraseRandom(std::function<unsigned()> draw) { Loaded().draw = std::move(draw); }

}  // namespace kelm::driver

using namespace kelm::driver;

// Returns the number of phrases now in use, except for -2, which only asks for the number after
// the last file present and leaves the compiled-in list active.
int VMGetSpkDataOpen(int number)
{
    VMGetSpkDataClose();
    try {
        const std::string folder = GetWaveDataFilePath();
        if (number == -1 || number == -2) {
            const int present = PhraseFilesPresent(folder);
            const bool none = present == 0 || present == kLastPhraseFile;
            if (number == -2) return none ? 0 : present + 1;
            // With three files present the remainder is 0 to 3, so file 0 can be drawn too: a draw
            // of 10 gives 10 % 4 = 2.
            number = none ? 0 : static_cast<int>(Draw() % static_cast<unsigned>(present + 1));
        }
        std::string bytes;
        if (number < 0 || number > kLastPhraseFile || !ReadWhole(PhraseFilePath(folder, number), bytes)) return UseBuiltIn();
        std::vector<std::string> lines = ReadPhraseLines(bytes);
        if (lines.empty()) {
            kTrace("spdata%02d.dat holds no phrase; the built-in list is used", number);
            return UseBuiltIn();
        }
        // Stored only once parsing has succeeded, and before the flag is set, so the flag never
        // stands over an empty list.
        Loaded().lines = std::move(lines);
        Loaded().fromFile = true;
        return static_cast<int>(Loaded().lines.size());
    } catch (const std::bad_alloc&) {
        kTrace("no memory for the phrases; the built-in list is used");
        return UseBuiltIn();
    }
}

// `out` needs room for the phrase and a closing zero, which the returned length leaves out. A null
// `out` gives 0.
int VMGetSpkData(int index, char* out)
{
    if (!out) return 0;
    const LoadedPhrases& loaded = Loaded();
    const size_t count = loaded.fromFile ? loaded.lines.size() : kBuiltInPhrases;
    // A negative or too large index selects the first phrase instead of failing.
    const size_t i = index >= 0 && static_cast<size_t>(index) < count ? static_cast<size_t>(index) : 0;
    const std::string_view line = loaded.fromFile ? std::string_view(loaded.lines[i]) : std::string_view(kBuiltIn[i]);
    const size_t length = kelm::platform::Cp932PrefixLength(line, kMaxPhraseBytes);
    std::memcpy(out, line.data(), length);
    out[length] = '\0';
    return static_cast<int>(length);
}

void VMGetSpkDataClose(void) { UseBuiltIn(); }
