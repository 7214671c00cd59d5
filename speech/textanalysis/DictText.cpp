// User dictionaries as text and back (DictText.h).
#include "speech/textanalysis/DictText.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "speech/textanalysis/DictBuilder.h"
#include "speech/textanalysis/DictFile.h"
#include "speech/textanalysis/DictImage.h"

namespace kelm::speech {

// "; 上の行は必ずなければなりません。"
const char kDictTextSecondLine[] =
    "; \x8F\xE3\x82\xCC\x8D\x73\x82\xCD\x95\x4B\x82\xB8\x82\xC8\x82\xAF\x82\xEA\x82\xCE\x82\xC8\x82\xE8\x82\xDC\x82\xB9"
    "\x82\xF1\x81\x42";

namespace {

constexpr platform::TraceTag kTrace("quolib32 dictionary text");

/// The longest line a text may hold (rule 2): what a block's line holds with its LF.
constexpr size_t kTextLineBytesMax = kDictBlockLinesMax;
// CheckDictTextFile reads into a buffer of this size, and BeginsWithHeader looks no further even
// when handed a whole text, so both ways of testing a file agree.
constexpr size_t kHeaderLineBytesMax = 255;

// An empty file comes back as an empty vector, which is not the nullopt of a failure; TextToDict
// then refuses it for its missing header.
std::optional<std::vector<BYTE>> ReadWhole(LPCSTR path)
{
    const platform::FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::vector<BYTE> bytes(GetFileSize(file.Get(), nullptr));
    DWORD read = 0;
    // Writers may share the file, so it can shrink between the size query and the read: a short
    // count is a failure, not a buffer with zeros at its end.
    if (!bytes.empty() && (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()))
        return std::nullopt;
    return bytes;
}

/// Writes `bytes` to "<path>.$$$", flushes it and moves it over `path` (rule 4).
bool ReplaceWhole(LPCSTR path, std::string_view bytes)
{
    const std::string work = std::string(path) + ".$$$";
    bool whole = false;
    {
        // The inner block closes this handle before the move and the delete below, which work on
        // the same file; it is opened without sharing.
        const platform::FileHandle file(
            CreateFileA(work.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        // The chain stops at the first failing step, so `whole` is true only once every byte is
        // written and flushed. Moving any earlier could put a partial file in the target's place.
        whole = file && WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                written == bytes.size() && FlushFileBuffers(file.Get());
    }
    if (whole && MoveFileExA(work.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    kTrace("%s cannot be written (%u)", path, GetLastError());
    DeleteFileA(work.c_str());
    return false;
}

bool BeginsWithHeader(std::string_view text)
{
    const std::string_view header = kDictTextHeader;
    // Without an LF, find gives npos, the largest size_t, so the smallest of the three is a usable
    // length. More text after the header on the same line, such as a CR, does no harm; a header
    // cut short does not match.
    const size_t lineEnd = std::min({text.find('\n'), text.size(), kHeaderLineBytesMax});
    return text.substr(0, lineEnd).substr(0, header.size()) == header;
}

int Fail(std::string* why, int result, const std::string& reason)
{
    kTrace("%s", reason.c_str());
    if (why) *why = reason;
    return result;
}

}  // namespace

int CheckDictTextFile(LPCSTR path, bool dictionary) noexcept
{
    const platform::FileHandle file(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // This open tells a file that cannot be opened (0) from one of the wrong kind (1), for both
    // values of `dictionary`.
    if (!file) return 0;
    if (dictionary) return IsUserDictFile(path) ? 2 : 1;
    char line[kHeaderLineBytesMax] = {};
    DWORD read = 0;
    if (!ReadFile(file.Get(), line, sizeof line, &read, nullptr)) return 1;
    return BeginsWithHeader(std::string_view(line, read)) ? 2 : 1;
}

// The whole text is gathered in memory and written in one go after the last block, so a block that
// cannot be read leaves the target as it was.
int DictToText(LPCSTR dictPath, LPCSTR textPath, const DictTextProgress& progress)
{
    const auto tell = [&](int percent) {
        if (progress) progress(percent);
    };
    const std::optional<std::vector<BYTE>> bytes = ReadWhole(dictPath);
    if (!bytes || !IsUserDictFile(dictPath)) return Fail(nullptr, kDictTextCannotRead, std::string(dictPath) + " is no user dictionary");
    DictImage image(*bytes, DictKind::User);
    std::string text = std::string(kDictTextHeader) + "\n" + kDictTextSecondLine + "\n";
    const DWORD blocks = image.KeyCount();
    for (DWORD block = 0; block < blocks; ++block) {
        // With 3 blocks this tells 0, 33 and 66. A dictionary without blocks does not enter the
        // loop, so nothing is divided by zero.
        tell(static_cast<int>(block * 100 / blocks));
        const auto lines = image.BlockLines(block);
        if (!lines) return Fail(nullptr, kDictTextCannotRead, "block " + std::to_string(block) + " cannot be read");
        // No line end is added, so the range from offset to end has to carry it; end is also where
        // the next line is looked for.
        for (DictLine line = ReadDictLine(*lines, 0); line.IsLine(); line = ReadDictLine(*lines, line.end))
            text.append(reinterpret_cast<const char*>(lines->data()) + line.offset, line.end - line.offset);
    }
    if (!ReplaceWhole(textPath, text)) return kDictTextCannotWrite;
    tell(100);
    return kDictTextDone;
}

int TextToDict(LPCSTR textPath, LPCSTR dictPath, const DictTextProgress& progress, std::string* why)
{
    const auto tell = [&](int percent) {
        if (progress) progress(percent);
    };
    const std::optional<std::vector<BYTE>> bytes = ReadWhole(textPath);
    if (!bytes) return Fail(why, kDictTextCannotRead, std::string(textPath) + " cannot be read");
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!BeginsWithHeader(text)) return Fail(why, kDictTextCannotRead, std::string(textPath) + " has no dictionary text header");
    DictBuilder builder(DictKind::User);
    int lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        ++lineNumber;
        tell(static_cast<int>(at * 100 / text.size()));
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // One past the LF. After the last line this lies at or beyond the end of the text, which
        // stops the loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A final line holding just the byte 0x1A becomes empty here and is skipped below.
        if (!line.empty() && line.back() == '\x1A') line.remove_suffix(1);
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        // Measured before the indent is dropped and before comments are skipped, so an overlong
        // comment refuses the file too.
        if (line.size() > kTextLineBytesMax)
            return Fail(why, kDictTextRefused, where + "longer than " + std::to_string(kTextLineBytesMax) + " bytes");
        while (!line.empty() && static_cast<unsigned char>(line.front()) <= 0x20) line.remove_prefix(1);
        if (line.empty() || line.front() == ';') continue;
        // A plain byte search is enough in CP932: trail bytes start at 0x40, so neither a space
        // nor a tab can be half of a character.
        const size_t separator = line.find_first_of(" \t");
        if (separator == std::string_view::npos) continue;
        const std::string_view headword = line.substr(0, separator);
        const std::string_view entry = line.substr(separator + 1);
        if (entry.empty()) continue;
        if (!builder.Add(headword, entry)) return Fail(why, kDictTextRefused, where + builder.Error());
    }
    std::vector<BYTE> image;
    // Build judges the words together, so its error has no line to name. The target is still
    // untouched; ReplaceWhole below is the only step that changes it.
    if (!builder.Build(image)) return Fail(why, kDictTextRefused, builder.Error());
    if (!ReplaceWhole(dictPath, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())))
        return Fail(why, kDictTextCannotWrite, std::string(dictPath) + " cannot be written");
    tell(100);
    return kDictTextDone;
}

}  // namespace kelm::speech
