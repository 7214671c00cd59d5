/*
 * Keeps the voice settings in step with the "=letter digit=" tokens that carry them. BuildToken
 * goes from a type and value to a token, storing the value on the way, and BuildCommand chains it
 * for a whole record. FrontStep goes the other way: the text renderer reports tokens to a
 * StoringSink, which writes them into the same settings, while the pending prefix carries over
 * between strings.
 */
#include "speech/driver/DriverSettings.h"

namespace kelm::driver {
namespace {

// Types 2..8: a letter, a range and the field the value goes to.
struct PlainType {
    char letter;
    int32_t low;
    int32_t high;
    int32_t VoiceSettings::*field;
};
// Ordered by type, because lookups use the type minus 2 as index: type 3 is entry 1, the speed. A
// new type must keep this order and agree with kFeatureTypes.
constexpr PlainType kPlainTypes[] = {
    {'T', 0, 1, &VoiceSettings::highTone}, {'S', 0, 9, &VoiceSettings::speed},
    {'V', 0, 9, &VoiceSettings::volume},   {'I', 0, 3, &VoiceSettings::intonation},
    {'E', 0, 1, &VoiceSettings::echo},     {'P', 0, 2, &VoiceSettings::pan},
    {'Q', 0, 1, &VoiceSettings::q},
};
constexpr int kMaxVoice = 5;

// Writes a single character for the digit, so callers must pass 0 to 9; 'S' with 7 gives "=S7=".
std::string Token(char letter, int digit) { return {'=', letter, static_cast<char>('0' + digit), '='}; }

// Stores what the tokens of a string set (note 2).
class StoringSink final : public kelm::speech::ITokenSink {
public:
    explicit StoringSink(VoiceSettings& settings) noexcept : m_settings(settings) {}

    void OnToken(char letter, int digit) override
    {
        switch (letter) {
        case 'F':
        case 'W':
        case 'M':
        case 'R':
            m_settings.female = letter == 'F' || letter == 'W' ? 1 : 0;
            // Token digits count voices from 1, so "=F3=" selects the female voice 2.
            m_settings.voice = digit - 1;
            return;
        case 'I': return;  // pending only
        default: break;
        }
        for (const PlainType& type : kPlainTypes) {
            if (type.letter == letter) m_settings.*type.field = digit;
        }
    }

private:
    VoiceSettings& m_settings;
};

}  // namespace

int32_t VoiceSettings::Get(int type) const noexcept
{
    switch (type) {
    case 0: return female;
    case 1: return voice;
    default: break;
    }
    if (type < 2 || type >= kFeatureTypes) return 0;
    return this->*kPlainTypes[type - 2].field;
}

std::string DriverSettings::BuildToken(int type, int value)
{
    switch (type) {
    case 0:
        m_settings.female = value != 0 ? 1 : 0;
        return Token(value != 0 ? 'F' : 'M', m_settings.voice + 1);
    case 1: {
        // Returns before storing, so a refused number leaves the current voice alone.
        if (value < 0 || value > kMaxVoice) return {};
        m_settings.voice = value;
        // Intonation 0 selects the robot letters: a female voice 2 then gives "=W3=" instead of
        // "=F3=".
        const bool robot = m_settings.intonation == 0;
        const char letter = m_settings.female ? (robot ? 'W' : 'F') : (robot ? 'R' : 'M');
        return Token(letter, value + 1);
    }
    default: break;
    }
    if (type < 2 || type >= kFeatureTypes) return "==";
    const PlainType& plain = kPlainTypes[type - 2];
    if (value < plain.low || value > plain.high) return {};
    m_settings.*plain.field = value;
    return Token(plain.letter, value);
}

std::string DriverSettings::BuildCommand(const VoiceCommand& record)
{
    // An unsupported type yields an empty string and skips BuildToken, so its stored value does
    // not change either.
    const auto build = [this](int type, int value) { return m_support.Get(type) ? BuildToken(type, value) : std::string(); };
    // The sex is stored first because the numbered token below takes its letter from it. With
    // female 1, voice 7 and a stored voice of 2, the number is refused and "=F3=" remains.
    std::string voice = build(0, record.female);
    // The voice number's token carries the sex too; when the number is out of range the
    // sex's own token still tells the next text of the change.
    if (std::string numbered = build(1, record.voice); !numbered.empty()) voice = std::move(numbered);
    std::string tokens = voice;
    tokens += build(2, record.highTone);
    tokens += build(3, record.speed);
    tokens += build(4, record.volume);
    tokens += build(5, record.plainVoice ? 2 : 0);
    tokens += build(6, record.echo);
    tokens += build(8, record.q);
    return tokens;
}

FrontStepResult DriverSettings::FrontStep(std::string_view text)
{
    StoringSink sink(m_settings);
    kelm::speech::FrontStepSettings found;
    FrontStepResult result;
    // One pass does three jobs: the sink stores the settings, m_pending is updated for later
    // strings, and found collects this string's own echo and pan.
    result.reading = kelm::speech::RenderFrontStep(text, ':', m_pending, &found, &sink);
    result.echo = found.echo;
    result.pan = found.pan;
    return result;
}

DriverSettings& Settings() noexcept
{
    static DriverSettings settings;
    return settings;
}

}  // namespace kelm::driver
