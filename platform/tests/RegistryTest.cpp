// The registry over per-user files: the calls' behaviour, the exact bytes of every value
// through the file, failed saves, broken files, and several writers at once (threads,
// processes, a process killed while it saves, a plug-in).
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

// POSIX leaves it to the program to declare this. StartProbe passes it on so that the probe runs
// with the environment of the test.
extern char** environ;

using kelm::platform::AsciiLowerCase;
using kelm::platform::ScopedRegistryRoot;
using kelm::platform::TraceCapture;
using kelm::platform::Utf8ToCp932;
using kelm::testing::ReadFileBytes;
using kelm::testing::WriteFileBytes;

namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

// Gives the data of a REG_DWORD with the low byte first, so 400 (0x190) becomes 90 01 00 00.
// Expected values are built this way to be compared as plain bytes with what the registry returns.
std::string Dword(DWORD value)
{
    std::string bytes(4, '\0');
    kelm::platform::StoreLe32(reinterpret_cast<BYTE*>(bytes.data()), value);
    return bytes;
}

// Holds type and data together so that one comparison catches a value that kept its bytes but
// changed its type. The string may hold NULs anywhere; its size, not a terminator, says where the
// data ends.
struct Stored {
    DWORD type;
    std::string bytes;
    bool operator==(const Stored&) const = default;
};

class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() { Reopen(); }

    /// Forgets what the store read, as a new process starts.
    void Reopen()
    {
        // The old root has to end before the new one begins. Assigning the result of make_unique
        // alone would build the second root while the first was still alive.
        m_root.reset();
        m_root = std::make_unique<ScopedRegistryRoot>(Utf8ToCp932(m_dir.Path()));
    }

    std::string UserFile() const { return m_dir.File("user.reg"); }

    // Returns the open key, which the caller must close, or null after a reported failure. The
    // check is an EXPECT because the fatal ASSERT macros can only be used in functions that return
    // void.
    static HKEY Create(HKEY parent, const char* path, DWORD options = REG_OPTION_NON_VOLATILE, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(parent, path, 0, nullptr, options, access, nullptr, &key, nullptr)) << path;
        return key;
    }

    static HKEY Open(HKEY parent, const char* path, REGSAM access = KEY_READ)
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(parent, path, 0, access, &key)) << path;
        return key;
    }

    // Passes exactly the bytes of the string as data. A terminating NUL is stored only when the
    // caller put one into `bytes`, which is how the tests write text with and without a
    // terminator.
    static LONG Set(HKEY key, const std::string& name, DWORD type, const std::string& bytes)
    {
        return RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size()));
    }

    /// The value as stored, asked for its size first; nullopt when it cannot be read.
    static std::optional<Stored> Get(HKEY key, const std::string& name)
    {
        DWORD size = 0;
        DWORD type = 0;
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        // The first call gave only the size, so the buffer can be made to fit. The second call
        // reports the size again, and the string is cut to that.
        std::string bytes(size, '\0');
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        bytes.resize(size);
        return Stored{type, bytes};
    }

    /// Every key and value below `key`, one line each, in enumeration order.
    static std::string Dump(HKEY key, const std::string& indent = "")
    {
        // The longest name, key and data size are asked for once, so that buffers made from them
        // fit all entries of this key in the loops below.
        DWORD subKeys = 0, longestKey = 0, values = 0, longestName = 0, longestData = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &longestKey, nullptr,
                                                  &values, &longestName, &longestData, nullptr, nullptr));
        std::string out;
        for (DWORD i = 0; i < values; ++i) {
            // The longest length leaves out the terminating NUL, while the enumeration needs room
            // for it, hence the extra byte.
            std::string name(longestName + 1, '\0');
            std::string data(longestData, '\0');
            // Goes in as the size of the buffer and comes back as the length of the name without
            // its NUL, so it has to be set again for each index.
            DWORD nameLength = longestName + 1;
            DWORD size = longestData;
            DWORD type = 0;
            EXPECT_EQ(ERROR_SUCCESS, RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type,
                                                   reinterpret_cast<BYTE*>(data.data()), &size));
            out += indent + "value " + name.substr(0, nameLength) + " type " + std::to_string(type) + " [" +
                   data.substr(0, size) + "]\n";
        }
        for (DWORD i = 0; i < subKeys; ++i) {
            std::string name(longestKey + 1, '\0');
            DWORD nameLength = longestKey + 1;
            EXPECT_EQ(ERROR_SUCCESS,
                      RegEnumKeyExA(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr));
            name.resize(nameLength);
            out += indent + "key " + name + "\n";
            HKEY child = Open(key, name.c_str());
            // Values come before sub-keys, and each sub-key's content follows its own line two
            // blanks deeper. Two trees with equal dumps therefore agree in names, types, data and
            // order as well as in nesting.
            out += Dump(child, indent + "  ");
            RegCloseKey(child);
        }
        return out;
    }

    // Declared ahead of m_root so that it is destroyed after it: the store lets go of the folder
    // before the folder is removed.
    kelm::testing::TempDir m_dir;
    std::unique_ptr<ScopedRegistryRoot> m_root;
};

TEST_F(RegistryTest, EveryValueKeepsItsTypeAndBytesThroughTheFile)
{
    struct Case {
        std::string name;
        DWORD type;
        std::string bytes;
        const char* fileLine;  // UTF-8; null: only the round trip is checked
    };
    // The string lengths decide the form in the file. Text is quoted when its one NUL is the last
    // byte, as in the 6 bytes of "-31.0"; a lone "E" has none and is written as hex(1):45. In the
    // same way a REG_DWORD of two bytes falls back to hex(4), since dword: stands for four. The
    // number in the brackets is the type in hex, so no bytes are lost whatever type they claim to
    // have.
    const Case cases[] = {
        {"NoiseLevel", REG_SZ, std::string("-31.0", 6), "\"NoiseLevel\"=\"-31.0\""},
        {"CdDriveLetter", REG_SZ, "E", "\"CdDriveLetter\"=hex(1):45"},
        {"PauseTime", REG_DWORD, Dword(400), "\"PauseTime\"=dword:00000190"},
        {"ShortDword", REG_DWORD, "\x01\x02", "\"ShortDword\"=hex(4):01,02"},
        {"Blob", REG_BINARY, std::string("\x00\xff\x10", 3), "\"Blob\"=hex:00,ff,10"},
        {"EmptyBlob", REG_BINARY, "", "\"EmptyBlob\"=hex:"},
        {"Folder", REG_SZ, Utf8ToCp932("C:\\録音\\表示\\") + '\0', "\"Folder\"=\"C:\\\\録音\\\\表示\\\\\""},
        {"Quote\"d", REG_SZ, std::string("say \"hi\"", 9), "\"Quote\\\"d\"=\"say \\\"hi\\\"\""},
        // An NEC duplicate: CP932 maps it to a character that maps back to another code.
        {"Nec", REG_SZ, std::string("\xED\x40", 3), "\"Nec\"=hex(1):ed,40,00"},
        {"Lines", REG_SZ, std::string("a\r\nb", 5), "\"Lines\"=hex(1):61,0d,0a,62,00"},
        {"TwoNuls", REG_SZ, std::string("a\0b", 4), "\"TwoNuls\"=hex(1):61,00,62,00"},
        {"Multi", REG_MULTI_SZ, std::string("a\0b\0", 5), "\"Multi\"=hex(7):61,00,62,00,00"},
        {"Expand", REG_EXPAND_SZ, std::string("%HOME%", 7), "\"Expand\"=hex(2):25,48,4f,4d,45,25,00"},
        {"Odd", 0x12345, "\x01", "\"Odd\"=hex(12345):01"},
        {"", REG_SZ, std::string("default", 8), "@=\"default\""},
        {"Long", REG_BINARY, std::string(300, '\x5a'), nullptr},
        {Utf8ToCp932("名前\t"), REG_DWORD, Dword(7), "\"名前\\x09\"=dword:00000007"},
    };
    HKEY key = Create(HKEY_CURRENT_USER, "SOFTWARE\\Kelmvoce_RS\\KELMREC");
    for (const Case& c : cases) ASSERT_EQ(ERROR_SUCCESS, Set(key, c.name, c.type, c.bytes)) << c.name;
    RegCloseKey(key);

    // Read before Reopen, so this shows that the values reach the file while the store is still in
    // use, not just when it is taken down.
    const std::string file = ReadFileBytes(UserFile());
    EXPECT_EQ(0u, file.find("Windows Registry Editor Version 5.00\n")) << file;
    EXPECT_NE(std::string::npos, file.find("\n[HKEY_CURRENT_USER\\SOFTWARE\\Kelmvoce_RS\\KELMREC]\n")) << file;
    for (const Case& c : cases)
        if (c.fileLine) {
            // The line breaks on both sides pin the whole line. Without them a longer line that
            // merely contains the expected text would pass.
            EXPECT_NE(std::string::npos, file.find(std::string("\n") + c.fileLine + "\n")) << c.fileLine;
        }

    // From here the values can come only from the file, so the parser is tested against what the
    // writer just produced.
    Reopen();
    key = Open(HKEY_CURRENT_USER, "SOFTWARE\\Kelmvoce_RS\\KELMREC");
    for (const Case& c : cases) EXPECT_EQ((Stored{c.type, c.bytes}), Get(key, c.name)) << c.name;
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueriesGiveSizesAndErrorsWithoutTouchingTheBuffer)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Test");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "Text", REG_SZ, std::string("-31.0", 6)));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "Letter", REG_SZ, "E"));

    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(REG_SZ, type);

    // Too small: the size needed, the buffer as it was.
    BYTE buffer[8];
    // The pattern makes an untouched byte visible: after a refused read all eight must still be
    // 0xCC, and after the one-byte read the second one must be.
    std::fill(std::begin(buffer), std::end(buffer), 0xCC);
    // One byte less than the value needs, which is five characters and a NUL.
    size = 5;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Text", nullptr, nullptr, buffer, &size));
    EXPECT_EQ(6u, size);
    for (BYTE b : buffer) EXPECT_EQ(0xCC, b);

    // Text without a terminator comes back as it is: nothing is added after it.
    size = sizeof buffer;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Letter", nullptr, nullptr, buffer, &size));
    EXPECT_EQ(1u, size);
    EXPECT_EQ('E', buffer[0]);
    EXPECT_EQ(0xCC, buffer[1]);

    struct Failure {
        const char* label;
        LONG result;
        LONG expected;
    };
    HKEY closed = Create(HKEY_CURRENT_USER, "Software\\Test");
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(closed));
    HKEY missing = reinterpret_cast<HKEY>(uintptr_t{0x1234});
    // Starts as a non-null value on purpose. The failed opens must set it to null, which the check
    // after the table could not show if it were null from the start.
    HKEY opened = reinterpret_cast<HKEY>(uintptr_t{1});
    size = sizeof buffer;
    char name[16];
    DWORD nameLength = sizeof name;
    // The calls run here, in the order of the table, while it is being filled; the loop below only
    // compares. The last entries depend on the state of the key: it has two values, so index 2 is
    // past the end, and no sub-keys, so index 0 is. The over-long name must therefore be refused
    // before its first part "a" is created.
    const Failure failures[] = {
        {"absent value", RegQueryValueExA(key, "Nothing", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND},
        {"absent key", RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nothing", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND},
        {"data without size", RegQueryValueExA(key, "Text", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER},
        {"closed handle", RegQueryValueExA(closed, "Text", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE},
        {"closed twice", RegCloseKey(closed), ERROR_INVALID_HANDLE},
        {"forged handle", Set(missing, "Text", REG_SZ, "x"), ERROR_INVALID_HANDLE},
        {"absent class", RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND},
        {"no sub-key name", RegCreateKeyExA(key, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
         ERROR_INVALID_PARAMETER},
        {"no result", RegOpenKeyExA(key, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER},
        {"key name over 255 bytes",
         RegCreateKeyExA(key, ("a\\" + std::string(256, 'k')).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened,
                         nullptr),
         ERROR_INVALID_PARAMETER},
        {"value past the end", RegEnumValueA(key, 2, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
         ERROR_NO_MORE_ITEMS},
        {"key past the end", RegEnumKeyExA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
         ERROR_NO_MORE_ITEMS},
        {"delete absent value", RegDeleteValueA(key, "Nothing"), ERROR_FILE_NOT_FOUND},
    };
    for (const Failure& f : failures) EXPECT_EQ(f.expected, f.result) << f.label;
    EXPECT_EQ(nullptr, opened);  // failed opens leave no handle
    // Closing a predefined root succeeds and does not disturb the keys opened below it, as closing
    // `key` afterwards shows.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST_F(RegistryTest, NamesMatchWithoutAsciiCaseAndKeepTheirOwn)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Qvx\\Guidance");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "ModeID", REG_SZ, std::string("{A}", 4)));
    // Differs from the line before only in case, so it replaces the data. The dump below shows
    // what is left: the spelling of the first call, "ModeID", with the data of the second, "{B}".
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "MODEID", REG_SZ, std::string("{B}", 4)));  // the same value
    // 83 61 and 83 41 are two katakana: their trail bytes are no letters to fold.
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "\x83\x61", REG_DWORD, Dword(1)));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "\x83\x41", REG_DWORD, Dword(2)));
    RegCloseKey(key);

    DWORD disposition = 0;
    HKEY same = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\qvx\\GUIDANCE", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &same, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    EXPECT_EQ((Stored{REG_SZ, std::string("{B}", 4)}), Get(same, "modeid"));
    EXPECT_EQ((Stored{REG_DWORD, Dword(1)}), Get(same, "\x83\x61"));
    EXPECT_EQ((Stored{REG_DWORD, Dword(2)}), Get(same, "\x83\x41"));
    RegCloseKey(same);

    Reopen();
    HKEY software = Open(HKEY_CURRENT_USER, "software");
    // The NUL that ends "{B}" is added as a string of its own, because a NUL written inside the
    // literal would end the text there.
    EXPECT_EQ("key Qvx\n  key Guidance\n    value ModeID type 1 [{B}" + std::string(1, '\0') +
                  "]\n    value \x83\x61 type 4 [" + Dword(1) + "]\n    value \x83\x41 type 4 [" + Dword(2) + "]\n",
              Dump(software));
    RegCloseKey(software);
}

TEST_F(RegistryTest, EnumerationOrdersAndBuffersThatAreTooSmall)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Order");
    // Created out of order on purpose. Sub-keys are listed by name without regard to case, so
    // "Alpha" comes first and "beta" comes before "Beta2"; values are listed in the order in which
    // they were first set.
    for (const char* sub : {"beta", "Alpha", "gamma", "Beta2"}) RegCloseKey(Create(key, sub));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "Zeta", REG_DWORD, Dword(1)));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "alpha", REG_BINARY, std::string(40, 'x')));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "Middle name", REG_SZ, std::string("m", 2)));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "Zeta", REG_DWORD, Dword(3)));  // keeps its place

    // Counts up from index 0 until the store answers that there are no more items. The length is
    // set again on each pass, since the call replaces it with the length of the name it found.
    auto keyOrder = [&](HKEY from) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[32];
            DWORD length = sizeof name;
            const LONG result = RegEnumKeyExA(from, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(ERROR_SUCCESS, result);
            names.emplace_back(name, length);
        }
        return names;
    };
    const std::vector<std::string> keys = {"Alpha", "beta", "Beta2", "gamma"};
    EXPECT_EQ(keys, keyOrder(key));

    DWORD subKeys = 0, longestKey = 0, values = 0, longestName = 0, longestData = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &longestKey, nullptr, &values,
                                              &longestName, &longestData, nullptr, nullptr));
    EXPECT_EQ(4u, subKeys);
    // Lengths are counted without a NUL: 5 for "Alpha" and 11 for "Middle name". The longest data
    // is the 40 bytes of "alpha".
    EXPECT_EQ(5u, longestKey);
    EXPECT_EQ(3u, values);
    EXPECT_EQ(11u, longestName);
    EXPECT_EQ(40u, longestData);

    // A buffer too small answers ERROR_MORE_DATA and stays on the index; bigger ones get it.
    char name[12];
    BYTE data[40];
    std::fill(std::begin(name), std::end(name), '#');
    DWORD nameLength = 5;  // "alpha" needs 6 with its NUL
    DWORD size = sizeof data;
    DWORD type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key, 1, name, &nameLength, nullptr, &type, data, &size));
    EXPECT_EQ('#', name[0]);
    nameLength = sizeof name;
    // Now the name fits and the data is one byte short. The name must still not be written, so a
    // caller never gets half an entry.
    size = 39;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key, 1, name, &nameLength, nullptr, &type, data, &size));
    EXPECT_EQ(40u, size);
    EXPECT_EQ('#', name[0]);
    nameLength = sizeof name;
    size = sizeof data;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key, 1, name, &nameLength, nullptr, &type, data, &size));
    EXPECT_EQ("alpha", std::string(name, nameLength));
    EXPECT_EQ(REG_BINARY, type);
    nameLength = 5;  // "Alpha" needs 6
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);

    // Both orders survive the file.
    Reopen();
    // The sorted order could be made anew after a load, but the order of the values has to come
    // from the file. "Zeta" is still first although it was set again last.
    key = Open(HKEY_CURRENT_USER, "Software\\Order");
    EXPECT_EQ(keys, keyOrder(key));
    std::vector<std::string> valueNames;
    for (DWORD i = 0; i < 3; ++i) {
        nameLength = sizeof name;
        ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr));
        valueNames.emplace_back(name, nameLength);
    }
    EXPECT_EQ((std::vector<std::string>{"Zeta", "alpha", "Middle name"}), valueNames);
    EXPECT_EQ((Stored{REG_DWORD, Dword(3)}), Get(key, "zeta"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, ReadOnlyOpensAndTheDefaultUserRefuseWrites)
{
    // Written straight into the folder, because the calls themselves refuse to change anything
    // below this root.
    WriteFileBytes(m_dir.File("default-user.reg"),
                   std::string(kHeader) + "[HKEY_USERS\\.Default\\Software\\Qvx\\Default]\n\"ModeID\"=\"{X}\"\n");
    const std::string defaultBefore = ReadFileBytes(m_dir.File("default-user.reg"));

    HKEY settings = Create(HKEY_CURRENT_USER, "Software\\Kelm");
    ASSERT_EQ(ERROR_SUCCESS, Set(settings, "Kept", REG_DWORD, Dword(1)));
    RegCloseKey(settings);
    HKEY readOnly = Open(HKEY_CURRENT_USER, "Software\\Kelm", KEY_READ);
    // Reading the default user is allowed, so this handle is good. The later attempt to set a
    // value through it is refused for lack of write access, not because the key is missing.
    HKEY defaults = Open(HKEY_USERS, ".Default\\Software\\Qvx\\Default", KEY_READ);
    ASSERT_NE(nullptr, defaults);
    EXPECT_EQ((Stored{REG_SZ, std::string("{X}", 4)}), Get(defaults, "ModeID"));

    HKEY opened = nullptr;
    struct Refusal {
        const char* label;
        LONG result;
    };
    // These calls also run while the table is filled. They cover the ways to a change: a handle
    // opened for reading, an open that asks for write access, a create below the default user, and
    // the root itself. The create of ".Default\\Software" names a key that exists already, so
    // there it is the access asked for that is refused.
    const Refusal refusals[] = {
        {"set through a read-only open", Set(readOnly, "Kept", REG_DWORD, Dword(2))},
        {"delete through a read-only open", RegDeleteValueA(readOnly, "Kept")},
        {"new key through a read-only open",
         RegCreateKeyExA(readOnly, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr)},
        {"full access to the default user",
         RegOpenKeyExA(HKEY_USERS, ".Default\\Software\\Qvx", 0, KEY_ALL_ACCESS, &opened)},
        {"create below the default user",
         RegCreateKeyExA(HKEY_USERS, ".Default\\Software\\New", 0, nullptr, 0, KEY_READ, nullptr, &opened, nullptr)},
        {"existing default-user key with write access",
         RegCreateKeyExA(HKEY_USERS, ".Default\\Software", 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr)},
        {"set in the default user", Set(defaults, "ModeID", REG_SZ, "y")},
        {"set on the users root", Set(HKEY_USERS, "x", REG_SZ, "y")},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(ERROR_ACCESS_DENIED, r.result) << r.label;
    // It was null before the table, so no refused open or create may have handed out a key.
    EXPECT_EQ(nullptr, opened);

    // Still 1: neither the set nor the delete through the read-only handle took effect.
    EXPECT_EQ((Stored{REG_DWORD, Dword(1)}), Get(readOnly, "Kept"));
    EXPECT_EQ(defaultBefore, ReadFileBytes(m_dir.File("default-user.reg")));
    RegCloseKey(readOnly);
    RegCloseKey(defaults);
}

TEST_F(RegistryTest, VolatileKeysStayInMemory)
{
    // Keys a volatile create makes are all volatile, so the lasting parent comes first.
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Drive"));
    HKEY drive = Create(HKEY_CURRENT_USER, "Software\\Drive\\Scan", REG_OPTION_VOLATILE);
    ASSERT_EQ(ERROR_SUCCESS, Set(drive, "Letter", REG_SZ, "E"));
    HKEY child = nullptr;
    // A lasting key cannot sit below one that is gone after a restart, so the create is refused
    // unless it asks for a volatile key too.
    EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE,
              RegCreateKeyExA(drive, "Lasting", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child, nullptr));
    RegCloseKey(Create(drive, "Inner", REG_OPTION_VOLATILE));
    HKEY machine = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", REG_OPTION_VOLATILE);
    // The backslashes are part of the name. Only key paths are split at them; value names are
    // taken whole.
    ASSERT_EQ(ERROR_SUCCESS, Set(machine, "\\DosDevices\\E:", REG_BINARY, "abc"));
    RegCloseKey(machine);

    const std::string file = ReadFileBytes(UserFile());
    // The lasting parent is in the file while nothing below it is, so the writer leaves out
    // volatile keys together with their values and sub-keys.
    EXPECT_NE(std::string::npos, file.find("[HKEY_CURRENT_USER\\Software\\Drive]")) << file;
    EXPECT_EQ(std::string::npos, file.find("Scan")) << file;
    EXPECT_EQ(std::string::npos, file.find("MountedDevices")) << file;
    EXPECT_EQ(std::string::npos, ReadFileBytes(m_dir.File("machine.reg")).find("MountedDevices"));

    // Another process saving the file does not take this process's volatile keys away.
    HKEY software = Open(HKEY_CURRENT_USER, "Software");
    WriteFileBytes(UserFile(), std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Drive]\n\"Other\"=dword:00000001\n");
    // The result is a merge: "Other" comes from the new file, and "Scan" with its value and
    // sub-key comes from memory.
    EXPECT_EQ("key Drive\n  value Other type 4 [" + Dword(1) + "]\n  key Scan\n    value Letter type 1 [E]\n"
              "    key Inner\n",
              Dump(software));
    RegCloseKey(software);
    RegCloseKey(drive);

    Reopen();
    HKEY gone = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Drive\\Scan", 0, KEY_READ, &gone));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", 0, KEY_READ, &gone));
}

// A COM server's registration: classes through HKEY_CLASSES_ROOT, its engine under
// HKEY_LOCAL_MACHINE, both in "machine.reg" for the next process; removal depth first.
TEST_F(RegistryTest, TheMachineRootsLastInTheirOwnFileAndKeysDelete)
{
    HKEY server = Create(HKEY_CLASSES_ROOT, "CLSID\\{0}\\InprocServer32");
    ASSERT_EQ(ERROR_SUCCESS, Set(server, "", REG_SZ, std::string("/lib/x.so", 10)));
    HKEY engines = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voice\\TextToSpeech\\Engine");
    ASSERT_EQ(ERROR_SUCCESS, Set(engines, "Toy", REG_SZ, std::string("{0}", 4)));
    RegCloseKey(engines);

    const std::string machine = ReadFileBytes(m_dir.File("machine.reg"));
    // HKEY_CLASSES_ROOT has no section of its own. What is created through it is stored under
    // SOFTWARE\\Classes of the local machine, which is why the same tree is opened through
    // HKEY_LOCAL_MACHINE below.
    EXPECT_NE(std::string::npos, machine.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{0}\\InprocServer32]\n"
                                              "@=\"/lib/x.so\"\n"))
        << machine;
    EXPECT_NE(std::string::npos, machine.find("\"Toy\"=\"{0}\"")) << machine;
    EXPECT_EQ(std::string::npos, ReadFileBytes(UserFile()).find("CLSID"));

    Reopen();
    HKEY classes = Open(HKEY_LOCAL_MACHINE, "software\\classes");
    EXPECT_EQ("key CLSID\n  key {0}\n    key InprocServer32\n      value  type 1 [" + std::string("/lib/x.so", 10) +
                  "]\n",
              Dump(classes));
    RegCloseKey(classes);
    // Kept open while its key is deleted, to see what a handle answers once the key behind it is
    // gone.
    HKEY stale = Open(HKEY_CLASSES_ROOT, "CLSID\\{0}");

    struct Case {
        const char* what;
        HKEY root;
        const char* subKey;
        LONG expected;
    };
    // The order is part of the test. The first entry must fail because the key still has a
    // sub-key; the last two then remove that sub-key and after it the key itself, which by then is
    // empty.
    const Case cases[] = {
        {"a key with sub-keys", HKEY_CLASSES_ROOT, "CLSID\\{0}", ERROR_ACCESS_DENIED},
        {"no name", HKEY_CLASSES_ROOT, "", ERROR_INVALID_PARAMETER},
        {"null name", HKEY_CLASSES_ROOT, nullptr, ERROR_INVALID_PARAMETER},
        {"absent", HKEY_CLASSES_ROOT, "CLSID\\{1}", ERROR_FILE_NOT_FOUND},
        {"absent parent", HKEY_CLASSES_ROOT, "Nothing\\{0}", ERROR_FILE_NOT_FOUND},
        {"the classes root itself", HKEY_LOCAL_MACHINE, "Software\\Classes", ERROR_ACCESS_DENIED},
        {"below the default user", HKEY_USERS, ".Default", ERROR_ACCESS_DENIED},
        {"depth first: the server", HKEY_CLASSES_ROOT, "CLSID\\{0}\\InprocServer32", ERROR_SUCCESS},
        {"depth first: the class", HKEY_CLASSES_ROOT, "CLSID\\{0}", ERROR_SUCCESS},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, RegDeleteKeyA(c.root, c.subKey)) << c.what;
    // The handle is still known, so the answer is that the key was deleted and not that the handle
    // is invalid. It still has to be closed.
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(stale, "", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(stale);

    Reopen();
    HKEY gone = nullptr;
    // The deletion must have reached the file as well, or the class would be back after the
    // reload. Its parent "CLSID" has to be there still, because a delete takes away one key and
    // nothing above it.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{0}", 0, KEY_READ, &gone));
    HKEY kept = Open(HKEY_CLASSES_ROOT, "CLSID");
    RegCloseKey(kept);
}

TEST_F(RegistryTest, RandomTreesSurviveSaveAndLoad)
{
    // Name pieces: ASCII the file format treats specially, CP932 with "\" and letter trail
    // bytes, an NEC duplicate, half-width katakana and a control byte.
    const std::vector<std::string> pieces = {"a", "B", "z", "0", " ", "\"", "%", "=", "[", "]", ";", "@", "/", "-",
                                             "\x95\x5C", "\x83\x5C", "\x83\x61", "\xED\x40", "\xB1", "\t", "hex:"};
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        // The seeds are fixed and the numbers come from the generator by a plain remainder, so a
        // failing tree can be built again from the seed in the trace.
        std::mt19937 random(seed);
        auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
        // Draws one to four pieces and tries again until the name is new when compared without
        // ASCII case. Otherwise two names such as "a" and "A" would land on the same entry.
        auto makeName = [&](std::set<std::string>& taken, bool valueName) {
            for (;;) {
                std::string name;
                const size_t length = 1 + pick(4);
                for (size_t i = 0; i < length; ++i) name += pieces[pick(pieces.size())];
                // Only value names get a backslash at the end. In a key name it would separate two
                // levels of the path.
                if (valueName && pick(5) == 0) name += "\\";
                if (taken.insert(AsciiLowerCase(name)).second) return name;
            }
        };
        // Gives text, a DWORD or raw bytes. One text in three goes without its NUL, and half of
        // the draws are up to 89 random bytes, either as REG_BINARY or under a type number from 0
        // to 19. Such a number can also be that of text or a DWORD, which puts data of the wrong
        // shape under a known type.
        auto makeData = [&](DWORD& type) {
            std::string bytes;
            switch (pick(4)) {
            case 0:
                type = REG_SZ;
                for (size_t i = pick(10); i > 0; --i) bytes += pieces[pick(pieces.size())];
                if (pick(3) != 0) bytes += '\0';
                break;
            case 1:
                type = REG_DWORD;
                bytes = Dword(static_cast<DWORD>(random()));
                break;
            default:
                type = pick(2) ? REG_BINARY : static_cast<DWORD>(pick(20));
                for (size_t i = pick(90); i > 0; --i) bytes += static_cast<char>(random());
            }
            return bytes;
        };
        // Fills a key with up to four values and three sub-keys and calls itself for each of
        // these; keys at depth 3 get values only. It is a std::function because a lambda has no
        // name by which it could call itself.
        std::function<void(HKEY, int)> grow = [&](HKEY key, int depth) {
            std::set<std::string> valueNames;
            for (size_t i = pick(5); i > 0; --i) {
                DWORD type = 0;
                const std::string data = makeData(type);
                // One time in six the default value is set instead. This may happen twice in the
                // same key; the later data then replaces the earlier, and both dumps see the same
                // result.
                ASSERT_EQ(ERROR_SUCCESS, Set(key, pick(6) == 0 ? "" : makeName(valueNames, true), type, data));
            }
            if (depth == 3) return;
            std::set<std::string> keyNames;
            for (size_t i = pick(4); i > 0; --i) {
                HKEY child = Create(key, makeName(keyNames, false).c_str());
                grow(child, depth + 1);
                RegCloseKey(child);
            }
        };
        const std::string root = "Software\\Random" + std::to_string(seed);
        HKEY top = Create(HKEY_CURRENT_USER, root.c_str());
        grow(top, 0);
        // Taken from the store that was just written to; the one after Reopen is taken from the
        // file. Comparing the two needs no separate record of what was generated.
        const std::string before = Dump(top);
        RegCloseKey(top);

        Reopen();
        top = Open(HKEY_CURRENT_USER, root.c_str());
        EXPECT_EQ(before, Dump(top));
        RegCloseKey(top);
    }
}

TEST_F(RegistryTest, AFailedSaveChangesNeitherStoreNorFile)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Kelm");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "Keep", REG_DWORD, Dword(1)));
    const std::string before = ReadFileBytes(UserFile());

    struct Change {
        const char* label;
        std::function<LONG()> run;
    };
    HKEY created = nullptr;
    // Each of these runs under each failure, 12 runs in all on the same store. That works only
    // because a failed change leaves nothing behind: the next run expects "Keep" to be 1 again.
    const Change changes[] = {
        {"overwrite", [&] { return Set(key, "Keep", REG_DWORD, Dword(2)); }},
        {"new value", [&] { return Set(key, "New", REG_SZ, std::string("n", 2)); }},
        {"delete", [&] { return RegDeleteValueA(key, "Keep"); }},
        {"new key", [&] {
             return RegCreateKeyExA(key, "Child\\Grandchild", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
         }},
    };
    struct Failure {
        const char* label;
        LONG expected;
        // Starts a failure and returns an owner that ends it when destroyed. shared_ptr<void> can
        // hold the two different helper objects as well as a bare clean-up function.
        std::function<std::shared_ptr<void>()> arm;
    };
    const Failure failures[] = {
        {"injected", ERROR_DISK_FULL, [] { return std::make_shared<kelm::platform::FailNthRegistrySave>(1); }},
        {"disk full", ERROR_DISK_FULL, [] { return std::make_shared<kelm::platform::FailNthWrite>(1); }},
        {"read-only folder", ERROR_ACCESS_DENIED,
         [this] {
             ::chmod(m_dir.Path().c_str(), 0500);
             // The pointer is null, but a shared_ptr that was given a deleter calls it all the
             // same, and that restores write access to the folder.
             return std::shared_ptr<void>(nullptr, [this](void*) { ::chmod(m_dir.Path().c_str(), 0700); });
         }},
    };
    for (const Failure& failure : failures) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(failure.label) + ", " + change.label);
            {
                // The inner block ends the failure before the checks, so that they, and the next
                // run, work on a disk and folder that behave normally again.
                const auto armed = failure.arm();
                EXPECT_EQ(failure.expected, change.run());
            }
            EXPECT_EQ(nullptr, created);
            EXPECT_EQ((Stored{REG_DWORD, Dword(1)}), Get(key, "Keep"));
            EXPECT_EQ(std::nullopt, Get(key, "New"));
            HKEY child = nullptr;
            // The failed create asked for two levels at once, so the upper one must not be left
            // behind either.
            EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(key, "Child", 0, KEY_READ, &child));
            EXPECT_EQ(before, ReadFileBytes(UserFile()));
            // A save that breaks off must not leave its temporary file in the folder.
            EXPECT_FALSE(std::filesystem::exists(UserFile() + ".tmp"));
        }
    }
    // Once the disk takes it again, the same change goes through.
    EXPECT_EQ(ERROR_SUCCESS, Set(key, "Keep", REG_DWORD, Dword(2)));
    RegCloseKey(key);
    Reopen();
    key = Open(HKEY_CURRENT_USER, "Software\\Kelm");
    EXPECT_EQ((Stored{REG_DWORD, Dword(2)}), Get(key, "Keep"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, ABrokenFileIsReportedKeptAndReplacedOnlyByAChange)
{
    struct Case {
        const char* label;
        std::string text;
        const char* where;  // path and line as traced
        bool brokenTaken;   // "user.reg.broken" exists already
    };
    const std::string key = "[HKEY_CURRENT_USER\\Software\\Kelm]\n";
    const Case cases[] = {
        {"bad syntax", kHeader + key + "\"PauseTime\"=dword:190\n", "user.reg(4)", false},
        {"not UTF-8", kHeader + key + "\"Text\"=\"\x93\xfa\"\n", "user.reg(4)", false},
        {"wrong first line", "REGEDIT4\n\n" + key, "user.reg(1)", false},
        {"cut in a hex list", kHeader + key + "\"Blob\"=hex:01,0", "user.reg(4)", true},
        {"value outside a key", std::string(kHeader) + "\"Loose\"=\"x\"\n", "user.reg(3)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the case before left, so that the choice of the backup name starts afresh.
        std::filesystem::remove(UserFile() + ".broken");
        std::filesystem::remove(UserFile() + ".broken.1");
        // With the plain name in use, the backup has to go to "user.reg.broken.1".
        if (c.brokenTaken) WriteFileBytes(UserFile() + ".broken", "older");
        WriteFileBytes(UserFile(), c.text);
        Reopen();

        // Begins after Reopen, so the report must come from the first open that reads the file.
        // The second open then has to stay silent, which the count of one line checks.
        TraceCapture trace;
        HKEY opened = nullptr;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelm", 0, KEY_READ, &opened));
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelm", 0, KEY_READ, &opened));
        EXPECT_TRUE(trace.Contains(c.where)) << (trace.Lines().empty() ? "" : trace.Lines()[0]);
        EXPECT_EQ(1u, trace.Lines().size());  // reported once, not at every read
        // Reading alone leaves the broken file as it was. It is set aside only when something is
        // to be saved, as happens next.
        EXPECT_EQ(c.text, ReadFileBytes(UserFile()));

        // The first change since the broken text was found. It moves that text, byte for byte, to
        // the backup name and starts a new file.
        HKEY settings = Create(HKEY_CURRENT_USER, "Software\\Kelm");
        ASSERT_EQ(ERROR_SUCCESS, Set(settings, "PauseTime", REG_DWORD, Dword(400)));
        RegCloseKey(settings);
        const std::string kept = UserFile() + (c.brokenTaken ? ".broken.1" : ".broken");
        EXPECT_EQ(c.text, ReadFileBytes(kept));
        EXPECT_TRUE(trace.Contains(c.brokenTaken ? "user.reg.broken.1" : "user.reg.broken"));

        Reopen();
        // The new file must load without a report, which shows that the save did not carry over
        // any of the broken text.
        TraceCapture quiet;
        settings = Open(HKEY_CURRENT_USER, "Software\\Kelm");
        EXPECT_EQ((Stored{REG_DWORD, Dword(400)}), Get(settings, "PauseTime"));
        RegCloseKey(settings);
        EXPECT_TRUE(quiet.Lines().empty());
    }
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kValues = 25;
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Threads"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread opens the key for itself and reports nothing when that fails. The missing
        // values show up in the checks after the join.
        threads.emplace_back([t] {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Threads", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
            for (int i = 0; i < kValues; ++i)
                Set(key, "T" + std::to_string(t) + "_" + std::to_string(i), REG_DWORD, Dword(static_cast<DWORD>(i)));
            RegCloseKey(key);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // All 100 values are then looked for in the file. A save made from an outdated copy of the
    // store would have dropped the values of another thread.
    Reopen();
    HKEY key = Open(HKEY_CURRENT_USER, "Software\\Threads");
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ((Stored{REG_DWORD, Dword(static_cast<DWORD>(i))}),
                      Get(key, "T" + std::to_string(t) + "_" + std::to_string(i)));
    RegCloseKey(key);
}

// ---------------------------------------------------------------------------------------
// Other processes

/// Starts the probe on this test's folder; its standard output comes through `output`
/// when asked for.
pid_t StartProbe(const std::vector<std::string>& arguments, int* output = nullptr)
{
    std::vector<std::string> words = {KELM_REGISTRY_PROBE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The entries point into the strings of `words`, which must not change until the spawn is
    // done. The null added at the end is how posix_spawn finds the end of the list.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        if (::pipe(pipeFds) != 0) return -1;
        // In the child, standard output becomes the writing end of the pipe, and the reading end,
        // which belongs to the test, is closed.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave pid unset, so a failure is turned into -1,
    // which the callers check for.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The test has to drop its own copy of the writing end. As long as that is open, a read would
    // wait on after the probe has ended instead of reporting the end of the output. The reading
    // end goes to the caller, who closes it.
    if (output) {
        ::close(pipeFds[1]);
        *output = pipeFds[0];
    }
    return pid;
}

// Reads the probe's output until `lines` lines have come; false when it ends first.
bool ReadLines(int fd, int lines)
{
    char c = 0;
    while (lines > 0) {
        // Reads byte by byte, so nothing beyond the last wanted line is taken and the call returns
        // as soon as that line is complete.
        if (::read(fd, &c, 1) != 1) return false;
        if (c == '\n') --lines;
    }
    return true;
}

// Waits for the process and returns its exit code, or -1 if a signal ended it or the wait failed.
// A result of 0 therefore means that the probe got through all its writes.
int WaitExit(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryTest, ProcessesWritingAtOnceLoseNothing)
{
    const std::string folder = m_dir.Path();
    const pid_t first = StartProbe({folder, "write", "A", "60"});
    // Started before the first one is waited for, so that the two overlap. Their names differ by
    // prefix, so all 120 values have to be in the file in the end.
    const pid_t second = StartProbe({folder, "write", "B", "60"});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(0, WaitExit(first));
    EXPECT_EQ(0, WaitExit(second));

    Reopen();
    HKEY key = Open(HKEY_CURRENT_USER, "Software\\Probe");
    for (const char* prefix : {"A", "B"})
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ((Stored{REG_DWORD, Dword(static_cast<DWORD>(i))}), Get(key, prefix + std::to_string(i)));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AWriterKilledAtAnyMomentLeavesASavedState)
{
    std::mt19937 random(20261212);
    // Carried from round to round. The probes share one folder and go on from the stored step, so
    // the number read back may stand still but must not go down.
    DWORD lastStep = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        int output = -1;
        const pid_t pid = StartProbe({m_dir.Path(), "loop"}, &output);
        ASSERT_GT(pid, 0);
        // Every other round the kill comes only after the probe has saved once, so the
        // state moves on however slowly the probe runs (a sanitizer build, a busy machine).
        const bool started = ReadLines(output, round % 2 == 0 ? 1 : 2);
        ::usleep(static_cast<useconds_t>(random() % 4000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(output);  // after the kill, so the probe never writes into a closed pipe
        ASSERT_TRUE(started) << "the probe did not start";

        Reopen();
        // Listens while the file is loaded: a torn file would be reported here, and the round
        // would fail with that report.
        TraceCapture trace;
        // The key is sure to exist, because the probe creates it before it prints "ready", and the
        // kill comes after that line.
        HKEY key = Open(HKEY_CURRENT_USER, "Software\\Probe");
        const std::optional<Stored> state = Get(key, "State");
        RegCloseKey(key);
        ASSERT_TRUE(trace.Lines().empty()) << trace.Lines()[0];
        // No state is allowed only as long as none was ever seen, which can happen when the probe
        // is killed between "ready" and its first save.
        if (!state) {
            ASSERT_EQ(0u, lastStep) << "a saved state was lost";
            continue;
        }
        ASSERT_GE(state->bytes.size(), 4u);
        const DWORD step = kelm::platform::LoadLe32(reinterpret_cast<const BYTE*>(state->bytes.data()));
        // The step alone fixes the size and the content. Step 301, for example, has 4 + 1 = 5
        // bytes, the last of them 0x2D, so a mixture of two states does not pass.
        ASSERT_EQ(4 + step % 300, state->bytes.size());
        ASSERT_EQ(std::string(step % 300, static_cast<char>(step & 0xFF)), state->bytes.substr(4));
        ASSERT_GE(step, lastStep);
        lastStep = step;
    }
    // Guards against a test that passes without having seen a single saved state.
    EXPECT_GT(lastStep, 0u);
    EXPECT_FALSE(std::filesystem::exists(UserFile() + ".broken"));
}

TEST_F(RegistryTest, APluginAndItsHostShareOneStore)
{
    HMODULE plugin = LoadLibraryA(KELM_REGISTRY_FIXTURE);
    ASSERT_NE(nullptr, plugin);
    // GetProcAddress gives an untyped address, so nothing checks these signatures: they have to
    // match the functions that the plug-in exports.
    auto writePitch = reinterpret_cast<LONG (*)(DWORD)>(GetProcAddress(plugin, "FixtureWritePitch"));
    auto readSpeed = reinterpret_cast<DWORD (*)()>(GetProcAddress(plugin, "FixtureReadSpeed"));
    ASSERT_NE(nullptr, writePitch);
    ASSERT_NE(nullptr, readSpeed);

    ASSERT_EQ(ERROR_SUCCESS, writePitch(120));
    HKEY key = Open(HKEY_CURRENT_USER, "Software\\Qvx\\Guidance", KEY_ALL_ACCESS);
    // Data goes both ways here without a Reopen: the host reads what the plug-in wrote, and then
    // the plug-in reads what the host sets.
    EXPECT_EQ((Stored{REG_DWORD, Dword(120)}), Get(key, "Pitch"));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "Speed", REG_DWORD, Dword(170)));
    EXPECT_EQ(170u, readSpeed());
    RegCloseKey(key);
    // Comes last, because both function pointers lead into the plug-in and must not be called once
    // it is unloaded.
    FreeLibrary(plugin);
}

// Does without the fixture, which would point the store at a folder of its own. Here the place is
// found through XDG_CONFIG_HOME, as in a normal run.
TEST(RegistryFolderTest, TheStoreLivesInAPrivateFolderOfTheConfigHome)
{
    kelm::testing::TempDir config;
    kelm::testing::ScopedEnvironment home("XDG_CONFIG_HOME", config.Path().c_str());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelm", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    RegCloseKey(key);
    struct stat folder;
    ASSERT_EQ(0, ::stat((config.Path() + "/kelmrec").c_str(), &folder));
    // The mask drops the bits for the file type, leaving the permissions: full access for the
    // owner and none for anyone else.
    EXPECT_EQ(0700u, folder.st_mode & 0777);
    EXPECT_NE(std::string::npos, ReadFileBytes(config.Path() + "/kelmrec/user.reg").find("[HKEY_CURRENT_USER\\Software\\Kelm]"));
}

}  // namespace
