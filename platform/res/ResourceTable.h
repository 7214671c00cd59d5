// The table of compiled resources a program or a plug-in carries: the resource compiler
// (kelm_rc) writes it as C++ source that kelm_resources() links into the target, and the
// loader finds it by the exported name KvrResourceTable. The data layouts per type are in
// platform/res/ResourceFormats.h.
//
// The table is constant data of the module that holds it; it lives as long as the module is
// loaded. Entries are sorted by type, then by numeric id, then by name.
#pragma once

#include "platform/WinTypes.h"

extern "C" {

/// One resource: its type (an RT_* number), its name (a number, or an upper-case name with
/// id 0), its language and its bytes.
struct KvrResource {
    WORD type;
    WORD id;
    const char* name;
    WORD language;
    DWORD size;
    const BYTE* data;
};

/// The table: kKvrResourceMagic, the number of entries and the entries.
struct KvrResources {
    DWORD magic;
    DWORD count;
    const KvrResource* entries;
};

/// The entry point of a module with resources.
typedef const KvrResources* (*KvrResourceTableProc)();

}  // extern "C"

/// "KVR1" read as a little-endian 32-bit number.
constexpr DWORD kKvrResourceMagic = 0x3152564Bu;
/// The exported name of the table's entry point.
constexpr const char kKvrResourceTableName[] = "KvrResourceTable";
