// A second process for the registry tests: writes values into the store of a folder given
// on its command line, the way another instance of the program would.
//   RegistryProbe FOLDER write PREFIX COUNT   sets PREFIX0 .. PREFIX<COUNT-1> (REG_DWORD)
//   RegistryProbe FOLDER loop                 rewrites "State" until it is killed; prints
//                                             "ready" before the first write, "saved" after it
// "State" holds a 4-byte step number, then step % 300 bytes of the step's low byte, so a
// reader can tell a whole value from a torn one. The loop goes on from the stored step.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ByteCodec.h"
#include "platform/Registry.h"

namespace {

constexpr char kKey[] = "Software\\Probe";

std::string StateBytes(DWORD step)
{
    std::string bytes(4 + step % 300, static_cast<char>(step & 0xFF));
    kelm::platform::StoreLe32(reinterpret_cast<BYTE*>(bytes.data()), step);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    kelm::platform::ScopedRegistryRoot root(argv[1]);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 3;
    const std::string mode = argv[2];
    if (mode == "write" && argc == 5) {
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            const std::string name = argv[3] + std::to_string(i);
            const DWORD value = static_cast<DWORD>(i);
            if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS)
                return 4;
        }
        return 0;
    }
    if (mode == "loop") {
        DWORD size = 0;
        DWORD step = 0;
        // A stored state is longer than 4 bytes from step 1 on: only its size is asked.
        if (RegQueryValueExA(key, "State", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            std::string bytes(size, '\0');
            if (RegQueryValueExA(key, "State", nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
                ERROR_SUCCESS)
                return 5;
            step = kelm::platform::LoadLe32(reinterpret_cast<const BYTE*>(bytes.data()));
        }
        std::printf("ready\n");
        std::fflush(stdout);
        for (bool first = true;; first = false) {
            const std::string bytes = StateBytes(++step);
            if (RegSetValueExA(key, "State", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS)
                return 6;
            if (first) {
                std::printf("saved\n");
                std::fflush(stdout);
            }
        }
    }
    return 2;
}
