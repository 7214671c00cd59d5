#include "platform/SettingsFolder.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include "platform/CodePage.h"

namespace kelm::platform {

std::string GetSettingsFolder()
{
    std::string base;
    // The XDG rules: a relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* user = getpwuid(getuid());
            home = user && user->pw_dir ? user->pw_dir : "";
        }
        base = std::string(home) + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return Utf8ToCp932(base + "/kelmrec/");
}

}  // namespace kelm::platform
