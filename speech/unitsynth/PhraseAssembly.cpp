/*
 * Turns a dictionary entry and the caller's slot texts into mora rows. CutAndCheck splits and
 * tests the texts before anything is coded, so the item loop of AssemblePhrase starts with every
 * slot filled. That loop builds each item's records apart from the row, copying a fixed part or
 * coding a slot and moving its accent, and then adds the pause. With its full size known, the item
 * joins the open row or closes it and starts another.
 */
#include "speech/unitsynth/PhraseAssembly.h"

#include <algorithm>
#include <cstdint>

namespace kelm::unitsynth {

namespace {

constexpr BYTE kMidPhraseEnd = 91;  // a pause with more items to follow
constexpr BYTE kLongEnd = 90;       // the phrase's last pause, over 99 ms
constexpr BYTE kShortEnd = 89;      // the phrase's last pause, up to 99 ms
// The second byte counts tens of milliseconds, as in AppendPause, so a row cut between two items
// ends in a 300 ms pause.
constexpr MoraRecord kRowBreak = {90, 30};

bool IsMoraCode(const MoraRecord& r) { return r.first == mora::kNoConsonant || (r.first >= mora::kFirstClass && r.first <= mora::kLastClass); }

// Cuts the slot texts the entry takes and checks each; `unreadable` is the answer for one
// that fails the reading check.
int CutAndCheck(const PhraseEntry& entry, std::span<const BYTE> text, int unreadable,
                std::vector<std::vector<JisChar>>& slots)
{
    const size_t wanted = entry.SlotCount();
    slots.clear();
    size_t at = 0;
    bool more = true;  // an empty text is one empty slot text
    // An entry without slots skips the loop and is kOk whatever the text. Otherwise the first
    // failing slot decides: one unreadable text for two slots answers `unreadable`, not
    // kTooFewSlots.
    while (slots.size() < wanted && more) {
        std::vector<JisChar> slot;
        size_t used = 0;
        const SlotCut cut = CutSlot(text.subspan(at), used, slot, &more);
        at += used;
        if (cut == SlotCut::SentenceMark) return phrase::kSentenceMark;
        if (cut == SlotCut::TooLong) return phrase::kTooLong;
        if (!CheckReading(slot)) return unreadable;
        slots.push_back(std::move(slot));
    }
    return slots.size() < wanted ? phrase::kTooFewSlots : phrase::kOk;
}

// Codes a checked slot text; false when an accent phrase codes to nothing.
bool CodeSlot(std::span<const JisChar> slot, std::vector<MoraRecord>& records, size_t& lastCloser, int& lastMorae)
{
    size_t position = SlotCommandLength(slot);
    bool coded = false;
    for (;;) {
        const size_t before = records.size();
        const PhraseCoding phrase = CodeAccentPhrase(slot, position, records);
        // The end met before any phrase was coded returns false, so a slot holding nothing but a
        // command is refused by AssemblePhrase.
        if (phrase.sentenceEnd) return coded;
        if (phrase.records == 0) return false;
        coded = true;
        // Overwritten on each pass, so the caller is left with the closer and mora count of the
        // last accent phrase, the one the slot's rule changes.
        lastCloser = records.size() - 1;
        lastMorae = static_cast<int>(std::count_if(records.begin() + static_cast<std::ptrdiff_t>(before),
                                                   records.end(), IsMoraCode));
    }
}

// The records a pause after item `index` writes (design note 1).
void AppendPause(const PhraseEntry& entry, size_t index, std::vector<MoraRecord>& records)
{
    const int32_t pause = entry.items[index].pauseAfter;
    if (pause == phrase::kShortPause) {
        records.push_back({mora::kShortPause, 0});
        return;
    }
    if (pause < 0) return;
    const bool last = index + 1 == entry.items.size();
    const BYTE code = !last ? kMidPhraseEnd : pause > 99 ? kLongEnd : kShortEnd;
    // Milliseconds are cut to whole tens: 3000 ms gives records of 255 and 45. The loop body runs
    // once even for 0 to 9 ms, so the end record is still written.
    int32_t tens = pause / 10;
    do {
        const int32_t part = std::min<int32_t>(tens, 255);
        records.push_back({code, static_cast<BYTE>(part)});
        tens -= part;
    } while (tens > 0);
}

}  // namespace

int SlotAccentPosition(int32_t rule, int p, int m, int following) noexcept
{
    // Held in 64 bits so that a large rule cannot overflow when m is added. With m 4, rule 3 and 2
    // morae following, position 7 is cut back to 6.
    int64_t position = p;
    switch (rule) {
    case 0: position = 0; break;
    case phrase::kKeepAccent: break;
    case phrase::kLastMoraFlat: position = p == m ? 0 : p; break;
    case phrase::kFlatOnLastMora: position = p == 0 ? m : p; break;
    case phrase::kFlatOnNextMora: position = p == 0 ? m + 1 : p; break;
    case phrase::kAlwaysFlat: position = 0; break;
    case phrase::kFlatTwoAfter: position = p == 0 ? m + 2 : p; break;
    default:
        if (rule > 0) position = int64_t{m} + rule;
        break;
    }
    return static_cast<int>(std::min<int64_t>(position, int64_t{m} + following));
}

int CheckPhraseText(const PhraseEntry& entry, std::span<const BYTE> text)
{
    std::vector<std::vector<JisChar>> slots;
    return CutAndCheck(entry, text, phrase::kUnreadable, slots);
}

int AssemblePhrase(const PhraseEntry& entry, std::span<const BYTE> text, std::vector<PhraseRow>& rows)
{
    rows.clear();
    std::vector<std::vector<JisChar>> slots;
    if (const int checked = CutAndCheck(entry, text, phrase::kBadArgument, slots); checked != phrase::kOk) return checked;

    PhraseRow row;
    size_t nextSlot = 0;
    for (size_t i = 0; i < entry.items.size(); ++i) {
        const PhraseItem& item = entry.items[i];
        std::vector<MoraRecord> records;
        const std::vector<JisChar>* command = nullptr;
        if (item.kind == phrase::kFixedPart) {
            records = item.codes;
            if (!records.empty()) records.push_back({mora::kAccentCloser, static_cast<BYTE>(item.accentRule & 0xFF)});
        } else {
            // The index stays in range because CutAndCheck returned kOk only with as many texts as
            // the entry has slot items.
            const std::vector<JisChar>& slot = slots[nextSlot++];
            size_t closer = 0;
            int morae = 0;
            if (!CodeSlot(slot, records, closer, morae)) return phrase::kBadArgument;
            const bool fixedFollows = i + 1 < entry.items.size() && entry.items[i + 1].kind == phrase::kFixedPart;
            const int following = fixedFollows ? static_cast<int>(entry.items[i + 1].codes.size()) : 0;
            // A position of 256 reads as 0, as the coder writes it.
            records[closer].second =
                static_cast<BYTE>(SlotAccentPosition(item.accentRule, records[closer].second, morae, following) & 0xFF);
            // Only remembered here, because the size test below still decides which row the
            // command belongs to.
            if (SlotCommandLength(slot) > 0) command = &slot;
        }
        AppendPause(entry, i, records);

        // Design note 3: the item goes whole into this row or starts the next.
        if (!row.records.empty() && row.records.size() + records.size() > kMaxSentenceCodes) {
            row.records.push_back(kRowBreak);
            // Each record needs its entry in `items`, so the break gets one too.
            row.items.push_back(-1);
            rows.push_back(std::move(row));
            row = PhraseRow{};
        }
        row.records.insert(row.records.end(), records.begin(), records.end());
        row.items.insert(row.items.end(), records.size(), static_cast<int>(i));
        if (command) row.commands.emplace_back(command->begin(), command->begin() + static_cast<std::ptrdiff_t>(SlotCommandLength(*command)));
    }
    if (!row.records.empty()) rows.push_back(std::move(row));
    return phrase::kOk;
}

}  // namespace kelm::unitsynth
