// The baseline reader: longest dictionary headwords and kana, nothing else. It is the floor
// every later reader is measured from, so it stays this simple.
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/CodePage.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/DictImage.h"
#include "speech/textanalysis/tools/SentenceReader.h"

namespace kelm::speech {
namespace {

constexpr size_t kLookupWindowBytes = 32;

bool IsKana(int charClass, std::string_view character) noexcept
{
    if (charClass == kCharHiragana || charClass == kCharKatakana) return true;
    const BYTE first = static_cast<BYTE>(character[0]);
    if (character.size() == 1) return first >= 0xA6 && first <= 0xDF;  // ｦ .. ﾟ
    return first == 0x81 && static_cast<BYTE>(character[1]) == 0x5B;   // ー
}

class BaselineReader final : public SentenceReader {
public:
    explicit BaselineReader(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)), m_image(m_bytes, DictKind::Basic) {}

    std::string Read(std::string_view sentence) override
    {
        std::string reading;
        size_t at = 0;
        while (at < sentence.size()) {
            const std::string_view rest = sentence.substr(at);
            if (const std::optional<size_t> taken = ReadLongestWord(rest, reading)) {
                at += *taken;
                continue;
            }
            int charClass = 0;
            char halfWidth[kHalfWidthBytesMax] = {};
            int taken = 1;
            ReadCharacter(rest.data(), static_cast<int>(rest.size()), &charClass, halfWidth, &taken);
            if (IsKana(charClass, rest.substr(0, static_cast<size_t>(taken)))) reading += halfWidth;
            at += static_cast<size_t>(taken);
        }
        return reading;
    }

private:
    // Appends the first reading of the longest headword at the start of `text`; the bytes
    // it covers, or null when no start of `text` is a headword.
    std::optional<size_t> ReadLongestWord(std::string_view text, std::string& reading)
    {
        std::vector<size_t> ends;
        for (size_t end = 0; end < text.size();) {
            end += platform::Cp932CharLength(text, end);
            if (end > kLookupWindowBytes) break;
            ends.push_back(end);
        }
        for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
            const std::optional<DictHit> hit = m_image.Lookup(text.substr(0, *end));
            if (!hit) continue;
            const std::vector<DictReading> readings = SplitEntry(hit->entry);
            if (!readings.empty()) reading += readings.front().text;
            return *end;
        }
        return std::nullopt;
    }

    std::vector<BYTE> m_bytes;
    DictImage m_image;  // over m_bytes
};

}  // namespace

std::unique_ptr<SentenceReader> MakeBaselineReader(const std::string& dictFolder, std::string& error)
{
    const std::string path = dictFolder + "/VC1.DIC";
    std::ifstream in(path, std::ios::binary);
    std::vector<BYTE> bytes(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) bytes.clear();
    if (bytes.size() < HeaderBytes(DictKind::Basic)) {
        error = "cannot read the basic dictionary " + path;
        return nullptr;
    }
    return std::make_unique<BaselineReader>(std::move(bytes));
}

}  // namespace kelm::speech
