// Resource scripts and compiled resources over any bytes. The first byte chooses: 0-15 a
// compiled resource of one type (dialog, menu, accelerators, string block, dialog init data,
// toolbar, bitmap, icon group, version) read from the rest; 16 and up the rest as a
// resource script, compiled, and each resource it gives read back. Rules: read-write is a
// fixed point (what a reader takes in, written again and read again, writes the same
// bytes); what the compiler writes its reader takes; no reader reads outside its bytes
// (AddressSanitizer); a script's #include of itself ends.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/res/ResourceFormats.h"
#include "platform/res/rc/ResourceCompiler.h"

namespace {

using namespace kelm::res;
using Bytes = std::vector<BYTE>;

/// Writes what was read, reads that and writes it again: the two writes must agree.
template <class Read, class Write>
void FixedPoint(std::span<const BYTE> bytes, Read read, Write write, const char* what)
{
    const auto first = read(bytes);
    if (!first) return;
    const Bytes written = write(*first);
    const auto second = read(std::span<const BYTE>(written));
    kelm::fuzz::Rule(second.has_value(), "what a writer wrote its reader takes", what);
    kelm::fuzz::Rule(write(*second) == written, "read-write is a fixed point", what);
}

/// A resource of `type` read, and written again where it has a writer.
void ReadResource(WORD type, std::span<const BYTE> bytes, bool fromCompiler)
{
    FormatError error;
    bool read = true;
    switch (type) {
    case KELM_RT_DIALOG:
        FixedPoint(bytes, [](auto b) { return ReadDialog(b); }, [](const auto& d) { return WriteDialog(d); }, "dialog");
        read = ReadDialog(bytes, &error).has_value();
        break;
    case KELM_RT_MENU:
        FixedPoint(bytes, [](auto b) { return ReadMenu(b); }, [](const auto& m) { return WriteMenu(m); }, "menu");
        read = ReadMenu(bytes, &error).has_value();
        break;
    case KELM_RT_ACCELERATOR:
        FixedPoint(bytes, [](auto b) { return ReadAccelerators(b); }, [](const auto& a) { return WriteAccelerators(a); },
                   "accelerators");
        read = ReadAccelerators(bytes, &error).has_value();
        break;
    case KELM_RT_STRING:
        for (unsigned index = 0; index < 16; ++index) read = ReadStringOfBlock(bytes, index, &error).has_value() && read;
        break;
    case KELM_RT_DLGINIT:
        read = ReadDlgInit(bytes, &error).has_value();
        break;
    case KELM_RT_TOOLBAR:
        FixedPoint(bytes, [](auto b) { return ReadToolbar(b); }, [](const auto& t) { return WriteToolbar(t); }, "toolbar");
        read = ReadToolbar(bytes, &error).has_value();
        break;
    case KELM_RT_BITMAP:
        read = ReadBitmap(bytes, &error).has_value();
        break;
    case KELM_RT_GROUP_ICON:
        FixedPoint(bytes, [](auto b) { return ReadIconGroup(b); }, [](const auto& g) { return WriteIconGroup(g); },
                   "icon group");
        read = ReadIconGroup(bytes, &error).has_value();
        break;
    case KELM_RT_VERSION:
        FixedPoint(bytes, [](auto b) { return ReadVersion(b); }, [](const auto& v) { return WriteVersion(v); }, "version");
        read = ReadVersion(bytes, &error).has_value();
        (void)FindVersionValue(bytes, "\\");
        (void)FindVersionValue(bytes, "\\StringFileInfo\\040904b0\\FileVersion");
        break;
    default:
        return;
    }
    if (fromCompiler)
        kelm::fuzz::Rule(read, "what the compiler writes its reader takes", std::to_string(type) + ": " + error.message);
}

constexpr WORD kTypes[] = {KELM_RT_DIALOG,  KELM_RT_MENU,   KELM_RT_ACCELERATOR, KELM_RT_STRING,  KELM_RT_DLGINIT,
                           KELM_RT_TOOLBAR, KELM_RT_BITMAP, KELM_RT_GROUP_ICON,  KELM_RT_VERSION};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::span<const BYTE> rest(data + 1, size - 1);
    if (data[0] < 16) {
        ReadResource(kTypes[data[0] % std::size(kTypes)], rest, false);
        return 0;
    }
    const std::string script = kelm::fuzz::WriteInput("script.rc", rest.data(), rest.size());
    const kelm::rc::CompileResult compiled = kelm::rc::CompileScript(script, {});
    if (!compiled.ok) return 0;
    for (const kelm::rc::CompiledResource& resource : compiled.resources)
        ReadResource(resource.type, std::span<const BYTE>(resource.data), true);
    return 0;
}
