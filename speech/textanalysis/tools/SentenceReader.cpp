/*
 * Maps reader names to their factories through one fixed table, which serves both listing and
 * lookup by name.
 */
#include "speech/textanalysis/tools/SentenceReader.h"

#include <array>

namespace kelm::speech {

std::span<const SentenceReaderKind> SentenceReaderKinds() noexcept
{
    // Static, because the returned span points into the array and must outlive the call.
    static constexpr std::array kinds = {
        SentenceReaderKind{"baseline", MakeBaselineReader},
        SentenceReaderKind{"words", MakeWordsReader},
        SentenceReaderKind{"inflection", MakeInflectionReader},
        SentenceReaderKind{"numbers", MakeNumbersReader},
        SentenceReaderKind{"analysis", MakeAnalysisReader},
        SentenceReaderKind{"convert", MakeConvertReader},
    };
    return kinds;
}

std::unique_ptr<SentenceReader> MakeSentenceReader(std::string_view name, const std::string& dictFolder, std::string& error)
{
    for (const SentenceReaderKind& kind : SentenceReaderKinds()) {
        if (name == kind.name) return kind.make(dictFolder, error);
    }
    // Reached only for an unknown name; a matching factory's null and error are passed on
    // unchanged.
    error = "no reader is named " + std::string(name);
    return nullptr;
}

}  // namespace kelm::speech
