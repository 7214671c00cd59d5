// quoread: reads sentences into reading strings with one of the harness's readers.
//   quoread --list                              (reader names, oldest first)
//   quoread --reader NAME --dict FOLDER         (UTF-8 lines in, one reading a line out)
// FOLDER holds VC1.DIC. Every input line gives exactly one output line, so the harness can
// pair them: a character code page 932 lacks is read as "?", a reading never holds a line
// break.
#include <iostream>
#include <string>

#include "platform/CodePage.h"
#include "speech/textanalysis/tools/SentenceReader.h"

namespace {

int Usage()
{
    std::cerr << "usage: quoread --list\n"
                 "       quoread --reader NAME --dict FOLDER < sentences > readings\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace kelm::speech;
    std::string readerName;
    std::string dictFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--list") {
            for (const SentenceReaderKind& kind : SentenceReaderKinds()) std::cout << kind.name << "\n";
            return 0;
        }
        if (argument == "--reader" && i + 1 < argc) {
            readerName = argv[++i];
        } else if (argument == "--dict" && i + 1 < argc) {
            dictFolder = argv[++i];
        } else {
            return Usage();
        }
    }
    if (readerName.empty() || dictFolder.empty()) return Usage();

    std::string error;
    const std::unique_ptr<SentenceReader> reader = MakeSentenceReader(readerName, dictFolder, error);
    if (!reader) {
        std::cerr << "quoread: " << error << "\n";
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reading = kelm::platform::Cp932ToUtf8(reader->Read(kelm::platform::Utf8ToCp932(line)));
        for (char& c : reading) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        std::cout << reading << "\n";
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
