// The words reader: at each position the word reading rules' reading of the word there
// (dictionaries, the English rules, romaji, spelling), else the character's half-width form.
// The inflection reader is the same with the inflection matcher after each word; the numbers
// reader asks the word search (tags, control words, numbers with their counters) instead of
// the word reading rules, with the inflection matcher after each word, and the fallback
// reading (kana runs, the katakana accent) where the search finds nothing.
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/CodePage.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/Conversion.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/FallbackReading.h"
#include "speech/textanalysis/Inflection.h"
#include "speech/textanalysis/SentenceAnalysis.h"
#include "speech/textanalysis/WordReading.h"
#include "speech/textanalysis/WordSearch.h"
#include "speech/textanalysis/tools/SentenceReader.h"

namespace kelm::speech {
namespace {

constexpr size_t kWindowBytes = 64;
constexpr int kWordFlagsMax = 0x3F;  // part-of-speech codes; a spelled word has more
constexpr size_t kSearchCapacity = 238;  // what the sentence pass gives the word search
constexpr size_t kSearchWindowBytes = 128;  // room for a kanji numeral of twenty digits

enum class Lookup { Words, Inflection, Search, Analysis, Convert };

class WordsReader final : public SentenceReader {
public:
    WordsReader(std::filesystem::path userFolder, Lookup lookup) : m_userFolder(std::move(userFolder)), m_lookup(lookup) {}
    ~WordsReader() override
    {
        DictStore::Instance().Close();
        std::error_code ignored;
        std::filesystem::remove_all(m_userFolder, ignored);
    }

    std::string Read(std::string_view sentence) override
    {
        if (m_lookup == Lookup::Analysis) return Analyse(sentence);
        if (m_lookup == Lookup::Convert) return Convert(sentence);
        std::string reading;
        for (size_t at = 0; at < sentence.size();) {
            const std::string_view rest = sentence.substr(at);
            // The longest match is looked for in a window of 64 bytes, which keeps it short
            // (the word search's a wider one, for long kanji numerals).
            const size_t window = platform::Cp932PrefixLength(rest, m_lookup == Lookup::Search ? kSearchWindowBytes : kWindowBytes);
            std::string word;
            int pos = 0;
            int kind = 0;
            const int taken = Find(rest, window, word, pos, kind);
            if (taken > 0) {
                at += static_cast<size_t>(taken);
                if (m_lookup != Lookup::Words && pos <= kWordFlagsMax) {
                    const std::string_view after = sentence.substr(at);
                    const InflectionMatch match = MatchInflection(after.data(), static_cast<int>(after.size()), word, pos, kind,
                                                                  GrammarTables(), &m_wordAt);
                    if (match.length > 0) {
                        reading += match.reading;
                        at += static_cast<size_t>(match.length);
                        continue;
                    }
                }
                reading += word;
                continue;
            }
            if (m_lookup == Lookup::Search) {
                at += Fallback(rest, reading);
                continue;
            }
            int charClass = 0;
            char halfWidth[kHalfWidthBytesMax] = {};
            int bytes = 1;
            ReadCharacter(rest.data(), static_cast<int>(rest.size()), &charClass, halfWidth, &bytes);
            reading += halfWidth;
            at += static_cast<size_t>(bytes);
        }
        return reading;
    }

private:
    // Mode 1 over each chunk, from where the last one stopped.
    static std::string Analyse(std::string_view sentence)
    {
        std::string reading;
        for (size_t at = 0; at < sentence.size();) {
            const std::string rest(sentence.substr(at));  // zero-terminated
            char groups[256] = {};
            char joined[kAnalysisReadingBytes] = {};
            const SegmentTable* table = nullptr;
            const int taken = AnalyzeText(rest.c_str(), static_cast<int>(rest.size()), groups, 256, joined, &table, 1, 0);
            if (taken <= 0) break;  // a NUL in the sentence
            for (const char* c = joined; *c; ++c)
                if (*c != '(' && *c != ')') reading += *c;
            at += static_cast<size_t>(taken);
        }
        return reading;
    }

    // The sentence conversion, again on the rest until the sentence is used up.
    static std::string Convert(std::string_view sentence)
    {
        const std::string text(sentence.substr(0, strnlen(sentence.data(), sentence.size())));
        std::string reading;
        for (size_t at = 0; at < text.size();) {
            std::string piece;
            const int taken = ConvertSentence(text.c_str() + at, piece);
            if (taken <= 0) break;
            reading += piece;
            at += static_cast<size_t>(taken);
        }
        return reading;
    }

    // The fallback reading at the start of `rest`, its run cut where the word search finds a
    // word (ます after an unknown stem), so that the run swallows no word.
    size_t Fallback(std::string_view rest, std::string& reading)
    {
        std::string fallback;
        int flags = 0;
        int taken = FallbackReading(rest.data(), static_cast<int>(rest.size()), fallback, kSearchCapacity, flags);
        for (size_t at = platform::Cp932CharLength(rest, 0); at < static_cast<size_t>(taken); at += platform::Cp932CharLength(rest, at)) {
            const std::string_view later = rest.substr(at);
            std::string word;
            int pos = 0;
            int kind = 0;
            if (Find(later, platform::Cp932PrefixLength(later, kSearchWindowBytes), word, pos, kind) > 0) {
                taken = FallbackReading(rest.data(), static_cast<int>(at), fallback, kSearchCapacity, flags);
                break;
            }
        }
        reading += fallback;
        return static_cast<size_t>(taken);
    }

    int Find(std::string_view rest, size_t window, std::string& word, int& pos, int& kind)
    {
        if (m_lookup == Lookup::Search) {
            WordSearchResult found;
            const int taken = SearchWord(rest.data(), static_cast<int>(window), static_cast<int>(rest.size()), kSearchCapacity, found);
            word = found.reading;
            pos = found.flags;
            kind = found.kind;
            return taken;
        }
        char buffer[kSpellBytesMax];
        const int taken = WordLookup(kLookupRead, rest.data(), static_cast<int>(window), buffer, sizeof buffer, nullptr, 0, &pos, &kind);
        if (taken > 0) word = buffer;
        return taken;
    }

    std::filesystem::path m_userFolder;  // the reader's own: no user dictionary holds a word
    Lookup m_lookup;
    const InflectionWordAt m_wordAt = DictionaryWordAt;
};

std::unique_ptr<SentenceReader> MakeReader(const std::string& dictFolder, Lookup lookup, std::string& error)
{
    std::error_code failed;
    const std::filesystem::path userFolder =
        std::filesystem::temp_directory_path(failed) / ("quoread-words-" + std::to_string(std::random_device()()));
    if (failed || !std::filesystem::create_directory(userFolder, failed)) {
        error = "cannot make a user dictionary folder: " + failed.message();
        return nullptr;
    }
    auto reader = std::make_unique<WordsReader>(userFolder, lookup);
    const int opened = DictStore::Instance().Open(dictFolder.c_str(), userFolder.c_str());
    char basicFolder[kDictPathBytes] = {};
    DictStore::Instance().CopyBasicFolder(basicFolder);
    if (opened != kDictOpened) {
        error = "cannot open the dictionaries of " + dictFolder + " (" + std::to_string(opened) + ")";
        return nullptr;
    }
    if (basicFolder != dictFolder) {
        error = std::string("another process holds the dictionary store with ") + basicFolder;
        return nullptr;
    }
    return reader;
}

}  // namespace

std::unique_ptr<SentenceReader> MakeWordsReader(const std::string& dictFolder, std::string& error)
{
    return MakeReader(dictFolder, Lookup::Words, error);
}

std::unique_ptr<SentenceReader> MakeInflectionReader(const std::string& dictFolder, std::string& error)
{
    return MakeReader(dictFolder, Lookup::Inflection, error);
}

std::unique_ptr<SentenceReader> MakeNumbersReader(const std::string& dictFolder, std::string& error)
{
    return MakeReader(dictFolder, Lookup::Search, error);
}

std::unique_ptr<SentenceReader> MakeAnalysisReader(const std::string& dictFolder, std::string& error)
{
    return MakeReader(dictFolder, Lookup::Analysis, error);
}

std::unique_ptr<SentenceReader> MakeConvertReader(const std::string& dictFolder, std::string& error)
{
    return MakeReader(dictFolder, Lookup::Convert, error);
}

}  // namespace kelm::speech
