// The words reader: at each position the word reading rules' reading of the word there
// (dictionaries, the English rules, romaji, spelling), else the character's half-width form.
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/CodePage.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/WordReading.h"
#include "speech/textanalysis/tools/SentenceReader.h"

namespace kelm::speech {
namespace {

constexpr size_t kWindowBytes = 64;

class WordsReader final : public SentenceReader {
public:
    explicit WordsReader(std::filesystem::path userFolder) : m_userFolder(std::move(userFolder)) {}
    ~WordsReader() override
    {
        DictStore::Instance().Close();
        std::error_code ignored;
        std::filesystem::remove_all(m_userFolder, ignored);
    }

    std::string Read(std::string_view sentence) override
    {
        std::string reading;
        for (size_t at = 0; at < sentence.size();) {
            const std::string_view rest = sentence.substr(at);
            // The longest match is looked for in a window of 64 bytes, which keeps it short.
            const size_t window = platform::Cp932PrefixLength(rest, kWindowBytes);
            char word[kSpellBytesMax];
            const int taken = WordLookup(kLookupRead, rest.data(), static_cast<int>(window), word, sizeof word, nullptr, 0, nullptr, nullptr);
            if (taken > 0) {
                reading += word;
                at += static_cast<size_t>(taken);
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
    std::filesystem::path m_userFolder;  // the reader's own: no user dictionary holds a word
};

}  // namespace

std::unique_ptr<SentenceReader> MakeWordsReader(const std::string& dictFolder, std::string& error)
{
    std::error_code failed;
    const std::filesystem::path userFolder =
        std::filesystem::temp_directory_path(failed) / ("quoread-words-" + std::to_string(std::random_device()()));
    if (failed || !std::filesystem::create_directory(userFolder, failed)) {
        error = "cannot make a user dictionary folder: " + failed.message();
        return nullptr;
    }
    auto reader = std::make_unique<WordsReader>(userFolder);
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

}  // namespace kelm::speech
