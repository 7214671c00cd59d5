// What the two plug-in binders of this folder share: where the program's plug-ins lie and
// how an entry point is taken by name. Internal to the module.
#pragma once

#include <string>
#include <vector>

#include "platform/Module.h"

namespace kelm::speakui {

/// The program's folder (CP932) with its trailing separator.
inline std::string ProgramFolder()
{
    std::vector<char> path(1024);
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size() - 1) {
            std::string folder(path.data(), length);
            return folder.substr(0, folder.rfind('/') + 1);
        }
        path.resize(path.size() * 2);
    }
}

/// The entry `name` of `module` as its own type; null when the module lacks it.
template <typename Entry>
Entry ResolveEntry(HMODULE module, const char* name)
{
    return reinterpret_cast<Entry>(GetProcAddress(module, name));
}

}  // namespace kelm::speakui
