// tovask4-mkvoice: builds unit voice databases from labelled speech.
//   tovask4-mkvoice label --espeak VOICE --corpus FILE --out DIR [--keep-going]
// speaks each word of FILE (one hiragana word a line, "#" comments) through espeak-ng and
// writes NNN.wav and NNN.lab into DIR for the words whose phoneme events agree with our
// mora coder; every other word is named with both sequences and the run fails (with
// --keep-going it is only left out).
//   tovask4-mkvoice build --rate HZ --coding 0|1|3 --type 1|2 [--depth N] DIR -o FILE
// DIR holds WAV files (16-bit mono PCM) each with a label file of the same name ending in
// ".lab" ("start end symbol" lines, seconds, symbols "6" to "^"). Writes FILE and its
// manifest FILE.json; on any fault neither is written (nor left half-written) and the
// fault is named ("FILE:LINE: ..." for a label).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "speech/unitsynth/tools/Labeller.h"
#include "speech/unitsynth/tools/VoiceBuilder.h"
#include "speech/unitsynth/tools/VoiceWriter.h"

namespace {

namespace vb = kelm::unitsynth::voicebuild;

int Usage()
{
    std::cerr << "usage: tovask4-mkvoice build --rate HZ --coding 0|1|3 --type 1|2 [--depth N] DIR -o FILE\n"
                 "       tovask4-mkvoice label --espeak VOICE --corpus FILE --out DIR [--keep-going]\n";
    return 2;
}

int Build(const std::vector<std::string>& args)
{
    vb::BuildOptions options;
    std::string folder, output;
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            const bool hasValue = i + 1 < args.size();
            if (a == "--rate" && hasValue) {
                options.rate = static_cast<DWORD>(std::stoul(args[++i]));
            } else if (a == "--coding" && hasValue) {
                options.coding = static_cast<BYTE>(std::stoul(args[++i]));
            } else if (a == "--type" && hasValue) {
                options.typeCode = static_cast<BYTE>(std::stoul(args[++i]));
            } else if (a == "--depth" && hasValue) {
                options.depth = std::stoul(args[++i]);
            } else if (a == "-o" && hasValue) {
                output = args[++i];
            } else if (!a.empty() && a[0] != '-' && folder.empty()) {
                folder = a;
            } else {
                return Usage();
            }
        }
    } catch (const std::exception&) {
        return Usage();
    }
    if (folder.empty() || output.empty() || options.rate < 4000 || options.rate > 96000 ||
        (options.coding != 0 && options.coding != 1 && options.coding != 3) || (options.typeCode != 1 && options.typeCode != 2) ||
        options.depth < 2 || options.depth > 255)
        return Usage();

    vb::VoiceContent voice;
    std::string extra, error;
    std::vector<BYTE> bytes;
    if (!vb::BuildVoice(folder, options, voice, extra, error) || !vb::WriteVoice(voice, bytes, error)) {
        std::cerr << "tovask4-mkvoice: " << error << "\n";
        return 1;
    }
    const std::string manifest = vb::ManifestJson(voice, extra);
    if (!vb::WriteFilesWhole({{output, std::string(bytes.begin(), bytes.end())}, {output + ".json", manifest}})) {
        std::cerr << "tovask4-mkvoice: " << output << ": cannot be written\n";
        return 1;
    }
    std::cout << output << ": " << voice.units.size() << " units, " << voice.samples.size() << " samples\n";
    return 0;
}

int Label(const std::vector<std::string>& args)
{
    std::string voice, corpus, out;
    bool keepGoing = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--keep-going") keepGoing = true;
        else if (args[i] == "--espeak" && hasValue) voice = args[++i];
        else if (args[i] == "--corpus" && hasValue) corpus = args[++i];
        else if (args[i] == "--out" && hasValue) out = args[++i];
        else return Usage();
    }
    if (voice.empty() || corpus.empty() || out.empty()) return Usage();
    std::ifstream in(corpus);
    std::error_code failure;
    std::filesystem::create_directories(out, failure);
    if (!in || failure) {
        std::cerr << "tovask4-mkvoice: " << (in ? out : corpus) << ": cannot be " << (in ? "made" : "read") << "\n";
        return 1;
    }
    vb::EspeakSpeaker speaker;
    std::string error;
    if (!speaker.Start(voice, error)) {
        std::cerr << "tovask4-mkvoice: " << error << "\n";
        return 1;
    }
    // A tenth of a second of silence before and after each word.
    const DWORD pad = speaker.Rate() / 10;
    std::string line;
    size_t words = 0, rejected = 0;
    for (size_t number = 1; std::getline(in, line); ++number) {
        const size_t first = line.find_first_not_of(" \t\r"), last = line.find_last_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::string word = line.substr(first, last - first + 1);
        char name[16];
        std::snprintf(name, sizeof name, "%03zu", ++words);
        std::string expected;
        std::vector<SHORT> samples;
        std::vector<vb::PhonemeEvent> events;
        std::vector<vb::Label> labels;
        if (!vb::ExpectedSymbols(word, expected, error) || !speaker.Speak(word, samples, events, error) ||
            !vb::LabelEvents(events, static_cast<DWORD>(samples.size()) + 2 * pad, pad, expected, labels, error)) {
            std::cerr << corpus << ":" << number << ": " << word << ": " << error << "\n";
            ++rejected;
            continue;
        }
        samples.insert(samples.begin(), pad, 0);
        samples.insert(samples.end(), pad, 0);
        const std::string base = (std::filesystem::path(out) / name).string();
        if (!vb::WriteWav(base + ".wav", samples, speaker.Rate(), error) ||
            !vb::WriteLabels(base + ".lab", labels, speaker.Rate(), error)) {
            std::cerr << "tovask4-mkvoice: " << error << "\n";
            return 1;
        }
    }
    std::cout << out << ": " << words - rejected << " of " << words << " words labelled\n";
    return rejected && !keepGoing ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "build") return Build(args);
    if (command == "label") return Label(args);
    return Usage();
}
