// Helpers for the tests of every module: temporary folders, scoped environment variables,
// running outside judges (xmllint, sox, ffprobe, mpg123, daisy202-check) and finding the
// shared test data.
// Test code only; UTF-8 paths as Linux gives them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelm::testing {

/// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    /// Path() + "/" + name.
    std::string File(const std::string& name) const;

private:
    std::string m_path;
};

/// Sets (or, with null, clears) an environment variable for one scope and puts the old
/// value back, so the other tests keep theirs.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

/// Sets TZ for one scope, and the C library's zone with it; the old zone comes back after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnvironment> m_zone;
};

struct CommandResult {
    int exitCode = -1;  // -1 when the program could not be started or was killed
    std::string output; // standard output and standard error, interleaved
};

/// Runs a shell command line and collects its output and exit status.
CommandResult RunCommand(const std::string& commandLine);
/// True when `program` is found on PATH.
bool HaveProgram(const std::string& program);
/// Quotes one argument for the shell.
std::string ShellQuote(const std::string& argument);

/// The shared folder beside the repository that holds the DAISY 2.02 grammars, sample books
/// and tools: $KELM_SHARED_DIR, else <repository>/../shared. Empty when it does not exist.
std::string SharedDir();

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

/// Writes the file's bytes to its disk and drops its pages from the page cache, as a file
/// nobody has read since the machine started. True when none of them is cached afterwards:
/// false where the file system keeps its files in memory (tmpfs) or keeps the pages anyway.
bool DropCachedPages(const std::string& path);
/// True when at least one page of the file is in the page cache (an empty file has none).
bool AnyPageCached(const std::string& path);

}  // namespace kelm::testing
