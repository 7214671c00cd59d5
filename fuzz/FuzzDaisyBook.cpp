// A whole DAISY book from one input (the navigation file, then named SMIL and audio files,
// see FuzzSupport.h): the phrase walk both ways, then an import into a new project. Rules:
// every step moves (the walk reaches the tail within a bound of the input's size); without
// a failed step the backward walk meets the forward walk's places in reverse order; the
// import finishes.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/WalkRules.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "lib/daisy/CDaisyImport.h"
#include "lib/daisy/tests/ConversionTesting.h"

namespace fs = std::filesystem;

namespace {

std::string Show(const CPhraseInfo& c)
{
    return std::to_string(c.m_dwFlags) + " element " + std::to_string(c.m_dwElementNo) + " ncc " +
           std::to_string(c.m_dwSectionNo) + " smil " + std::to_string(c.m_dwPhraseNo) + " clip " +
           std::to_string(c.m_dwClipBegin) + "-" + std::to_string(c.m_dwClipEnd) + " " + c.GetFilePath() + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const kelm::fuzz::NamedFiles files = kelm::fuzz::SplitFiles(data, size);
    const std::string book = kelm::fuzz::WorkDir() + "/book";
    fs::remove_all(book);
    fs::create_directories(book);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = i == 0 ? "ncc.html" : kelm::fuzz::SafeName(files[i].first);
        if (!name.empty()) kelm::fuzz::WriteInput("book/" + name, files[i].second.data(), files[i].second.size());
    }
    const std::string ncc = book + "/ncc.html";
    {
        CDaisyAnalyze reader;
        if (reader.ParseNcc(ncc.c_str()) != 0) return 0;
        kelm::fuzz::WalkBothWays(reader, 4 * size + 64, Show);
        reader.EndParseNcc();
    }

    const std::string project = kelm::fuzz::WorkDir() + "/project";
    fs::remove_all(project);
    fs::create_directories(project);
    {
        CIntermediateBook empty;
        if (empty.OpenBook((project + "/Ncc.imdn").c_str(), nullptr) != 2) return 0;
        (void)empty.CloseBook();
    }
    CDaisyAnalyze source;
    kelm::testing::RecordingSink sink;
    CDaisyImport importer(&sink);
    if (importer.BookImport(&source, ncc.c_str(), (project + "/Ncc.imdn").c_str(), 0, 0, 0) == 0)
        kelm::fuzz::Rule(sink.WaitForFinish() != 999, "the import finishes");
    return 0;
}
