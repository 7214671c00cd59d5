// A Japanese paragraph of about 300 morae in plain hiragana, spoken by the benchmark and by
// the end-to-end tests, so that what is timed is also known to be spoken whole.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelm::unitsynth::voicebuild {

/// The paragraph's sentences in hiragana (UTF-8), with their 、 and 。.
std::span<const char* const> SampleSentences();

/// A hiragana text (UTF-8, 、 and 。 allowed) as the library's reading string: katakana in
/// Shift-JIS with the marks kept. Empty when the text holds anything else.
std::string SampleReading(std::string_view hiragana);

}  // namespace kelm::unitsynth::voicebuild
