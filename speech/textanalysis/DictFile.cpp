// Dictionary files on disk: the user header check and the empty user dictionary.
#include "speech/textanalysis/DictFile.h"

#include <vector>

#include "platform/WinFile.h"
#include "speech/textanalysis/DictBuilder.h"
#include "speech/textanalysis/DictFormat.h"

namespace kelm::speech {

// Judges a user dictionary by its path kind and header alone, and writes a new empty one. The
// index and blocks are not looked at, so Sound says nothing about them.
UserDictFileState CheckUserDictFile(LPCSTR path) noexcept
{
    switch (platform::GetPathKind(path)) {
    case platform::PathKind::Missing: return UserDictFileState::Missing;
    case platform::PathKind::File: break;
    default: return UserDictFileState::Unopenable;
    }
    const platform::FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The file can vanish between the path check and this open, so "not found" still counts as
    // Missing.
    if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND ? UserDictFileState::Missing : UserDictFileState::Unopenable;
    BYTE header[kUserHeaderBytes];
    DWORD read = 0;
    if (!ReadFile(file.Get(), header, sizeof header, &read, nullptr)) return UserDictFileState::Unopenable;
    // ReadFile succeeds at the end of a short file, so only the byte count shows it.
    if (read != sizeof header) return UserDictFileState::Broken;
    const std::string_view tag(reinterpret_cast<const char*>(header) + kUserTagAt, kUserTag.size());
    return tag == kUserTag && header[kUserTagAt + kUserTag.size()] == 0 ? UserDictFileState::Sound : UserDictFileState::Broken;
}

int IsUserDictFile(LPCSTR path) noexcept { return CheckUserDictFile(path) == UserDictFileState::Sound ? 1 : 0; }

bool CreateEmptyUserDict(LPCSTR path) noexcept
{
    try {
        // Built before the file is opened: CREATE_ALWAYS empties an existing file, so running out
        // of memory here leaves the old one untouched.
        const std::vector<BYTE> image = EmptyUserDictImage();
        const platform::FileHandle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        DWORD written = 0;
        // A write that succeeds but falls short also counts as failure.
        return WriteFile(file.Get(), image.data(), static_cast<DWORD>(image.size()), &written, nullptr) && written == image.size();
    } catch (...) {  // no memory for 3 KB: nothing was created
        return false;
    }
}

}  // namespace kelm::speech
