// kelm_rc: compiles a resource script into the C++ source of a resource table.
//   kelm_rc [-I folder]... -o out.cpp [--depfile out.d] script.rc
// Exits 1 with "file:line: message" on standard error when the script is refused.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/res/rc/ResourceCompiler.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kelm_rc [-I folder]... -o out.cpp [--depfile out.d] script.rc\n");
    // Status 2 marks a bad command line, while 1 means the script was refused or a file could not
    // be written.
    return 2;
}

bool WriteWhole(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a late write failure such as a full disk sets the stream
    // state before it is tested below. A failed open shows up there too.
    out.close();
    return static_cast<bool>(out);
}

std::string EscapeForMake(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> includeFolders;
    std::string output, depfile, script;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, with no value after it, fails this test and ends in Usage()
        // through the final branch.
        if ((arg == "-I" || arg == "-o" || arg == "--depfile") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "-I") includeFolders.push_back(value);
            else if (arg == "-o") output = value;
            else depfile = value;
        } else if (arg.rfind("-I", 0) == 0 && arg.size() > 2) {
            // Joined form: `-Ires` adds `res`.
            includeFolders.push_back(arg.substr(2));
        } else if (!arg.empty() && arg[0] != '-' && script.empty()) {
            // Only one script is accepted; a second one reaches Usage().
            script = arg;
        } else {
            return Usage();
        }
    }
    if (output.empty() || script.empty()) return Usage();

    const kelm::rc::CompileResult result = kelm::rc::CompileScript(script, includeFolders);
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return 1;
    }
    // Opened only after a successful compile, so a refused script leaves an earlier output file
    // untouched.
    if (!WriteWhole(output, kelm::rc::TableSource(result.resources))) {
        std::fprintf(stderr, "kelm_rc: cannot write %s\n", output.c_str());
        return 1;
    }
    if (!depfile.empty()) {
        std::string text = EscapeForMake(output) + ":";
        // Each input goes on its own continued line, the script first.
        for (const std::string& input : result.inputs) text += " \\\n  " + EscapeForMake(input);
        text += "\n";
        if (!WriteWhole(depfile, text)) {
            std::fprintf(stderr, "kelm_rc: cannot write %s\n", depfile.c_str());
            return 1;
        }
    }
    return 0;
}
