// quodrv-mkdict: builds the driver's voice dictionaries and speaker phrase files.
//   quodrv-mkdict build --male DIR --female DIR --out DIR [--rejected FILE]...
// DIR holds the labelled speech of a voice (NNN.wav with NNN.lab, as `tovask4-mkvoice
// label` writes them); writes "Low11.vsd" (IMA ADPCM), "Std11.vsd" (mu-law), "High11.vsd"
// (16-bit linear) at 11,025 Hz and "High16.vsd" (16-bit linear) at 16,000 Hz, each with
// its manifest FILE.json. --rejected names files listing corpus words left out (one a
// line), copied into the manifests. On any fault nothing is written and the fault is named.
//   quodrv-mkdict phrases IN.txt OUT.dat
// converts a UTF-8 phrase file (one half-width katakana reading string a line) to CP932
// with CR LF lines.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "speech/driver/tools/DictionaryBuilder.h"
#include "speech/unitsynth/tools/VoiceWriter.h"

namespace {

namespace fs = std::filesystem;
namespace db = kelm::driver::build;
namespace vb = kelm::unitsynth::voicebuild;
using kelm::driver::VoiceCoding;

int Usage()
{
    std::cerr << "usage: quodrv-mkdict build --male DIR --female DIR --out DIR [--rejected FILE]...\n"
                 "       quodrv-mkdict phrases IN.txt OUT.dat\n";
    return 2;
}

std::string ReadFile(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ok = static_cast<bool>(in);
    return text.str();
}

int Build(const std::vector<std::string>& args)
{
    std::string male, female, out;
    std::vector<std::string> rejected;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i + 1 >= args.size()) return Usage();
        const std::string& a = args[i];
        const std::string& value = args[++i];
        if (a == "--male") male = value;
        else if (a == "--female") female = value;
        else if (a == "--out") out = value;
        else if (a == "--rejected") {
            bool ok = false;
            std::istringstream lines(ReadFile(value, ok));
            for (std::string line; std::getline(lines, line);)
                if (!line.empty()) rejected.push_back(line);
        } else return Usage();
    }
    if (male.empty() || female.empty() || out.empty()) return Usage();
    struct Target {
        const char* name;
        DWORD rate;
        VoiceCoding coding;
    };
    const Target targets[] = {{"Low11.vsd", 11025, VoiceCoding::ImaAdpcm},
                              {"Std11.vsd", 11025, VoiceCoding::MuLaw},
                              {"High11.vsd", 11025, VoiceCoding::Linear16},
                              {"High16.vsd", 16000, VoiceCoding::Linear16}};
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
    for (const DWORD rate : {DWORD{11025}, DWORD{16000}}) {
        db::SectionContent sections[2];
        const std::pair<std::string, std::string> voices[2] = {{male, "ja"}, {female, "ja+f3"}};
        for (int s = 0; s < 2; ++s) {
            std::vector<vb::LabelledFile> labelled;
            if (!vb::ReadLabelledFolder(voices[s].first, rate, labelled, error) ||
                !db::BuildSection(labelled, rate, voices[s].second, sections[s], error)) {
                std::cerr << "quodrv-mkdict: " << error << "\n";
                return 1;
            }
        }
        for (const Target& target : targets) {
            if (target.rate != rate) continue;
            std::vector<BYTE> bytes;
            if (!db::WriteDictionary(sections[0], sections[1], rate, target.coding, bytes, error)) {
                std::cerr << "quodrv-mkdict: " << target.name << ": " << error << "\n";
                return 1;
            }
            const std::string path = (fs::path(out) / target.name).string();
            files.emplace_back(path, std::string(bytes.begin(), bytes.end()));
            files.emplace_back(path + ".json",
                               db::ManifestJson(target.name, sections[0], sections[1], rate, target.coding, rejected));
            for (int s = 0; s < 2; ++s)
                std::cout << target.name << " section " << s + 1 << ": " << sections[s].units.size() << " units, "
                          << sections[s].backedOff << " of " << sections[s].contexts << " contexts backed off\n";
        }
    }
    std::error_code failure;
    fs::create_directories(out, failure);
    if (!vb::WriteFilesWhole(files)) {
        std::cerr << "quodrv-mkdict: " << out << ": the dictionaries cannot be written\n";
        return 1;
    }
    return 0;
}

int Phrases(const std::vector<std::string>& args)
{
    if (args.size() != 2) return Usage();
    bool ok = false;
    const std::string text = ReadFile(args[0], ok);
    std::string cp932, error;
    if (!ok || !db::ConvertPhrases(text, cp932, error)) {
        std::cerr << "quodrv-mkdict: " << args[0] << ": " << (ok ? error : "cannot be read") << "\n";
        return 1;
    }
    if (!vb::WriteFilesWhole({{args[1], cp932}})) {
        std::cerr << "quodrv-mkdict: " << args[1] << ": cannot be written\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "build") return Build(args);
    if (command == "phrases") return Phrases(args);
    return Usage();
}
