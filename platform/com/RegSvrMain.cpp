// kelm-regsvr [-u] MODULE: registers an in-process COM server (its DllRegisterServer) or,
// with -u, removes its registration (DllUnregisterServer), in the machine root of the
// user's registry. Exit status 0 when the server answered S_OK, 1 otherwise, with the
// reason on standard error.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/com/Com.h"

namespace {

int Fail(const char* module, const char* reason)
{
    std::fprintf(stderr, "kelm-regsvr: %s: %s\n", module, reason);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "-u") == 0) {
        unregister = true;
        ++at;
    }
    if (at + 1 != argc) {
        std::fprintf(stderr, "usage: kelm-regsvr [-u] MODULE\n");
        return 2;
    }
    const char* named = argv[at];
    // The server registers the path it was loaded by, so it is loaded by its full path.
    char full[PATH_MAX];
    if (!realpath(named, full)) return Fail(named, "no such file");
    bool converted = false;
    const std::string cp932 = kelm::platform::Utf8ToCp932(full, &converted);
    if (!converted) return Fail(named, "the path has no CP932 form");

    HMODULE module = LoadLibraryA(cp932.c_str());
    if (!module) {
        const DWORD error = GetLastError();
        return Fail(named, error == ERROR_BAD_EXE_FORMAT ? "not a library of this machine"
                           : error == ERROR_MOD_NOT_FOUND ? "a library it needs is missing"
                                                          : "it cannot be loaded");
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const auto call = reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(module, entry));
    if (!call) {
        FreeLibrary(module);
        return Fail(named, unregister ? "no COM server: it has no DllUnregisterServer"
                                      : "no COM server: it has no DllRegisterServer");
    }
    const HRESULT hr = call();
    FreeLibrary(module);
    if (hr != S_OK) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "%s failed (0x%08X)", entry, static_cast<unsigned>(hr));
        return Fail(named, reason);
    }
    return 0;
}
