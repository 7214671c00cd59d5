// Language ids: the 16-bit LANGID by which resource plug-ins and voices name their
// language, and the user's language taken from the Linux locale.
#pragma once

#include <string_view>

#include "platform/WinTypes.h"

/// A language: primary language in bits 0-9, sublanguage (region) in bits 10-15.
typedef WORD LANGID;

#define MAKELANGID(primary, sub) (static_cast<LANGID>((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary)))
#define PRIMARYLANGID(langId) (static_cast<WORD>(static_cast<WORD>(langId) & 0x3FF))
#define SUBLANGID(langId) (static_cast<WORD>(static_cast<WORD>(langId) >> 10))

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define LANG_JAPANESE 0x11
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01

/// The user's language from the first of LC_ALL, LC_MESSAGES and LANG that is set and not
/// empty ("ja_JP.UTF-8" gives 0x0411). "C", "POSIX", none, or a language the table does not
/// know gives English (United States), 0x0409, as the system never answers 0.
LANGID GetUserDefaultLangID() noexcept;

namespace kelm::platform {

/// The LANGID of a language tag: "en_US", "en-gb", "ja", "ja_JP.UTF-8" ("_" or "-", any
/// case; a code set after "." and a modifier after "@" are ignored). A region the table does
/// not know for a known language gives that language with SUBLANG_DEFAULT ("en_XX" 0x0409);
/// an unknown language gives 0.
LANGID LangIdFromTag(std::string_view tag) noexcept;

}  // namespace kelm::platform
