/*
 * Works out the per-user folders from the environment and the password database, and creates
 * chains of folders. Paths are handled inside as Linux's UTF-8 bytes and converted at the edges,
 * by ToSystemPath on the way in and Utf8ToCp932 on the way out. The two lookups share HomeUtf8 and
 * create nothing, so a caller about to write has to call MakeFolderTree itself.
 */
#include "platform/SettingsFolder.h"

#include <cerrno>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "platform/PosixError.h"
#include "platform/WinError.h"
#include "platform/WinFile.h"

namespace kelm::platform {

namespace {

/// $HOME, else the password database's home (UTF-8, as Linux gives it).
std::string HomeUtf8()
{
    const char* home = std::getenv("HOME");
    // An empty HOME is treated like an unset one.
    if (!home || !*home) {
        const passwd* user = getpwuid(getuid());
        home = user && user->pw_dir ? user->pw_dir : "";
    }
    return home;
}

}  // namespace

bool MakeFolderTree(const std::string& folder)
{
    std::string systemPath;
    if (!ToSystemPath(folder.c_str(), systemPath)) return false;
    // The search starts at index 1 so that a leading "/" does not yield an empty first part. For
    // "/a/b" the parts are "/a" and then, once no slash is left, the whole "/a/b".
    for (size_t slash = systemPath.find('/', 1);; slash = systemPath.find('/', slash + 1)) {
        const std::string part = systemPath.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return FailWith(ErrorFromErrno(errno), false);
        if (slash == std::string::npos) break;
    }
    return true;
}

std::string GetHomeFolder()
{
    std::string home = HomeUtf8();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty()) return "/";
    bool ok = false;
    std::string cp932 = Utf8ToCp932(home, &ok);
    // A name that CP932 cannot hold gives an empty string, not a path altered by the conversion.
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
