// Where the per-user settings files of the system live on Linux, in place of the registry
// key and the program folder Windows would use.
#pragma once

#include <string>

namespace kelm::platform {

/// The settings folder as a CP932 path with a final "/": "$XDG_CONFIG_HOME/kelmrec/" when
/// that variable holds an absolute path, else "$HOME/.config/kelmrec/" (the password
/// database's home when HOME is unset). Not created here: readers find it missing.
std::string GetSettingsFolder();

/// Makes CP932 `folder` and the folders above it that are missing, each made here private
/// (0700); true when it exists afterwards, else false with the last error set.
bool MakeFolderTree(const std::string& folder);

/// The user's home folder as a CP932 path without a final "/" ("/" for the root): $HOME
/// when set, else the password database's. Empty when CP932 cannot hold it.
std::string GetHomeFolder();

}  // namespace kelm::platform
