// Writes the seed corpora of the fuzz harnesses from the tests' own fixtures into
// <folder>/<harness>/: books written by the DAISY writers, hand-made navigation and SMIL
// files, WAV files built chunk by chunk, a short MP3, and the damaged shapes the harnesses'
// rules were first broken by (an empty anchor, a wrong link fragment, missing end tags).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/tests/ConversionTesting.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/GoldenBooks.h"
#include "lib/daisy/tests/NccFixture.h"
#include "platform/testing/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelm::testing;
using kelm::codectest::RiffBuilder;

namespace {

std::string g_out;

void Seed(const std::string& harness, const std::string& name, const std::string& bytes)
{
    fs::create_directories(g_out + "/" + harness);
    WriteFileBytes(g_out + "/" + harness + "/" + name, bytes);
}

// A written book as one input of the book harness: ncc.html, its SMIL files, its audio.
std::string PackedBook(const std::string& folder, const WrittenBook& written, const std::vector<std::string>& audio)
{
    kelm::fuzz::NamedFiles files{{"ncc.html", ReadFileBytes(folder + "/ncc.html")}};
    for (const std::string& smil : written.smilNames) files.emplace_back(smil, ReadFileBytes(folder + "/" + smil));
    for (const std::string& name : audio) files.emplace_back(name, ReadFileBytes(folder + "/" + name));
    return kelm::fuzz::PackFiles(files);
}

// A project as one input of the project harness: its three files in the harness's order.
std::string PackedProject(const std::string& folder)
{
    using kelm::book::testing::ProjectFile;
    return kelm::fuzz::PackFiles({{"Ncc.imdn", ReadFileBytes(ProjectFile(folder, "Ncc.imdn"))},
                                  {"ImdPhrInfo.imph", ReadFileBytes(ProjectFile(folder, "ImdPhrInfo.imph"))},
                                  {"ImdTxtTabl.imtt", ReadFileBytes(ProjectFile(folder, "ImdTxtTabl.imtt"))}});
}

std::string Pcm(size_t bytes)
{
    std::string pcm(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<char>((i * 37) & 0xFF);
    return pcm;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelm_fuzz_seeds FOLDER\n");
        return 2;
    }
    g_out = argv[1];
    TempDir dir;

    // A small book with every kind of mark, and the bigger kept one.
    BookLayout small;
    small.title.strTitle = "Seed";
    small.steps = {Heading(1, "A"),           Clip("a.wav", 0, 400),    Page(PHRINFO_PAGE_NORMAL, "1"),
                   Clip("a.wav", 400, 800),   Group(),                  Clip("a.wav", 800, 1200),
                   Page(PHRINFO_PAGE_SPECIAL, "i"), Clip("a.wav", 1200, 1600), Heading(2, "B"),
                   Clip("a.wav", 1600, 2000)};
    FillTitleNumbers(small);
    const std::string smallFolder = dir.File("small");
    fs::create_directories(smallFolder);
    const WrittenBook smallBook = WriteBook(small, smallFolder, smallFolder);
    (void)MakeAudio(smallFolder + "/a.wav", 0.25, 440);  // shorter than its clips: small seeds
    const std::string bigFolder = dir.File("big");
    fs::create_directories(bigFolder);
    const WrittenBook bigBook = WriteBook(JapaneseBook202(), bigFolder, bigFolder);

    for (const auto& [folder, written] : {std::pair{smallFolder, smallBook}, std::pair{bigFolder, bigBook}}) {
        const std::string tag = folder == smallFolder ? "small" : "big";
        const std::string ncc = ReadFileBytes(folder + "/ncc.html");
        Seed("fuzz_ncc_reader", tag + "-ncc.html", ncc);
        Seed("fuzz_xml_scanner", tag + "-ncc.html", ncc);
        for (size_t i = 0; i < written.smilNames.size() && i < 4; ++i) {
            const std::string smil = ReadFileBytes(folder + "/" + written.smilNames[i]);
            Seed("fuzz_smil_model", tag + "-" + written.smilNames[i], smil);
            if (i == 0) Seed("fuzz_xml_scanner", tag + "-" + written.smilNames[i], smil);
        }
    }
    Seed("fuzz_daisy_book", "small-book", PackedBook(smallFolder, smallBook, {"a.wav"}));
    Seed("fuzz_daisy_book", "big-book", PackedBook(bigFolder, bigBook, {}));

    // A wrong link fragment in the navigation file: the later marks of its file are met.
    kelm::fuzz::NamedFiles wrong = kelm::fuzz::SplitFiles(
        reinterpret_cast<const uint8_t*>(PackedBook(smallFolder, smallBook, {}).data()),
        PackedBook(smallFolder, smallBook, {}).size());
    if (const size_t at = wrong[0].second.find("#bookid_000002\""); at != std::string::npos)
        wrong[0].second.replace(at, 15, "#nosuchid\"");
    Seed("fuzz_daisy_book", "wrong-fragment", kelm::fuzz::PackFiles(wrong));

    // Navigation files of other shapes: many elements, missing end tags, content after the end.
    const std::string cycle = MakeNcc(CycleItems(30));
    Seed("fuzz_ncc_reader", "cycle-ncc.html", cycle);
    std::string unclosed = cycle;
    if (const size_t at = unclosed.find("</h1>"); at != std::string::npos) unclosed.erase(at, 5);
    Seed("fuzz_ncc_reader", "unclosed-heading.html", unclosed + "<h1><a href=\"x.smil#y\">after</a></h1>");

    // SMIL files: anchors, an empty anchor after an open one, content after the end.
    const std::string audio = "<audio src=\"a.wav\" clip-begin=\"npt=0s\" clip-end=\"npt=1s\" id=\"a1\"/>";
    const std::string head = "<meta name=\"ncc:totalElapsedTime\" content=\"0:00:00\"/>"
                             "<meta name=\"ncc:timeInThisSmil\" content=\"0:00:02\"/>";
    const std::string anchors =
        SmilText(head, "<seq><par id=\"p1\"><text src=\"ncc.html#p1\"/><a href=\"n.html#1\">" + audio +
                           "<a href=\"n.html#2\"/></a></par><par system-required=\"pagenumber-on\" id=\"p2\">"
                           "<audio src=\"a.wav\" clipBegin=\"npt=1s\" clipEnd=\"npt=2s\"/></par></seq>\n");
    Seed("fuzz_smil_model", "anchors.smil", anchors);
    Seed("fuzz_smil_model", "after-end.smil", anchors + "<par id=\"x\">" + audio + "</par>");
    Seed("fuzz_xml_scanner", "anchors.smil", anchors);

    // WAV: PCM of both widths and channel counts, odd chunks before the data, a wrapped rate.
    Seed("fuzz_wav_decoder", "pcm16-mono.wav", RiffBuilder().Format(1, 1, 22050, 16).Chunk("data", Pcm(2000)).Build());
    Seed("fuzz_wav_decoder", "pcm8-stereo.wav",
         RiffBuilder().Chunk("LIST", "odd").Format(1, 2, 8000, 8).Chunk("data", Pcm(1001)).Build());
    Seed("fuzz_wav_decoder", "adpcm-variant.wav",
         RiffBuilder().Format(0xDA03, 1, 22050, 4, 1152).Chunk("data", Pcm(2304)).Build());
    Seed("fuzz_wav_decoder", "wrapped-rate.wav", RiffBuilder().Format(1, 2, 0x40000000, 16, 4).Chunk("data", "\x01\x02").Build());
    if (MakeAudio(dir.File("tone.mp3"), 0.3, 440)) Seed("fuzz_mpeg_decoder", "tone.mp3", ReadFileBytes(dir.File("tone.mp3")));
    Seed("fuzz_mpeg_decoder", "junk.mp3", "\xFF\xFB\x90\x00" + Pcm(600));
    // Projects: a sound one with groups and pages, and the damaged shapes the repair
    // knows (a looping phrase chain, a stale header, a section division cut short).
    {
        namespace bt = kelm::book::testing;
        bt::FixtureBook book = bt::SimpleBook({3, 2, 2});
        book.sections[0].phrases[1].flags = bt::kFlagGroup;
        book.sections[1].phrases[1].flags = bt::kFlagNormal | 4;
        book.lastAudio = 3;
        const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> shapes = {
            {"sound", [](const std::string&) {}},
            {"looping-phrases", [](const std::string& d) { bt::PatchLe32(bt::ProjectFile(d, "ImdPhrInfo.imph"), bt::PhraseOffset(4) + bt::kPhrNext, 2); }},
            {"stale-header", [](const std::string& d) { bt::PatchLe32(bt::NccPath(d), bt::kHdrSecCount, 9); }},
            {"divided-half", [](const std::string& d) { bt::PatchLe32(bt::NccPath(d), bt::SectionOffset(1) + bt::kSecLast, 2); }},
        };
        for (const auto& [name, damage] : shapes) {
            const std::string folder = dir.File("project-" + name);
            fs::create_directories(folder);
            bt::WriteFixtureProject(folder, book);
            damage(folder);
            Seed("fuzz_project", name, PackedProject(folder));
        }
    }

    return 0;
}
