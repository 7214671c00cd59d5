// The terminal key decoder over any bytes. Rules: chunking does not change keys (the bytes
// fed whole, then one escape delay, give the same keys as the same bytes fed in the pieces
// the input's own bytes choose, then the delay); nothing waits after the delay; a key that
// types text types CP932 of at most one character.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/ui/terminal/TerminalKeys.h"

namespace {

using kelm::ui::terminal::KeyDecoder;
using kelm::ui::terminal::TerminalKey;

std::string Show(const std::vector<TerminalKey>& keys)
{
    std::string text;
    for (const TerminalKey& key : keys)
        text += std::to_string(key.virtualKey) + "/" + std::to_string(key.modifiers) + "/" + key.text + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    KeyDecoder whole;
    std::vector<TerminalKey> once = whole.Feed(bytes);
    for (const TerminalKey& key : whole.Flush()) once.push_back(key);
    kelm::fuzz::Rule(!whole.Pending(), "nothing waits after the escape delay");

    // Pieces of 1 to 8 bytes, each length taken from the byte where the piece starts.
    KeyDecoder pieces;
    std::vector<TerminalKey> chunked;
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(1 + data[at] % 8, size - at);
        for (const TerminalKey& key : pieces.Feed(bytes.substr(at, length))) chunked.push_back(key);
        at += length;
    }
    for (const TerminalKey& key : pieces.Flush()) chunked.push_back(key);
    kelm::fuzz::Rule(chunked == once, "chunking does not change keys", "whole:\n" + Show(once) + "in pieces:\n" + Show(chunked));
    for (const TerminalKey& key : once)
        kelm::fuzz::Rule(key.text.size() <= 2, "a key types at most one character", Show({key}));
    return 0;
}
