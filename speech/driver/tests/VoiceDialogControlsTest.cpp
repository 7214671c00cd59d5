// The voice settings dialog's controls against the voice record, both ways: the four voice
// types, values at and past their ranges' edges, and the words the dialog does not show.
#include "speech/driver/VoiceDialogControls.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::driver {
namespace {

// Values are stored raw, with no clamping, so a case can hold words outside their ranges.
VoiceCommand Record(int voice, int female, int speed, int highTone, int volume, int echo, int q, int plain)
{
    VoiceCommand record{};
    record.voice = voice;
    record.female = female;
    record.speed = speed;
    record.highTone = highTone;
    record.volume = volume;
    record.echo = echo;
    record.q = q;
    // No control yields 77 (the ranges end at 4 or 9), so a write to any of these words shows in
    // the byte comparison.
    for (int32_t& word : record.other) word = 77;
    record.plainVoice = plain;
    return record;
}

TEST(VoiceDialogControlsTest, RecordAndControlsAgreeBothWays)
{
    struct Case {
        const char* what;
        VoiceCommand record;
        VoiceControls shown;
        VoiceCommand written;  // the record the shown controls write back
    };
    using T = VoiceType;
    // The controls list type, height, speed, volume, high tone, echo, young, an order unlike
    // Record's. The type comes from two words: non-zero plainVoice gives Taro or Hanako, zero
    // gives the robots, and non-zero female picks the second of each pair. So female 5 with
    // plainVoice 9 shows Hanako and writes back 1 and 1, while voice 7 becomes 4.
    const Case cases[] = {
        {"Taro", Record(2, 0, 5, 0, 7, 0, 0, 1), {T::Taro, 2, 5, 7, false, false, false}, Record(2, 0, 5, 0, 7, 0, 0, 1)},
        {"Hanako", Record(0, 1, 9, 1, 0, 1, 1, 1), {T::Hanako, 0, 9, 0, true, true, true}, Record(0, 1, 9, 1, 0, 1, 1, 1)},
        {"RoboTaro", Record(4, 0, 0, 0, 9, 0, 1, 0), {T::RoboTaro, 4, 0, 9, false, false, true},
         Record(4, 0, 0, 0, 9, 0, 1, 0)},
        {"RoboKo", Record(1, 1, 3, 1, 3, 0, 0, 0), {T::RoboKo, 1, 3, 3, true, false, false}, Record(1, 1, 3, 1, 3, 0, 0, 0)},
        {"above the ranges: clamped, flags made 0/1", Record(7, 5, 12, 3, 10, -1, 2, 9),
         {T::Hanako, 4, 9, 9, true, true, true}, Record(4, 1, 9, 1, 9, 1, 1, 1)},
        {"below the ranges", Record(-1, 0, -3, 0, -9, 0, 0, 0), {T::RoboTaro, 0, 0, 0, false, false, false},
         Record(0, 0, 0, 0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VoiceControls shown = ControlsOf(c.record);
        EXPECT_EQ(shown, c.shown);
        // Starts from the case's record, since ApplyControls leaves the undisplayed words alone
        // and a blank record would lose their 77s.
        VoiceCommand written = c.record;
        ApplyControls(shown, written);
        // The explicit length keeps zero bytes from ending the strings early.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&written), sizeof written),
                  std::string(reinterpret_cast<const char*>(&c.written), sizeof c.written))
            << "words 7..14 kept, the rest as shown";
    }
}

}  // namespace
}  // namespace kelm::driver
