// The settings store over a temporary registry root: absent key and value, texts that do not
// fit, values of the wrong type, the one-byte drive letter, the first write, failed saves
// and a settings folder that can be read but not written.
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/shellbase/Settings.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::platform::FailNthRegistrySave;
using kelm::platform::ScopedRegistryRoot;
using kelm::testing::TempDir;

// Gives each test its own registry root in a fresh folder, so no stored value carries over. The
// folder is declared before the root and therefore outlives it. The root is optional so that a
// test can drop it and open the same folder again, as a restart would.
class SettingsTest : public ::testing::Test {
protected:
    TempDir m_folder;
    std::optional<ScopedRegistryRoot> m_root{std::in_place, m_folder.Path()};

    /// Stores a value below the settings key with any type, as another program could.
    static void Store(const char* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        // The ASSERT macros need a void function and leave only this helper, so a test goes on
        // after a failed Store.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

// Tells the two kinds of absence apart: -2 while the settings key does not exist, -1 once it
// exists but the value cannot be delivered. The first write makes the key, which is why the later
// read of AutoAddSection gives -1.
TEST_F(SettingsTest, AnAbsentKeyGivesMinusTwoAndTheFirstWriteCreatesIt)
{
    DWORD value = 77;
    EXPECT_EQ(ReadUserRegValue("PauseTime", &value, 4, REG_DWORD), -2);
    EXPECT_EQ(value, 77u) << "the caller's default stays";
    EXPECT_EQ(ReadUserRegDword("PauseTime", 400), 400u);

    EXPECT_EQ(WriteUserRegDword("PauseTime", 250), 0);
    EXPECT_EQ(ReadUserRegDword("PauseTime", 400), 250u);
    EXPECT_EQ(ReadUserRegValue("AutoAddSection", &value, 4, REG_DWORD), -1) << "key there, value absent";

    // The value lands in the per-user file under the program's key.
    const std::string file = kelm::testing::ReadFileBytes(m_folder.File("user.reg"));
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\SOFTWARE\\Kelmvoce_RS\\KELMREC]"), std::string::npos) << file;
    EXPECT_NE(file.find("\"PauseTime\"=dword:000000fa"), std::string::npos) << file;
}

TEST_F(SettingsTest, ReadsCheckTypeSizeAndTerminator)
{
    // The size 6 counts the terminator, so reading this text takes a buffer of at least 6 bytes.
    Store("NoiseLevel", REG_SZ, "-31.0", 6);
    Store("PauseTime", REG_SZ, "400", 4);      // a DWORD stored as text
    Store("CdDriveLetter", REG_SZ, "E", 1);    // one byte, no terminator
    const DWORD dword = 3;
    Store("ListFontID", REG_DWORD, &dword, 4);
    Store("Wide", REG_BINARY, "12345678", 8);

    struct Case {
        const char* what;
        const char* name;
        DWORD type;
        DWORD size;
        LONG result;
        std::string bytes;  // the whole buffer afterwards (0xEE: untouched)
    };
    // The buffer has 8 bytes whatever size a case passes, so a write past the stated size changes
    // an 0xEE and is caught.
    const std::string untouched8(8, '\xEE');
    // A typed text read needs room for the text and a NUL, and zeroes the rest of the stated size:
    // the letter E in 3 bytes gives E, 0, 0. An untyped read copies the stored bytes and leaves
    // the rest alone. A DWORD must be asked for with exactly 4 bytes. Whenever the result is -1
    // the buffer stays untouched, so a caller can preset its default there.
    const Case cases[] = {
        {"text into room for it and its NUL", "NoiseLevel", REG_SZ, 8, 0, std::string("-31.0\0\0\0", 8)},
        {"text exactly filling the buffer", "NoiseLevel", REG_SZ, 6, 0, std::string("-31.0\0\xEE\xEE", 8)},
        {"text one byte too long", "NoiseLevel", REG_SZ, 5, -1, untouched8},
        {"text read as a DWORD", "PauseTime", REG_DWORD, 4, -1, untouched8},
        {"DWORD read as text", "ListFontID", REG_SZ, 8, -1, untouched8},
        {"DWORD into 3 bytes", "ListFontID", REG_DWORD, 3, -1, untouched8},
        {"DWORD into 8 bytes", "ListFontID", REG_DWORD, 8, -1, untouched8},
        {"DWORD into 4 bytes", "ListFontID", REG_DWORD, 4, 0, std::string("\x03\0\0\0\xEE\xEE\xEE\xEE", 8)},
        {"one-byte letter into 3 bytes", "CdDriveLetter", REG_SZ, 3, 0, std::string("E\0\0\xEE\xEE\xEE\xEE\xEE", 8)},
        {"one-byte letter into 1 byte", "CdDriveLetter", REG_SZ, 1, -1, untouched8},
        {"binary read as a DWORD", "Wide", REG_DWORD, 4, -1, untouched8},
        {"absent value", "SoundBoost", REG_SZ, 8, -1, untouched8},
        {"untyped read takes the bytes", "PauseTime", REG_NONE, 8, 0, std::string("400\0\xEE\xEE\xEE\xEE", 8)},
        {"untyped read too small", "NoiseLevel", REG_NONE, 4, -1, untouched8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string buffer = untouched8;
        EXPECT_EQ(ReadUserRegValue(c.name, buffer.data(), c.size, c.type), c.result);
        EXPECT_EQ(buffer, c.bytes);
    }
    // 0x00303034 is what the bytes of "400" and its NUL would give if read as a little-endian
    // number.
    EXPECT_EQ(ReadUserRegDword("PauseTime", 400), 400u) << "never 0x00303034";
}

// Reals kept as text: only a whole finite number in the point form reads; anything else is
// absent, so its reader's default holds.
TEST_F(SettingsTest, RealSettingsReadOnlyWholeNumbersAndWriteOneDecimalWithAPoint)
{
    struct Case {
        const char* stored;  // null: absent
        double read;         // with the fallback 99
    };
    // The absent case has to come first, since nothing removes the value once a later case has
    // stored it. A number without a point is accepted; a comma, a blank on either side, an
    // exponent or a plus sign is not.
    const Case cases[] = {
        {nullptr, 99.0},  {"-31.0", -31.0}, {"-28.5", -28.5}, {"12", 12.0},  {"0.0", 0.0}, {"", 99.0},
        {"loud", 99.0},   {"-28,0", 99.0},  {" -3.0", 99.0}, {"-3.0 ", 99.0}, {"1e3", 99.0},   {"nan", 99.0},
        {"inf", 99.0},    {"+3.0", 99.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        if (c.stored) Store("NoiseLevel", REG_SZ, c.stored, static_cast<DWORD>(std::strlen(c.stored) + 1));
        EXPECT_EQ(ReadUserRegReal("NoiseLevel", 99.0), c.read);
    }
    for (const auto& [value, text] : {std::pair{-31.0, "-31.0"}, std::pair{-22.0, "-22.0"}, std::pair{0.0, "0.0"},
                                      std::pair{12.0, "12.0"}, std::pair{-28.5, "-28.5"}})
        EXPECT_EQ(RealSettingText(value), text);
}

// The failing save is the first one after the object is made, and the key already exists by then.
// The write returns the Win32 error itself, and the new value 2 must not linger in memory, so the
// read still gives 1.
TEST_F(SettingsTest, AFailedSaveIsReturnedAndKeepsTheOldValue)
{
    ASSERT_EQ(WriteUserRegDword("RecordMode", 1), 0);
    {
        FailNthRegistrySave failure(1);
        EXPECT_EQ(WriteUserRegDword("RecordMode", 2), static_cast<LONG>(ERROR_DISK_FULL));
        EXPECT_TRUE(failure.Fired());
    }
    EXPECT_EQ(ReadUserRegDword("RecordMode", 9), 1u);
}

// With no key yet, the first save belongs to creating it. The result -2 afterwards shows that no
// empty key is left behind, where -1 would mean one was.
TEST_F(SettingsTest, AFailedKeyCreationWritesNothing)
{
    {
        FailNthRegistrySave failure(1);
        EXPECT_NE(WriteUserRegDword("RecordMode", 2), 0);
    }
    DWORD value = 0;
    EXPECT_EQ(ReadUserRegValue("RecordMode", &value, 4, REG_DWORD), -2);
}

TEST_F(SettingsTest, AFolderWithoutWriteBitsStillReadsAndRefusesWrites)
{
    ASSERT_EQ(WriteUserRegDword("PlaySpeed", 3), 0);
    const char* text = "C:\\books\\";
    ASSERT_EQ(WriteUserRegValue("DefaultFolder", text, static_cast<DWORD>(std::strlen(text) + 1), REG_SZ), 0);
    // Takes the write bit from the folder after both values are saved. Like any check by mode
    // bits, it needs a user other than root.
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0500), 0);
    // A fresh look at the folder, as a later start of the program has.
    m_root.reset();
    // The old root is gone before the new one opens, so the values below come from the file and
    // not from what the first root held.
    m_root.emplace(m_folder.Path());
    EXPECT_EQ(ReadUserRegDword("PlaySpeed", 1), 3u);
    char folder[32];
    EXPECT_EQ(ReadUserRegValue("DefaultFolder", folder, sizeof folder, REG_SZ), 0);
    EXPECT_STREQ(folder, text);
    EXPECT_NE(WriteUserRegDword("PlaySpeed", 4), 0);
    EXPECT_EQ(ReadUserRegDword("PlaySpeed", 1), 3u);
    // Restores the write bit before the fixture takes down the root and the folder.
    chmod(m_folder.Path().c_str(), 0700);
}

TEST_F(SettingsTest, AnUnreadableSettingsFileGivesDefaultsAndIsNotRewrittenByReads)
{
    const std::string broken = "not a registry file\n";
    // The root is closed while the file is replaced, so the new root meets the broken text when it
    // first reads.
    m_root.reset();
    kelm::testing::WriteFileBytes(m_folder.File("user.reg"), broken);
    m_root.emplace(m_folder.Path());
    EXPECT_EQ(ReadUserRegDword("PauseTime", 400), 400u);
    char text[8] = "x";
    EXPECT_NE(ReadUserRegValue("NoiseLevel", text, sizeof text, REG_SZ), 0);
    EXPECT_EQ(kelm::testing::ReadFileBytes(m_folder.File("user.reg")), broken);
}

}  // namespace

// Follows one held value through its life: it answers while nothing is stored, survives a failed
// save, gives way to a stored value and is dropped by a successful write. The fallback 7 differs
// from the numbers held or stored, so it shows when neither was found.
TEST_F(SettingsTest, AHeldValueStandsInOnlyWhileTheStoredOneCannotBeReadAndGoesWithAWrite)
{
    // Held values live outside the fixture's registry root, so they are cleared here and again at
    // the end to keep tests independent.
    ForgetHeldUserRegValues();
    const DWORD held = 400;
    HoldUserRegValue("PauseTime", &held, sizeof held, REG_DWORD);
    HoldUserRegValue("NoiseLevel", "-31.0", 6, REG_SZ);
    EXPECT_EQ(ReadUserRegDword("PauseTime", 7), 400u) << "nothing stored: the held value";
    EXPECT_EQ(ReadUserRegDword("pausetime", 7), 400u) << "names compare as the registry's";
    char text[8] = {};
    EXPECT_EQ(ReadUserRegValue("NoiseLevel", text, sizeof text, REG_SZ), 0);
    EXPECT_STREQ(text, "-31.0");
    EXPECT_EQ(ReadUserRegValue("NoiseLevel", text, 4, REG_SZ), -1) << "the same size rules";
    EXPECT_EQ(ReadUserRegDword("NoiseLevel", 7), 7u) << "the same type rules";

    // A failed save keeps the held value; a stored one wins; a saved write drops it.
    {
        FailNthRegistrySave failure(1);
        EXPECT_NE(WriteUserRegDword("PauseTime", 900), 0);
    }
    EXPECT_EQ(ReadUserRegDword("PauseTime", 7), 400u);
    // The bytes are 0x00000384, or 900, in little-endian order. Store goes straight to the
    // registry, so the held 400 is still there and the read shows which of the two wins.
    Store("PauseTime", REG_DWORD, "\x84\x03\x00\x00", 4);
    EXPECT_EQ(ReadUserRegDword("PauseTime", 7), 900u);
    ASSERT_EQ(WriteUserRegDword("PauseTime", 500), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Removes the stored 500 behind the settings functions' back. Had the held 400 survived the
    // write, it would now show through.
    ASSERT_EQ(RegDeleteValueA(key, "PauseTime"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadUserRegDword("PauseTime", 7), 7u) << "the write dropped the held value";
    ForgetHeldUserRegValues();
    // The result is -1 and not -2, because the key exists by now and just this value is missing.
    EXPECT_EQ(ReadUserRegValue("NoiseLevel", text, sizeof text, REG_SZ), -1);
}
