// The registry files over any bytes: the input is "user.reg" (the first byte odd: also
// "default-user.reg"), the store reads it, every key and value is walked, one value is set
// (which writes the file), and a second store reads what was written. Rules: a walk ends
// (no key nests deeper, and no key holds more keys or values, than the text has lines);
// read-write is a fixed point (the second store walks what the first held, with the value
// set; writing it again writes the same text).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace {

using Tree = std::map<std::string, std::string>;  // "key\\...\\name" to "type:bytes"

class Walk {
public:
    explicit Walk(size_t lines) : m_lines(lines) {}

    void Key(HKEY key, const std::string& path, size_t depth)
    {
        kelm::fuzz::Rule(depth <= m_lines, "a walk ends: no deeper than the lines", path);
        for (DWORD index = 0;; ++index) {
            kelm::fuzz::Rule(index <= m_lines, "a walk ends: no more values than lines", path);
            char name[16384];
            DWORD nameLength = sizeof name;
            DWORD type = 0;
            BYTE value[65536];
            DWORD valueLength = sizeof value;
            if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, value, &valueLength) != ERROR_SUCCESS) break;
            tree[path + "\\" + std::string(name, nameLength)] =
                std::to_string(type) + ":" + std::string(reinterpret_cast<const char*>(value), valueLength);
        }
        std::vector<std::string> children;
        for (DWORD index = 0;; ++index) {
            kelm::fuzz::Rule(index <= m_lines, "a walk ends: no more keys than lines", path);
            char name[16384];
            DWORD nameLength = sizeof name;
            if (RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            children.emplace_back(name, nameLength);
        }
        for (const std::string& child : children) {
            HKEY opened = nullptr;
            if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
            tree[path + "\\" + child + "\\"] = "key";
            Key(opened, path + "\\" + child, depth + 1);
            RegCloseKey(opened);
        }
    }

    Tree tree;

private:
    size_t m_lines;
};

Tree WalkAll(size_t lines)
{
    Walk walk(lines);
    walk.Key(HKEY_CURRENT_USER, "HKCU", 0);
    HKEY defaultUser = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, ".Default", 0, KEY_READ, &defaultUser) == ERROR_SUCCESS) {
        walk.Key(defaultUser, "HKU\\.Default", 0);
        RegCloseKey(defaultUser);
    }
    return walk.tree;
}

bool SetMark()
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\FuzzMark", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const DWORD value = 300;
    const bool set = RegSetValueExA(key, "Mark", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                     ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = kelm::fuzz::WorkDir() + "/registry";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string text(reinterpret_cast<const char*>(data), size);
    kelm::testing::WriteFileBytes(folder + "/user.reg", text);
    if (size > 0 && (data[0] & 1) != 0) kelm::testing::WriteFileBytes(folder + "/default-user.reg", text);
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 2;

    Tree first;
    {
        kelm::platform::ScopedRegistryRoot root(folder);
        (void)WalkAll(lines);
        if (!SetMark()) return 0;
        first = WalkAll(lines);
    }
    const std::string written = kelm::testing::ReadFileBytes(folder + "/user.reg");
    kelm::platform::ScopedRegistryRoot again(folder);
    const Tree second = WalkAll(lines);
    kelm::fuzz::Rule(second == first, "read-write is a fixed point: the file holds what the store held");
    (void)SetMark();
    kelm::fuzz::Rule(kelm::testing::ReadFileBytes(folder + "/user.reg") == written,
                     "read-write is a fixed point: written again, the same text");
    return 0;
}
