/*
 * Builds the mode records for the engine's eight voices from one constant table and matches a
 * client's wished record to a voice number. The wide records are the master copy, made once on
 * first use and then handed out by reference. ANSI clients are served by conversion: a wide record
 * goes out through ToAnsiRecord, and an ANSI wish comes in through ToWideRecord so that FindMode
 * needs to know only the wide form. The mode number ties everything together, being the table
 * index, the input of the id arithmetic and the result of a match.
 */
#include "speech/sapi-engine/VoiceModes.h"

#include <string_view>

#include "platform/CodePage.h"
#include "platform/com/TtsProvider.h"
#include "speech/sapi-engine/ControlTags.h"

namespace kelm::velsapi {
namespace {

// The primary language number alone, with no sublanguage bits, so it does not compare equal to the
// full Japanese id 0x0411.
constexpr LANGID kJapanese = 0x11;
constexpr DWORD kFeatures = 0x105F;
// Differs from kFeatures in one bit, 0x200.
constexpr DWORD kTelephoneFeatures = 0x125F;
constexpr DWORD kInterfaces = 0x0E;

struct ModeText {
    std::u16string_view name;
    WORD gender;
    WORD age;
    std::u16string_view speaker;
    std::u16string_view style;
};

// Indexed by mode number, so the row order must agree with ModeId, IsTelephoneMode and the numbers
// in kPersonas. Rows 6 and 7 repeat the speaker and style of rows 0 and 1; the name tells them
// apart.
constexpr ModeText kModes[kModeCount] = {
    {u"Standard male", GENDER_MALE, 30, u"小太郎の父", u"通常"},
    {u"Standard female", GENDER_FEMALE, 30, u"はなちゃんの母", u"通常"},
    {u"Child male", GENDER_MALE, 14, u"太郎の息子", u"子供"},
    {u"Child female", GENDER_FEMALE, 14, u"花子の娘", u"子供"},
    {u"Robot male", GENDER_MALE, 30, u"太郎の召使", u"ロボット"},
    {u"Robot female", GENDER_FEMALE, 30, u"花子の召使", u"ロボット"},
    {u"Telephone male", GENDER_MALE, 30, u"小太郎の父", u"通常"},
    {u"Telephone female", GENDER_FEMALE, 30, u"はなちゃんの母", u"通常"},
};

// The persona words a wished name is matched against, in the order they are tried, with
// the mode each one stands for.
constexpr std::pair<std::u16string_view, size_t> kPersonas[] = {
    {u"Telephone female", 7}, {u"Telephone male", 6}, {u"Robot female", 5}, {u"Robot male", 4},
    {u"Child female", 3},     {u"Child male", 2},     {u"Standard female", 1}, {u"Standard male", 0},
};

std::array<TTSMODEINFOW, kModeCount> MakeRecords()
{
    std::array<TTSMODEINFOW, kModeCount> records{};
    for (size_t mode = 0; mode < kModeCount; ++mode) {
        TTSMODEINFOW& record = records[mode];
        const ModeText& text = kModes[mode];
        record.gEngineID = kEngineId;
        com::CopyName(record.szMfgName, TTSI_NAMELEN, u"Marbeck Corporation.");
        com::CopyName(record.szProductName, TTSI_NAMELEN, u"Velloran");
        record.gModeID = ModeId(mode);
        com::CopyName(record.szModeName, TTSI_NAMELEN, text.name);
        record.language.LanguageID = kJapanese;
        com::CopyName(record.language.szDialect, LANG_LEN, u"標準");
        com::CopyName(record.szSpeaker, TTSI_NAMELEN, text.speaker);
        com::CopyName(record.szStyle, TTSI_NAMELEN, text.style);
        record.wGender = text.gender;
        record.wAge = text.age;
        record.dwFeatures = IsTelephoneMode(mode) ? kTelephoneFeatures : kFeatures;
        record.dwInterfaces = kInterfaces;
        record.dwEngineFeatures = 0;
    }
    return records;
}

// Code page 932 is fixed here, so the result does not depend on the system's locale. N - 1 keeps
// one byte for the terminator.
template <size_t N>
void ToAnsi(CHAR (&out)[N], const WCHAR (&in)[N])
{
    size_t length = 0;
    while (length < N && in[length] != 0) ++length;
    const int written = WideCharToMultiByte(932, 0, reinterpret_cast<LPCWSTR>(in), static_cast<int>(length), out,
                                            static_cast<int>(N - 1), nullptr, nullptr);
    // A name that does not fit is cut at a whole character.
    const size_t kept = platform::Cp932PrefixLength(std::string_view(out, written > 0 ? written : 0), N - 1);
    out[kept] = '\0';
}

template <size_t N>
void ToWide(WCHAR (&out)[N], const CHAR (&in)[N])
{
    // Bounded by N because a client's field may have no terminating zero.
    const size_t length = strnlen(in, N);
    const int written = MultiByteToWideChar(932, 0, in, static_cast<int>(length), reinterpret_cast<LPWSTR>(out),
                                            static_cast<int>(N - 1));
    out[written > 0 ? written : 0] = 0;
}

}  // namespace

GUID ModeId(size_t mode) noexcept
{
    // Only Data1 varies. Mode 0 adds 1 and mode 6 adds 7, but mode 7 jumps to 0xC, as does any
    // larger number.
    GUID id = kEngineId;
    id.Data1 += mode < 7 ? static_cast<DWORD>(mode + 1) : 0xC;
    return id;
}

std::optional<size_t> ModeIndexOf(REFGUID modeId) noexcept
{
    for (size_t mode = 0; mode < kModeCount; ++mode)
        if (IsEqualGUID(ModeId(mode), modeId)) return mode;
    return std::nullopt;
}

const TTSMODEINFOW& ModeRecordW(size_t mode) noexcept
{
    // Out-of-range numbers get the record of mode 0. The reference stays valid until the program
    // ends.
    static const std::array<TTSMODEINFOW, kModeCount> records = MakeRecords();
    return records[mode < kModeCount ? mode : 0];
}

// Copies a record into its other form, each text through `text`.
template <class To, class From, class Text>
To ConvertRecord(const From& from, Text text)
{
    // Fields are copied one by one, so a field left out here would stay zero in the converted
    // record. `text` must accept arrays of differing lengths, as the dialect is sized separately
    // from the names.
    To to{};
    to.gEngineID = from.gEngineID;
    text(to.szMfgName, from.szMfgName);
    text(to.szProductName, from.szProductName);
    to.gModeID = from.gModeID;
    text(to.szModeName, from.szModeName);
    to.language.LanguageID = from.language.LanguageID;
    text(to.language.szDialect, from.language.szDialect);
    text(to.szSpeaker, from.szSpeaker);
    text(to.szStyle, from.szStyle);
    to.wGender = from.wGender;
    to.wAge = from.wAge;
    to.dwFeatures = from.dwFeatures;
    to.dwInterfaces = from.dwInterfaces;
    to.dwEngineFeatures = from.dwEngineFeatures;
    return to;
}

TTSMODEINFOA ToAnsiRecord(const TTSMODEINFOW& wide)
{
    return ConvertRecord<TTSMODEINFOA>(wide, [](auto& out, const auto& in) { ToAnsi(out, in); });
}

TTSMODEINFOW ToWideRecord(const TTSMODEINFOA& ansi)
{
    return ConvertRecord<TTSMODEINFOW>(ansi, [](auto& out, const auto& in) { ToWide(out, in); });
}

size_t FindMode(const TTSMODEINFOW& wanted) noexcept
{
    // A known id wins even if the name says otherwise.
    if (const std::optional<size_t> mode = ModeIndexOf(wanted.gModeID)) return *mode;
    size_t length = 0;
    while (length < TTSI_NAMELEN && wanted.szModeName[length] != 0) ++length;
    const std::u16string_view name(reinterpret_cast<const char16_t*>(wanted.szModeName), length);
    // The match is case-sensitive and by prefix: "Robot female 2" gives mode 5, "robot female"
    // falls through to 0. Gender, age and language are not consulted.
    for (const auto& [persona, mode] : kPersonas)
        if (name.starts_with(persona)) return mode;
    return 0;
}

}  // namespace kelm::velsapi
