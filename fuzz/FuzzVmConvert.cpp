// The text conversion library's exports (VMConvert and its variants) over any CP932 text,
// with the store open (VMDictSet) over a small basic and user dictionary the dictionary
// builder wrote. The first byte sets the switches (digit by digit, romaji mode); the rest is
// the text. Rules: the walk through the text ends, sentence by sentence (VMConvert,
// VMConvert_N, VMConvertFj) and chunk by chunk (VMfConvert, VMtConvert, VMnConvert,
// VMTobashiYomiEx), every call taking at least one byte and no more than are left; a
// reading fits its 241 bytes, groups their 512; VMConvert_NX gives a string ending in "="
// and the key; nothing is written past an output (AddressSanitizer, outputs on the heap).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CodePage.h"
#include "platform/WinMemory.h"
#include "platform/testing/TestSupport.h"
#include "speech/textanalysis/DictBuilder.h"
#include "speech/textanalysis/quolib32.h"

namespace {

using kelm::speech::DictBuilder;
using kelm::speech::DictKind;

/// The store opened once over dictionaries the builder wrote, in a runtime folder of the run.
struct Store {
    Store()
    {
        const std::string dicts = kelm::fuzz::WorkDir() + "/dicts";
        std::filesystem::create_directories(dicts);
        std::filesystem::create_directories(kelm::fuzz::WorkDir() + "/runtime");
        setenv("XDG_RUNTIME_DIR", (kelm::fuzz::WorkDir() + "/runtime").c_str(), 1);
        const auto sjis = [](const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); };
        Write(dicts + "/VC1.DIC", DictKind::Basic,
              {{sjis("今日"), sjis("`0ｷｮ^ｰ|`0ｺﾝﾆﾁ")}, {sjis("晴れ"), sjis("`1ﾊﾚ")}, {sjis("東京"), sjis("`1ﾄｰｷｮｰ")}});
        Write(dicts + "/VC2.DIC", DictKind::User, {{sjis("猫"), sjis("`0ﾈｺ^")}});
        opened = VMDictSet(dicts.c_str(), dicts.c_str());
    }
    static void Write(const std::string& path, DictKind kind, const std::vector<std::pair<std::string, std::string>>& words)
    {
        DictBuilder builder(kind);
        for (const auto& [headword, entry] : words) (void)builder.Add(headword, entry);
        std::vector<BYTE> image;
        if (builder.Build(image)) kelm::testing::WriteFileBytes(path, std::string(image.begin(), image.end()));
    }
    int opened = 0;
};

/// Walks the text with one conversion: every call moves, never past the end.
template <class Convert>
void Walk(const std::string& text, const char* what, Convert convert)
{
    size_t at = 0;
    for (size_t calls = 0; at < text.size(); ++calls) {
        kelm::fuzz::Rule(calls <= text.size(), "the walk ends", what);
        const int taken = convert(text.c_str() + at);
        kelm::fuzz::Rule(taken > 0 && size_t(taken) <= text.size() - at, "a call takes 1 byte or more, inside",
                         std::string(what) + ": " + std::to_string(taken) + " of " + std::to_string(text.size() - at));
        at += size_t(taken);
    }
}

/// An output buffer on the heap of exactly `bytes`, its last byte left to check the zero.
struct Output {
    explicit Output(size_t bytes) : data(std::make_unique<char[]>(bytes)), size(bytes) {}
    std::unique_ptr<char[]> data;
    size_t size;
    void Check(const char* what) const
    {
        kelm::fuzz::Rule(std::memchr(data.get(), '\0', size) != nullptr, "an output ends inside its bytes", what);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Store store;
    if (size == 0) return 0;
    (void)VMSetBouYomi(data[0] & 1);
    VMSetRomajiMode((data[0] >> 1) & 3);
    const std::string text(reinterpret_cast<const char*>(data) + 1, strnlen(reinterpret_cast<const char*>(data) + 1, size - 1));

    Output out(241), groups(512), surfaces(241);
    std::vector<BYTE> table(1080);
    Walk(text, "VMConvert", [&](const char* at) {
        const int taken = VMConvert(at, out.data.get());
        out.Check("VMConvert");
        return taken;
    });
    Walk(text, "VMConvert_N", [&](const char* at) { return VMConvert_N(at, out.data.get()); });
    Walk(text, "VMConvertFj", [&](const char* at) {
        const int taken = VMConvertFj(at, out.data.get());
        out.Check("VMConvertFj");
        return taken;
    });
    Walk(text, "VMfConvert", [&](const char* at) { return VMfConvert(at, out.data.get()); });
    Walk(text, "VMtConvert", [&](const char* at) {
        const int taken = VMtConvert(at, groups.data.get(), table.data());
        groups.Check("VMtConvert");
        return taken;
    });
    Walk(text, "VMnConvert", [&](const char* at) { return VMnConvert(at, groups.data.get(), table.data()); });
    Walk(text, "VMTobashiYomiEx", [&](const char* at) {
        const int taken = VMTobashiYomiEx(at, out.data.get(), surfaces.data.get(), 0x71 | (data[0] & 0xC00));
        out.Check("VMTobashiYomiEx readings");
        surfaces.Check("VMTobashiYomiEx surfaces");
        return taken;
    });
    if (char* keyed = VMConvert_NX(text.c_str(), "key")) {
        const std::string made = keyed;
        kelm::fuzz::Rule(made.size() >= 4 && made.compare(made.size() - 4, 4, "=key") == 0,
                         "VMConvert_NX ends in \"=\" and the key", made);
        LocalFree(keyed);
    }
    return 0;
}
