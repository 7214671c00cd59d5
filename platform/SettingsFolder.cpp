#include "platform/SettingsFolder.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include "platform/CodePage.h"

namespace kelm::platform {

namespace {

/// $HOME, else the password database's home (UTF-8, as Linux gives it).
std::string HomeUtf8()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = getpwuid(getuid());
        home = user && user->pw_dir ? user->pw_dir : "";
    }
    return home;
}

}  // namespace

std::string GetHomeFolder()
{
    std::string home = HomeUtf8();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty()) return "/";
    bool ok = false;
    std::string cp932 = Utf8ToCp932(home, &ok);
    return ok ? cp932 : std::string();
}

std::string GetSettingsFolder()
{
    std::string base;
    // The XDG rules: a relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        base = config;
    } else {
        base = HomeUtf8() + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return Utf8ToCp932(base + "/kelmrec/");
}

}  // namespace kelm::platform
