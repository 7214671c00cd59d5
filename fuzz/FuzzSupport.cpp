/*
 * Turns fuzz input into files on disk and back into named parts, and ends the process when a rule
 * fails. The first WriteInput calls WorkDir, which sweeps folders left by dead processes, makes
 * this process's own and registers its removal at exit. Later calls reuse that folder, so a file
 * written under the same name replaces the previous one.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

namespace fs = std::filesystem;

namespace kelm::fuzz {

namespace {

constexpr char kWorkPrefix[] = "kelm-fuzz-";

/// The folder of this process, removed when it exits (a run's end, or the replay's).
std::string& WorkFolder()
{
    static std::string folder;
    return folder;
}

void RemoveWorkFolder()
{
    std::error_code ignored;
    if (!WorkFolder().empty()) fs::remove_all(WorkFolder(), ignored);
}

/// The folders of harness processes that ended without removing theirs (a crash ends a run
/// at once): the process id each name begins with no longer lives.
void RemoveFoldersOfEndedRuns(const fs::path& temp)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kWorkPrefix, 0) != 0) continue;
        // For "kelm-fuzz-123-456" the prefix is 10 characters and the next dash is at 13, so 3
        // characters, "123", are taken.
        const std::string pid = name.substr(sizeof kWorkPrefix - 1, name.find('-', sizeof kWorkPrefix - 1) - (sizeof kWorkPrefix - 1));
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process id in use again by any process keeps the old folder; the random suffix in
        // WorkDir keeps new names apart from it.
        if (fs::exists("/proc/" + pid, error)) continue;
        fs::remove_all(entry.path(), error);
    }
}

}  // namespace

const std::string& WorkDir()
{
    static const std::string& dir = []() -> const std::string& {
        std::random_device random;
        const fs::path temp = fs::temp_directory_path();
        RemoveFoldersOfEndedRuns(temp);
        const fs::path path = temp / (kWorkPrefix + std::to_string(getpid()) + "-" + std::to_string(random()));
        fs::create_directories(path);
        WorkFolder() = path.string();
        // Registered after WorkFolder() has built its static string, so the handler runs before
        // that string is destroyed.
        std::atexit(RemoveWorkFolder);
        return WorkFolder();
    }();
    return dir;
}

std::string WriteInput(const std::string& name, const void* data, size_t size)
{
    const fs::path path = fs::path(WorkDir()) / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path.string();
}

void RuleBroken(const char* rule, const std::string& detail)
{
    std::fprintf(stderr, "\n== fuzz rule broken: %s\n%s\n", rule, detail.c_str());
    std::fflush(stderr);
    // abort skips the atexit handlers, so the folder stays until a later run sweeps it.
    std::abort();
}

NamedFiles SplitFiles(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string mark = kFileMark;
    NamedFiles files;
    size_t from = 0;
    // Equality is allowed so that text ending in a mark still gives a last entry, with empty name
    // and content; empty input gives one such entry.
    while (from <= text.size()) {
        size_t end = text.find(mark, from);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(from, end - from);
        const size_t newline = part.find('\n');
        if (newline == std::string::npos)
            files.emplace_back(part, "");
        else
            files.emplace_back(part.substr(0, newline), part.substr(newline + 1));
        if (end == text.size()) break;
        from = end + mark.size();
    }
    return files;
}

std::string PackFiles(const NamedFiles& files)
{
    std::string packed;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) packed += kFileMark;
        // SplitFiles restores this only if names hold no newline and no mark arises inside, even
        // from the name's newline followed by the content.
        packed += files[i].first + "\n" + files[i].second;
    }
    return packed;
}

std::string SafeName(const std::string& name)
{
    if (name.empty() || name.size() > 40 || name == "." || name == "..") return {};
    for (const char c : name) {
        // Explicit ranges keep the test independent of locale and reject path separators and
        // non-ASCII bytes.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return {};
    }
    return name;
}

}  // namespace kelm::fuzz
