// quodict: builds, dumps, looks up and checks dictionary files on the host.
//   quodict build --basic|--user [--compress] IN.tsv OUT
//   quodict dump [--basic|--user] DICT          (headword TAB entry lines, UTF-8)
//   quodict lookup [--basic|--user] DICT WORD   (block number TAB entry)
//   quodict check [--basic|--user] DICT         (one line per fault; exit 1 when any)
//   quodict totext DICT OUT.txt                 (a user dictionary as text)
//   quodict fromtext IN.txt OUT.DIC             (a user dictionary from text)
// TSV text is UTF-8 and must be encodable in CP932; a dictionary's kind is taken from its
// header ("UserDict" tag: user) unless given.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "speech/textanalysis/DictBuilder.h"
#include "speech/textanalysis/DictImage.h"
#include "speech/textanalysis/DictText.h"

namespace {

using kelm::speech::DictKind;

// Exit status 2 sets a wrong command line apart from the 1 that the commands return for a failure.
int Usage()
{
    std::cerr << "usage: quodict build --basic|--user [--compress] IN.tsv OUT\n"
                 "       quodict dump|check [--basic|--user] DICT\n"
                 "       quodict lookup [--basic|--user] DICT WORD\n"
                 "       quodict totext DICT OUT.txt\n"
                 "       quodict fromtext IN.txt OUT.DIC\n";
    return 2;
}

// An empty optional means the file could not be opened. An empty file gives an empty vector
// instead, which KindFromHeader then takes as a basic dictionary.
std::optional<std::vector<BYTE>> ReadAll(const std::string& path)
{
    // Binary mode keeps every byte as stored; text mode on Windows would turn CR LF into LF and
    // stop at a 0x1A byte.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes to a neighbouring ".tmp" file and renames it over the target, so a write that fails part
// way leaves an earlier file at `path` as it was.
bool WriteAll(const std::string& path, const std::vector<BYTE>& bytes)
{
    const std::string work = path + ".tmp";
    {
        // The inner block closes the stream before the rename, because Windows does not normally
        // let a file still open for writing be renamed.
        std::ofstream out(work, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(work, path, error);
    return !error;
}

std::string Utf8(std::string_view cp932) { return kelm::platform::Cp932ToUtf8(cp932); }

DictKind KindFromHeader(const std::vector<BYTE>& bytes)
{
    const std::string_view tag = kelm::speech::kUserTag;
    const size_t at = kelm::speech::kUserTagAt;
    // The size test comes first so that the view cannot reach past a short file; a file that ends
    // before the tag's last byte counts as basic.
    if (bytes.size() >= at + tag.size() && std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, tag.size()) == tag)
        return DictKind::User;
    return DictKind::Basic;
}

// Feeds the builder line by line and writes only after every line and the final Build have
// succeeded, so a bad line leaves the output file untouched.
int Build(DictKind kind, bool compress, const std::string& input, const std::string& output)
{
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "quodict: cannot read " << input << "\n";
        return 1;
    }
    kelm::speech::DictBuilder builder(kind, compress);
    std::string text;
    // The count goes up in the loop header, so skipped blank lines are counted too and the
    // messages give the line's real position in the file.
    for (int lineNumber = 1; std::getline(in, text); ++lineNumber) {
        // The stream is binary, so a CR LF file leaves its CR here; kept, it would become the last
        // byte of the entry.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) continue;
        // Only the first tab divides the line: in "a TAB b TAB c" the headword is "a" and the
        // entry is "b TAB c".
        const size_t tab = text.find('\t');
        if (tab == std::string::npos) {
            std::cerr << input << ":" << lineNumber << ": no tab between headword and entry\n";
            return 1;
        }
        bool headwordOk = false;
        bool entryOk = false;
        const std::string headword = kelm::platform::Utf8ToCp932(std::string_view(text).substr(0, tab), &headwordOk);
        const std::string entry = kelm::platform::Utf8ToCp932(std::string_view(text).substr(tab + 1), &entryOk);
        if (!headwordOk || !entryOk) {
            std::cerr << input << ":" << lineNumber << ": characters code page 932 lacks\n";
            return 1;
        }
        if (!builder.Add(headword, entry)) {
            // The builder's messages are CP932 like its input, so they are converted for the UTF-8
            // output.
            std::cerr << input << ":" << lineNumber << ": " << Utf8(builder.Error()) << "\n";
            return 1;
        }
    }
    std::vector<BYTE> image;
    if (!builder.Build(image)) {
        std::cerr << "quodict: " << Utf8(builder.Error()) << "\n";
        return 1;
    }
    if (!WriteAll(output, image)) {
        std::cerr << "quodict: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}

int Dump(kelm::speech::DictImage& image)
{
    for (DWORD block = 0; block < image.KeyCount(); ++block) {
        const auto lines = image.BlockLines(block);
        if (!lines) continue;
        // Each line's `end` is the offset at which the next one is read, and the loop stops at the
        // first result that is not a line.
        for (auto line = kelm::speech::ReadDictLine(*lines, 0); line.IsLine(); line = kelm::speech::ReadDictLine(*lines, line.end))
            std::cout << Utf8(line.Headword(*lines)) << '\t' << Utf8(line.Entry(*lines)) << '\n';
    }
    // The flush brings out a write error that buffering has hidden so far, such as a full disk,
    // and turns it into exit status 1.
    return std::cout.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string command = args[0];
    // Stays empty when neither kind option is given: build then refuses to run, while dump, check
    // and lookup fall back on the header.
    std::optional<DictKind> kind;
    bool compress = false;
    std::vector<std::string> operands;
    // Options may stand anywhere after the command, and the last kind option wins. Anything not
    // recognised, a mistyped option included, counts as an operand and so goes into the operand
    // counts tested below.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--basic") kind = DictKind::Basic;
        else if (args[i] == "--user") kind = DictKind::User;
        else if (args[i] == "--compress") compress = true;
        else operands.push_back(args[i]);
    }
    if (command == "build") {
        if (!kind || operands.size() != 2) return Usage();
        return Build(*kind, compress, operands[0], operands[1]);
    }
    if (command == "totext" || command == "fromtext") {
        if (operands.size() != 2) return Usage();
        // File names come as UTF-8; the conversions take them as the system's own text.
        const std::string from = kelm::platform::Utf8ToCp932(operands[0]);
        const std::string to = kelm::platform::Utf8ToCp932(operands[1]);
        std::string why;
        // Only the text-to-dictionary direction is given `why` to fill, so a failed totext prints
        // the general message.
        const int result = command == "totext" ? kelm::speech::DictToText(from.c_str(), to.c_str())
                                               : kelm::speech::TextToDict(from.c_str(), to.c_str(), {}, &why);
        if (result != kelm::speech::kDictTextDone)
            std::cerr << "quodict: " << (why.empty() ? "cannot convert " + operands[0] : Utf8(why)) << "\n";
        return result == kelm::speech::kDictTextDone ? 0 : 1;
    }
    if (command != "dump" && command != "check" && command != "lookup") return Usage();
    if (operands.size() != (command == "lookup" ? 2u : 1u)) return Usage();
    const std::optional<std::vector<BYTE>> bytes = ReadAll(operands[0]);
    if (!bytes) {
        std::cerr << "quodict: cannot read " << operands[0] << "\n";
        return 1;
    }
    // A kind given on the command line overrides the header, which lets a file be read as the
    // other kind.
    kelm::speech::DictImage image(*bytes, kind.value_or(KindFromHeader(*bytes)));
    if (command == "dump") return Dump(image);
    if (command == "check") {
        const std::vector<std::string> faults = image.Check();
        for (const std::string& fault : faults) std::cout << operands[0] << ": " << Utf8(fault) << '\n';
        return faults.empty() ? 0 : 1;
    }
    bool wordOk = false;
    const std::string word = kelm::platform::Utf8ToCp932(operands[1], &wordOk);
    // A word that CP932 cannot hold is treated as a miss without asking the image. A miss prints
    // nothing and shows only in exit status 1.
    const auto hit = wordOk ? image.Lookup(word) : std::nullopt;
    if (!hit) return 1;
    std::cout << hit->block << '\t' << Utf8(hit->entry) << '\n';
    return 0;
}
