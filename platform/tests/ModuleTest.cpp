// Loadable modules over the test libraries built from one source (tests/fixtures): which
// names each offers, load counting and refused handles, bad files, one platform shared by
// host and plug-in, and a plug-in finding its own path.
#include "platform/Module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/testing/TestSupport.h"

using kelm::platform::Utf8ToCp932;
using kelm::testing::TempDir;

namespace {

const std::string kFixtures = KELM_MODULE_FIXTURES;

std::string Fixture(const std::string& name) { return kFixtures + "/" + name; }

/// Copies a fixture into `folder` (UTF-8) under `name`; returns the copy's CP932 path.
std::string CopyFixture(const std::string& fixture, const std::string& folder, const std::string& name)
{
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(Fixture(fixture), folder + "/" + name);
    return Utf8ToCp932(folder + "/" + name);
}

/// Frees a module at the end of a test however it ends.
struct Loaded {
    HMODULE module;
    explicit Loaded(HMODULE loaded) : module(loaded) {}
    ~Loaded()
    {
        if (module) FreeLibrary(module);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
};

const char* const kFixtureNames[] = {"FixtureAnswer", "FixtureTrace", "FixtureSignal", "FixtureOwnPath",
                                     "FixtureViaDependency", "FixtureFromDependency"};

TEST(ModuleTest, GetProcAddressFindsExactlyTheNamesEachLibraryDefines)
{
    struct Case {
        const char* file;
        std::vector<std::string> own;
    };
    const Case cases[] = {
        {"FixtureAll.qvx", {"FixtureAnswer", "FixtureTrace", "FixtureSignal", "FixtureOwnPath"}},
        {"FixtureOne.kvr", {"FixtureAnswer"}},
        {"FixtureNone.kvr", {}},
        // Its dependency exports FixtureFromDependency, which dlsym would find through it.
        {"FixtureDependent.qvx", {"FixtureViaDependency"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded library(LoadLibraryA(Fixture(c.file).c_str()));
        ASSERT_NE(library.module, nullptr) << GetLastError();
        for (const char* name : kFixtureNames) {
            SCOPED_TRACE(name);
            const bool own = std::find(c.own.begin(), c.own.end(), name) != c.own.end();
            SetLastError(0);
            const FARPROC entry = GetProcAddress(library.module, name);
            EXPECT_EQ(entry != nullptr, own);
            if (!own) {
                EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
            }
        }
        // Names of the platform the library links are its dependency's, not its own.
        EXPECT_EQ(GetProcAddress(library.module, "OutputDebugStringA"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        // An ordinal (a "name" below 0x10000) is never found.
        EXPECT_EQ(GetProcAddress(library.module, reinterpret_cast<LPCSTR>(1)), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }

    Loaded dependent(LoadLibraryA(Fixture("FixtureDependent.qvx").c_str()));
    const auto via = reinterpret_cast<int (*)()>(GetProcAddress(dependent.module, "FixtureViaDependency"));
    ASSERT_NE(via, nullptr);
    EXPECT_EQ(via(), 8);  // the dependency was loaded and bound with it
}

TEST(ModuleTest, LoadsAreCountedAndAFreedOrForgedModuleIsRefused)
{
    const std::string path = Fixture("FixtureOne.kvr");
    const HMODULE first = LoadLibraryA(path.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(AfxLoadLibrary(path.c_str()), first);  // the same file: the same module, counted

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(first, "FixtureAnswer"), nullptr) << "one load is still counted";
    EXPECT_TRUE(AfxFreeLibrary(first));
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the last free unloads it";

    EXPECT_EQ(GetProcAddress(first, "FixtureAnswer"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    char buffer[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(first, buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    Loaded again(LoadLibraryA(path.c_str()));
    ASSERT_NE(again.module, nullptr);
    EXPECT_NE(again.module, first) << "module numbers are never reused";

    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (const HMODULE forged : {HMODULE{nullptr}, reinterpret_cast<HMODULE>(0x7777), static_cast<HMODULE>(event)}) {
        EXPECT_FALSE(FreeLibrary(forged));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GetProcAddress(forged, "FixtureAnswer"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CloseHandle(event);
}

TEST(ModuleTest, BadPathsAndFilesAreRefusedWithTheirCodesAndTraced)
{
    TempDir dir;
    kelm::testing::WriteFileBytes(dir.File("text.qvx"), "not a library\n");
    ASSERT_EQ(::mkfifo(dir.File("pipe.qvx").c_str(), 0600), 0);
    // A plug-in whose own library (beside it in the build, found through $ORIGIN) is missing.
    CopyFixture("FixtureDependent.qvx", dir.Path(), "alone.qvx");

    struct Case {
        std::string path;
        DWORD error;
        const char* traced;  // a piece of the traced line, or null
    };
    const Case cases[] = {
        {"", ERROR_INVALID_PARAMETER, nullptr},
        {dir.File("missing.qvx"), ERROR_MOD_NOT_FOUND, "no such file"},
        {dir.File("text.qvx"), ERROR_BAD_EXE_FORMAT, "text.qvx"},
        {dir.File("pipe.qvx"), ERROR_BAD_EXE_FORMAT, "not a file"},  // not opened: it would block
        {dir.Path(), ERROR_BAD_EXE_FORMAT, "not a file"},
        {dir.File("alone.qvx"), ERROR_MOD_NOT_FOUND, "libFixtureDependency.so"},
        {Fixture("FixtureUnresolved.qvx"), ERROR_PROC_NOT_FOUND, "FixtureDefinedNowhere"},
        // A program (position-independent, so an ELF "shared object") is no library.
        {std::filesystem::read_symlink("/proc/self/exe").string(), ERROR_BAD_EXE_FORMAT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        kelm::platform::TraceCapture trace;
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(Utf8ToCp932(c.path).c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        if (c.traced) {
            EXPECT_TRUE(trace.Contains(c.traced)) << (trace.Lines().empty() ? "" : trace.Lines()[0]);
        }
    }
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // With its library beside it, the same plug-in loads.
    std::filesystem::copy_file(Fixture("libFixtureDependency.so"), dir.File("libFixtureDependency.so"));
    Loaded loaded(LoadLibraryA(Utf8ToCp932(dir.File("alone.qvx")).c_str()));
    EXPECT_NE(loaded.module, nullptr) << GetLastError();
}

TEST(ModuleTest, HostAndPluginShareOneTraceSinkAndOneHandleTable)
{
    Loaded library(LoadLibraryA(Fixture("FixtureAll.qvx").c_str()));
    ASSERT_NE(library.module, nullptr);
    const auto trace = reinterpret_cast<void (*)(const char*)>(GetProcAddress(library.module, "FixtureTrace"));
    const auto signal = reinterpret_cast<BOOL (*)(HANDLE)>(GetProcAddress(library.module, "FixtureSignal"));
    ASSERT_NE(trace, nullptr);
    ASSERT_NE(signal, nullptr);

    kelm::platform::TraceCapture capture;
    trace("from the plug-in");
    EXPECT_TRUE(capture.Contains("from the plug-in"));

    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(signal(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
    EXPECT_FALSE(signal(event)) << "a handle the host closed is closed for the plug-in too";
}

TEST(ModuleTest, PluginFindsItsOwnPathAndAShortBufferCutsAtACharacterBoundary)
{
    TempDir dir;
    const std::string path = CopyFixture("FixtureAll.qvx", dir.File("表示"), "Own.qvx");
    Loaded library(LoadLibraryA(path.c_str()));
    ASSERT_NE(library.module, nullptr) << GetLastError();
    const auto ownPath = reinterpret_cast<DWORD (*)(char*, DWORD)>(GetProcAddress(library.module, "FixtureOwnPath"));
    ASSERT_NE(ownPath, nullptr);

    char buffer[MAX_PATH * 2];
    ASSERT_EQ(ownPath(buffer, sizeof buffer), path.size());
    EXPECT_EQ(std::string(buffer), path);
    EXPECT_EQ(GetModuleFileNameA(library.module, buffer, sizeof buffer), path.size());

    // Room for everything up to the lead byte of 表 (95 5C) but not its trail byte.
    const size_t lead = path.find("\x95\x5c");
    ASSERT_NE(lead, std::string::npos);
    const DWORD size = static_cast<DWORD>(lead + 2);  // lead + 1 bytes of text and the NUL
    SetLastError(0);
    EXPECT_EQ(ownPath(buffer, size), size);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(buffer), path.substr(0, lead)) << "the lead byte goes with its trail byte";

    // The plug-in's handle from an address of its code; an address of no module is refused.
    HMODULE found = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCSTR>(ownPath), &found));
    EXPECT_EQ(found, library.module);
    EXPECT_TRUE(FreeLibrary(found)) << "without UNCHANGED_REFCOUNT the module was counted up";
    EXPECT_NE(GetProcAddress(library.module, "FixtureOwnPath"), nullptr);
    int local = 0;
    EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&local), &found));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(GetModuleHandleExA(0x80, nullptr, &found));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Its folder from an address of its code, in CP932 (表 and its 0x5C trail byte whole).
    EXPECT_EQ(kelm::platform::FolderOfCodeAt(reinterpret_cast<const void*>(ownPath)),
              std::string(kelm::platform::FolderOfPath(path)));
    EXPECT_EQ(kelm::platform::FolderOfCodeAt(&local), "");
    EXPECT_EQ(kelm::platform::FolderOfCodeAt(nullptr), "");

    // By name, in any ASCII case.
    EXPECT_EQ(GetModuleHandleA("own.QVX"), library.module);
    EXPECT_EQ(GetModuleHandleA("Other.qvx"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleTest, TheProgramIsAModuleAndItsFolderIsWhereBareNamesAreLookedFor)
{
    const HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    HMODULE found = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(&Fixture), &found));
    EXPECT_EQ(found, program);
    EXPECT_TRUE(FreeLibrary(program)) << "the program is never unloaded";

    const std::string real = std::filesystem::read_symlink("/proc/self/exe").string();
    char buffer[MAX_PATH * 2];
    ASSERT_EQ(GetModuleFileNameA(program, buffer, sizeof buffer), real.size());
    EXPECT_EQ(std::string(buffer), real);

    TempDir dir;
    const std::string folder = dir.File("プログラム");
    CopyFixture("FixtureOne.kvr", folder, "Bare.kvr");
    // Bare names never reach the library search path.
    EXPECT_EQ(LoadLibraryA("Bare.kvr"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("libc.so.6"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    {
        kelm::platform::ScopedProgramPath moved(Utf8ToCp932(folder));
        const std::string expected = Utf8ToCp932(folder + "/" + std::filesystem::path(real).filename().string());
        EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), expected.size());
        EXPECT_EQ(std::string(buffer), expected);
        Loaded bare(LoadLibraryA("Bare.kvr"));
        EXPECT_NE(bare.module, nullptr) << GetLastError();
    }
    ASSERT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), real.size());
}

TEST(ModuleTest, ABareWindowsNameFindsTheModuleBesideTheLoadingLibraryThenInTheProgramsFolder)
{
    TempDir dir;
    const std::string plugins = dir.File("plugins");
    const std::string program = dir.File("program");
    const std::string loaderPath = CopyFixture("FixtureLoader.qvx", plugins, "Loader.qvx");
    const std::string neighbour = CopyFixture("FixtureOne.kvr", plugins, "neighbour.so");
    const std::string besidePlugin = CopyFixture("FixtureOne.kvr", plugins, "both.so");
    CopyFixture("FixtureNone.kvr", program, "both.so");
    const std::string programs = CopyFixture("FixtureOne.kvr", program, "programs.so");
    kelm::platform::ScopedProgramPath moved(Utf8ToCp932(program));

    Loaded loader(LoadLibraryA(loaderPath.c_str()));
    ASSERT_NE(loader.module, nullptr) << GetLastError();
    const auto load = reinterpret_cast<HMODULE (*)(const char*)>(GetProcAddress(loader.module, "FixtureLoad"));
    ASSERT_NE(load, nullptr);

    struct Case {
        const char* name;
        bool fromPlugin;
        std::string expected;  // the CP932 path loaded; empty: none
    };
    const Case cases[] = {
        {"neighbour", true, neighbour},          // Windows would add ".dll"
        {"neighbour.dll", true, neighbour},
        {"neighbour.DLL", true, neighbour},
        {"neighbour.so", true, neighbour},       // a Linux name as it stands
        {"both", true, besidePlugin},             // the plug-in's folder comes first
        {"programs.dll", true, programs},         // then the program's
        {"neighbour.kvr", true, ""},              // other extensions are not mapped
        {"neighbour", false, ""},                 // the program looks in its own folder only
        {"programs", false, programs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fromPlugin ? " from the plug-in" : " from the program"));
        SetLastError(0);
        Loaded found(c.fromPlugin ? load(c.name) : LoadLibraryA(c.name));
        if (c.expected.empty()) {
            EXPECT_EQ(found.module, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
            continue;
        }
        ASSERT_NE(found.module, nullptr) << GetLastError();
        char path[MAX_PATH * 2];
        ASSERT_GT(GetModuleFileNameA(found.module, path, sizeof path), 0u);
        EXPECT_EQ(std::string(path), c.expected);
    }
}

}  // namespace
