/*
 * Gives tests scoped state that undoes itself (a folder, an environment variable, the time zone),
 * shell commands with captured output, whole-file reads and writes, and a look into the page
 * cache. HaveProgram is built on ShellQuote and RunCommand, and DropCachedPages trusts
 * AnyPageCached rather than the kernel's return code. The environment and the time zone belong to
 * the whole process, so scopes over the same variable must nest.
 */
#include "platform/testing/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelm::testing {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so `pattern` holds the
    // real path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelm-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests make files read-only on purpose; give the write bits back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions follows a symbolic link, which could alter a file outside the
        // folder, so links are left alone.
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::File(const std::string& name) const { return m_path + "/" + name; }

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : m_name(name)
{
    // Copied before setenv or unsetenv, which may invalidate the pointer getenv gave. An empty
    // `m_old` means the variable was not set, which differs from set to "".
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

ScopedTimeZone::ScopedTimeZone(const char* zone)
{
    // A null `zone` clears TZ, as ScopedEnvironment does with a null value.
    m_zone.emplace("TZ", zone);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    m_zone.reset();  // the old TZ first, then the C library reads it again
    tzset();
}

CommandResult RunCommand(const std::string& commandLine)
{
    CommandResult result;
    // The redirection is added to the end of the line, so in a list or pipeline it applies to the
    // last command.
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveProgram(const std::string& program)
{
    // `command -v` is a shell built-in that looks the name up without running the program.
    return RunCommand("command -v " + ShellQuote(program) + " >/dev/null").exitCode == 0;
}

std::string ShellQuote(const std::string& argument)
{
    // Inside single quotes the shell treats each character literally except the quote itself,
    // which is written by closing, escaping and reopening: it's becomes 'it'\''s'. An empty
    // argument becomes '' and stays an argument.
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string SharedDir()
{
    const char* fromEnvironment = std::getenv("KELM_SHARED_DIR");
    std::string dir = (fromEnvironment && *fromEnvironment) ? fromEnvironment : std::string(KELM_SOURCE_DIR) + "/../shared";
    std::error_code ignored;
    return std::filesystem::is_directory(dir, ignored) ? dir : std::string();
}

std::string ReadFileBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool DropCachedPages(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    // fsync comes first because POSIX_FADV_DONTNEED leaves dirty pages in the cache. The advice
    // may also be ignored, hence the check below.
    const bool dropped = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped && !AnyPageCached(path);
}

bool AnyPageCached(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct stat status;
    // mmap refuses a length of 0, so an empty file is answered here.
    if (::fstat(fd, &status) != 0 || status.st_size == 0) {
        ::close(fd);
        return false;
    }
    const size_t bytes = static_cast<size_t>(status.st_size);
    // Mapping alone reads no page in, so the question does not change its answer. The mapping also
    // outlives the descriptor.
    void* mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + path);
    const long page = ::sysconf(_SC_PAGESIZE);
    // One byte per page, rounded up: with 4096-byte pages, 4097 bytes need 2 entries.
    std::vector<unsigned char> resident((bytes + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
    const bool known = ::mincore(mapped, bytes, resident.data()) == 0;
    ::munmap(mapped, bytes);
    if (!known) throw std::runtime_error("cannot tell the cached pages of " + path);
    for (const unsigned char flags : resident)
        if (flags & 1) return true;
    return false;
}

}  // namespace kelm::testing
