// A kana-kanji input method over Debian's libanthy, on the scripted input method
// (platform/ui/ImeScript.h): romaji keys become kana in the composition as each kana is
// complete (pending letters are not shown), conversion asks anthy for its segments (the
// first the target clause), a candidate key steps through the target segment's candidates,
// and commit hands the window the converted text. Built when libanthy is found. Anthy's
// learning is not used: the same keys give the same conversions. Window's thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/ImeScript.h"

namespace kelm::ui {

class AnthyIme {
public:
    /// True when anthy starts; else false with the reason in `why`.
    static bool Available(std::string* why);

    explicit AnthyIme(HWND window);
    ~AnthyIme();
    AnthyIme(const AnthyIme&) = delete;
    AnthyIme& operator=(const AnthyIme&) = delete;

    /// Romaji letters (a-z, '-' for the long-vowel mark); other bytes are ignored.
    void Keys(std::string_view romaji);
    /// Converts the kana typed so far into anthy's segments.
    void Convert();
    /// The target segment's next candidate (after the last, the first again).
    void NextCandidate();
    void MoveTarget(int step);
    void Commit();
    void Cancel();

    /// The target segment as anthy has it now (CP932), empty before a conversion.
    std::string CurrentSegment() const;
    ImeScript& Script() { return m_script; }

private:
    void ShowSegments();
    void Reset();  // after a commit or cancel: nothing typed, nothing converted

    struct Anthy;
    ImeScript m_script;
    std::unique_ptr<Anthy> m_anthy;
    std::string m_pending;  // romaji letters not yet a kana
    std::string m_kana;     // UTF-8, the reading typed so far
};

}  // namespace kelm::ui
