// The resource compiler behind kelm_rc: reads a resource script (UTF-8, the Win32 script
// dialect as windres reads it, preprocessed by "#define" and "#include" of headers of
// "#define" lines) into compiled resources, and writes them as the C++ source of a resource
// table (platform/res/ResourceTable.h).
//
// Files named by BITMAP, ICON and data blocks are looked for beside the script, then in the
// include folders.
//
// Kinds: STRINGTABLE, MENU, DIALOG, DIALOGEX, ACCELERATORS, BITMAP and ICON (from files),
// VERSIONINFO, TOOLBAR, and data blocks of a numeric type (DLGINIT is 240). Texts become
// CP932. A character CP932 lacks, an unknown keyword, a duplicate id or a missing file stops
// the compilation with "file:line: message".
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::rc {

struct CompiledResource {
    WORD type = 0;
    WORD id = 0;
    std::string name;      // upper case; empty for a numbered resource
    WORD language = 0;
    std::vector<BYTE> data;
};

struct CompileResult {
    bool ok = false;
    std::string error;                       // "file:line: message" when !ok
    std::vector<CompiledResource> resources; // sorted by type, id, name
    std::vector<std::string> inputs;         // every file read, the script first
};

/// Compiles the script at `path`; `#include` looks beside the including file, then in
/// `includeFolders` in order.
CompileResult CompileScript(const std::string& path, const std::vector<std::string>& includeFolders);

/// The C++ source of a resource table holding `resources`, exporting KvrResourceTable.
std::string TableSource(const std::vector<CompiledResource>& resources);

}  // namespace kelm::rc
