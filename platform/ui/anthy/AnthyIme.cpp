/*
 * Turns typed romaji into kana and the kana into clauses of converted text. Keys moves letters
 * from m_pending into m_kana and mirrors each finished kana in the script's composition. Convert
 * hands m_kana to the anthy context, and from then on a candidate index per segment and a target
 * describe what is shown. NextCandidate and MoveTarget change that state and redraw through
 * ShowSegments; Commit and Cancel end the composition and clear up through Reset. The reading
 * stays UTF-8 and becomes CP932 on its way to the script.
 */
#include "platform/ui/anthy/AnthyIme.h"

#include <anthy/anthy.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"

namespace kelm::ui {

namespace {

/// Romaji as a Japanese input method takes it (Hepburn and the common keyboard spellings).
const std::map<std::string, std::string, std::less<>>& RomajiTable()
{
    // Built on the first call and never freed, so references into the table stay valid to the end
    // of the process.
    static const auto* table = [] {
        auto* made = new std::map<std::string, std::string, std::less<>>;
        const char* vowels = "aiueo";
        struct Row {
            const char* consonant;
            std::array<const char*, 5> kana;  // a i u e o; null: none
        };
        const Row rows[] = {
            {"", {"あ", "い", "う", "え", "お"}},       {"k", {"か", "き", "く", "け", "こ"}},
            {"s", {"さ", "し", "す", "せ", "そ"}},      {"t", {"た", "ち", "つ", "て", "と"}},
            {"n", {"な", "に", "ぬ", "ね", "の"}},      {"h", {"は", "ひ", "ふ", "へ", "ほ"}},
            {"m", {"ま", "み", "む", "め", "も"}},      {"y", {"や", nullptr, "ゆ", "いぇ", "よ"}},
            {"r", {"ら", "り", "る", "れ", "ろ"}},      {"w", {"わ", "うぃ", "う", "うぇ", "を"}},
            {"g", {"が", "ぎ", "ぐ", "げ", "ご"}},      {"z", {"ざ", "じ", "ず", "ぜ", "ぞ"}},
            {"d", {"だ", "ぢ", "づ", "で", "ど"}},      {"b", {"ば", "び", "ぶ", "べ", "ぼ"}},
            {"p", {"ぱ", "ぴ", "ぷ", "ぺ", "ぽ"}},      {"f", {"ふぁ", "ふぃ", "ふ", "ふぇ", "ふぉ"}},
            {"j", {"じゃ", "じ", "じゅ", "じぇ", "じょ"}}, {"sh", {"しゃ", "し", "しゅ", "しぇ", "しょ"}},
            {"ch", {"ちゃ", "ち", "ちゅ", "ちぇ", "ちょ"}}, {"ts", {"つぁ", "つぃ", "つ", "つぇ", "つぉ"}},
            {"x", {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ"}},      {"l", {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ"}},
        };
        // Row "k" with vowel 1 makes "ki" -> き; the row with no consonant makes the bare vowels. A
        // null kana adds no entry, so "yi" is not a spelling.
        for (const Row& row : rows)
            for (size_t v = 0; v < 5; ++v)
                if (row.kana[v]) (*made)[std::string(row.consonant) + vowels[v]] = row.kana[v];
        // The contracted sounds: a consonant's i-kana with a small ya, yu, yo.
        const std::pair<const char*, const char*> contracted[] = {
            {"ky", "き"}, {"gy", "ぎ"}, {"sy", "し"}, {"zy", "じ"}, {"jy", "じ"}, {"ty", "ち"}, {"cy", "ち"},
            {"dy", "ぢ"}, {"ny", "に"}, {"hy", "ひ"}, {"by", "び"}, {"py", "ぴ"}, {"my", "み"}, {"ry", "り"},
        };
        // "ky" gives "kya" -> きゃ, "kyu" -> きゅ and "kyo" -> きょ.
        for (const auto& [spelling, kana] : contracted) {
            (*made)[std::string(spelling) + "a"] = std::string(kana) + "ゃ";
            (*made)[std::string(spelling) + "u"] = std::string(kana) + "ゅ";
            (*made)[std::string(spelling) + "o"] = std::string(kana) + "ょ";
        }
        (*made)["xtu"] = (*made)["ltu"] = (*made)["xtsu"] = "っ";
        (*made)["xya"] = "ゃ";
        (*made)["xyu"] = "ゅ";
        (*made)["xyo"] = "ょ";
        (*made)["nn"] = (*made)["n'"] = "ん";
        (*made)["-"] = "ー";
        return made;
    }();
    return *table;
}

bool IsVowel(char letter) { return std::string_view("aiueo").find(letter) != std::string_view::npos; }

// Tells whether more letters could still complete `pending`. The keys are sorted, so if one begins
// with `pending`, the first key not below it does: "ky" finds "kya", while "kb" lands on "ke" and
// fails.
bool StartsAnEntry(std::string_view pending)
{
    const auto& table = RomajiTable();
    const auto it = table.lower_bound(pending);
    return it != table.end() && it->first.compare(0, pending.size(), pending) == 0;
}

std::string Sjis(std::string_view utf8) { return kelm::platform::Utf8ToCp932(utf8); }

bool StartAnthy(std::string* why)
{
    static int failed = -1;
    static std::once_flag once;
    // A failed start is remembered too: later calls report the same result without trying again.
    std::call_once(once, [] { failed = anthy_init(); });  // kept for the process: anthy has no users count
    if (failed != 0 && why) *why = "anthy_init failed (no dictionary?)";
    return failed == 0;
}

}  // namespace

struct AnthyIme::Anthy {
    anthy_context_t context = nullptr;
    // One entry per segment while converted, each an index into anthy's candidates for that
    // segment; 0 is its first choice.
    std::vector<int> candidates;  // chosen per segment
    size_t target = 0;
    bool converted = false;
};

bool AnthyIme::Available(std::string* why) { return StartAnthy(why); }

AnthyIme::AnthyIme(HWND window) : m_script(window), m_anthy(std::make_unique<Anthy>())
{
    // Without a context kana can still be typed: Convert stops at the null context, so `converted`
    // stays false and the calls that need a context are not reached.
    if (!StartAnthy(nullptr)) return;
    m_anthy->context = anthy_create_context();
    // Lets m_kana go to anthy as it is, and makes the segments come back in the UTF-8 that Sjis
    // expects.
    if (m_anthy->context) anthy_context_set_encoding(m_anthy->context, ANTHY_UTF8_ENCODING);
}

AnthyIme::~AnthyIme()
{
    if (m_anthy->context) anthy_release_context(m_anthy->context);
}

void AnthyIme::Keys(std::string_view romaji)
{
    const auto& table = RomajiTable();
    const auto emit = [&](const std::string& kana) {
        m_kana += kana;
        m_script.Type(Sjis(kana));
    };
    for (const char key : romaji) {
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
        if (!(letter >= 'a' && letter <= 'z') && letter != '-' && letter != '\'') continue;
        // Typing after a conversion accepts it and starts a new reading. This must come before the
        // letter is appended, because Commit clears m_pending.
        if (m_anthy->converted) Commit();
        m_pending += letter;
        // Runs again after each letter taken off the front, since the rest may now match. "kka"
        // emits っ at "kk", keeps "k", and the "a" then completes か.
        for (;;) {
            // "nn" is matched here, ahead of the rule for n before a consonant, so it uses up both
            // letters; な after it takes a third n.
            if (const auto it = table.find(m_pending); it != table.end() && !(m_pending == "n")) {
                emit(it->second);
                m_pending.clear();
            } else if (m_pending.size() >= 2 && m_pending[0] == 'n' && !IsVowel(m_pending[1]) && m_pending[1] != 'y') {
                // In "kanta" the "nt" gives ん and leaves "t" to become た. A vowel or y after n is
                // excluded, as な or にゃ may still follow.
                emit("ん");  // n before a consonant
                m_pending.erase(0, 1);
                continue;
            } else if (m_pending.size() >= 2 && m_pending[0] == m_pending[1] && !IsVowel(m_pending[0])) {
                emit("っ");  // a doubled consonant
                m_pending.erase(0, 1);
                continue;
            } else if (!m_pending.empty() && !StartsAnEntry(m_pending)) {
                // "tc" begins no entry, so the t goes and the c stays as a possible start of
                // "cha".
                m_pending.erase(0, 1);  // no spelling goes on like this: the first letter is dropped
                continue;
            }
            break;
        }
    }
}

// Reads every segment's chosen candidate from anthy again and sends the whole clause list, so
// callers change the indices or target first. It needs a context and a finished conversion.
void AnthyIme::ShowSegments()
{
    std::vector<std::string> clauses;
    for (size_t i = 0; i < m_anthy->candidates.size(); ++i) {
        char buffer[1024] = {};
        anthy_get_segment(m_anthy->context, static_cast<int>(i), m_anthy->candidates[i], buffer, sizeof buffer);
        clauses.push_back(Sjis(buffer));
    }
    m_script.Convert(clauses, m_anthy->target);
}

void AnthyIme::Convert()
{
    // A last n has no next letter to decide it, so conversion settles it: "hon" becomes ほん. Other
    // unfinished letters are dropped.
    if (m_pending == "n") {
        m_kana += "ん";
        m_script.Type(Sjis("ん"));
    }
    m_pending.clear();
    if (!m_anthy->context || m_kana.empty()) return;
    anthy_set_string(m_anthy->context, m_kana.c_str());
    anthy_conv_stat status{};
    anthy_get_stat(m_anthy->context, &status);
    if (status.nr_segment <= 0) return;
    // Every segment starts at its first candidate, so converting the same reading again forgets
    // earlier choices.
    m_anthy->candidates.assign(static_cast<size_t>(status.nr_segment), 0);
    m_anthy->target = 0;
    m_anthy->converted = true;
    ShowSegments();
}

void AnthyIme::NextCandidate()
{
    if (!m_anthy->converted) return Convert();
    anthy_segment_stat segment{};
    anthy_get_segment_stat(m_anthy->context, static_cast<int>(m_anthy->target), &segment);
    int& chosen = m_anthy->candidates[m_anthy->target];
    // With three candidates the index goes 0, 1, 2, 0. The test keeps the remainder from dividing
    // by zero.
    chosen = segment.nr_candidate > 0 ? (chosen + 1) % segment.nr_candidate : 0;
    ShowSegments();
}

void AnthyIme::MoveTarget(int step)
{
    if (!m_anthy->converted) return;
    const auto last = static_cast<long>(m_anthy->candidates.size()) - 1;
    // Computed signed, so target 0 with step -1 gives -1 and clamps to 0 instead of wrapping. A
    // conversion has at least one segment, so `last` is never below 0.
    m_anthy->target = static_cast<size_t>(std::clamp(static_cast<long>(m_anthy->target) + step, 0L, last));
    ShowSegments();
}

// The target keeps its old value: it is read only while converted, and Convert sets it to 0.
void AnthyIme::Reset()
{
    m_pending.clear();
    m_kana.clear();
    m_anthy->candidates.clear();
    m_anthy->converted = false;
    if (m_anthy->context) anthy_reset_context(m_anthy->context);
}

void AnthyIme::Commit()
{
    m_script.Commit();
    Reset();
}

void AnthyIme::Cancel()
{
    m_script.Cancel();
    Reset();
}

std::string AnthyIme::CurrentSegment() const
{
    if (!m_anthy->converted) return {};
    char buffer[1024] = {};
    anthy_get_segment(m_anthy->context, static_cast<int>(m_anthy->target), m_anthy->candidates[m_anthy->target],
                      buffer, sizeof buffer);
    return Sjis(buffer);
}

}  // namespace kelm::ui
