// Writes the seed corpora of the fuzz harnesses from the tests' own fixtures into
// <folder>/<harness>/: books written by the DAISY writers, hand-made navigation and SMIL
// files, WAV files built chunk by chunk, a short MP3, and the damaged shapes the harnesses'
// rules were first broken by (an empty anchor, a wrong link fragment, missing end tags);
// a disc image the CD writer wrote and the emulated drive's replies; dictionaries the
// dictionary builder wrote; voices and phrase dictionaries of the tests' writers; a
// resource script and what the compiler made of it; a registry file the store wrote;
// terminal key sequences.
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

#include <condition_variable>
#include <mutex>
#include <tuple>

#include "lib/disc/CNormalCDWrite.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/res/ResourceFormats.h"
#include "platform/res/rc/ResourceCompiler.h"
#include "platform/scsi/EmulatedMmcDrive.h"
#include "platform/scsi/tests/MmcCommands.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "speech/textanalysis/DictBuilder.h"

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

/// A disc image as the track-at-once writer writes it: a small book in two folders, one
/// name in CJK, written to an emulated blank disc, its image the seed.
void ImageSeeds(const TempDir& dir)
{
    kelm::disc::testing::IsolatedDrives drives;
    kelm::disc::testing::SwitchScope scope{kelm::disc::testing::Ini(0)};
    const std::string tree = dir.File("disc-tree");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"discinfo.html", "<html>" + Pcm(100) + "</html>"}, {"Book/ncc.html", Pcm(3000)}, {"Book/a.mp3", Pcm(5000)},
        {kelm::platform::Cp932ToUtf8(kelm::platform::Utf8ToCp932("Book/表紙.smil")), Pcm(10)}, {"Book/Sub/empty.txt", ""}};
    for (const auto& [path, bytes] : files) {
        fs::create_directories(fs::path(tree + "/" + path).parent_path());
        WriteFileBytes(tree + "/" + path, bytes);
    }
    const std::string temp = dir.File("disc-tmp");
    fs::create_directories(temp);
    ScopedEnvironment tmpdir("TMPDIR", temp.c_str());
    const std::string folder = dir.File("disc");
    {
        ScopedEmulatedDrive drive('E', folder);
        struct Sink : INormalCDWrite {
            std::mutex lock;
            std::condition_variable ended;
            bool done = false;
            void End()
            {
                std::lock_guard<std::mutex> hold(lock);
                done = true;
                ended.notify_all();
            }
            void OnWriteComplete() override { End(); }
            void OnWriteStatus(int, int, int, int) override {}
            void OnSendErrorEvent(int) override { End(); }
        } sink;
        CNormalCDWrite writer;
        int out = 0;
        if (writer.OpenInterface(nullptr, &sink) != 1 || writer.ConnectDrive("E:") != 1 ||
            writer.OpenWriteDisc("E:", 1, 0, &out) != 1)
            return;
        for (const auto& [path, bytes] : files)
            (void)writer.SetWriteFile(kelm::platform::Utf8ToCp932(tree + "/" + path).c_str(),
                                      kelm::platform::Utf8ToCp932("/" + path).c_str(), nullptr, 0, &out);
        NCWRITEINFO info{};
        info.nOnTheFly = 1;
        std::snprintf(info.szVolumeId, sizeof info.szVolumeId, "ISO9660");
        if (writer.StartWrite(&info, 100, 61440) != 1) return;
        std::unique_lock<std::mutex> hold(sink.lock);
        sink.ended.wait(hold, [&] { return sink.done; });
    }
    Seed("fuzz_iso_reader", "book.iso", ReadFileBytes(folder + "/disc.img"));
}

/// What the emulated drive answers, each reply twice (the speed table's two calls).
void ReplySeeds(const TempDir& dir)
{
    using namespace kelm::testing::mmc;
    kelm::platform::EmulatedIdentity listing;
    listing.image = dir.File("replies");
    kelm::platform::EmulatedIdentity trying = listing;
    trying.speedDescriptors = false;
    trying.image = dir.File("replies-trying");
    for (const auto& [name, identity] : {std::pair{"listing", listing}, std::pair{"trying", trying}}) {
        kelm::platform::EmulatedMmcDrive drive(identity);
        const auto twice = [](const Outcome& outcome) {
            const std::string bytes(outcome.data.begin(), outcome.data.end());
            return bytes + bytes;
        };
        Seed("fuzz_mmc_replies", std::string(name) + "-page2a", twice(ModeSense(drive, 0x2A, 80)));
        Seed("fuzz_mmc_replies", std::string(name) + "-disc", twice(ReadDiscInfo(drive)));
        Seed("fuzz_mmc_replies", std::string(name) + "-track", twice(ReadTrackInfo(drive, 1, true)));
        Seed("fuzz_mmc_replies", std::string(name) + "-inquiry", twice(Inquiry(drive)));
    }
    // One speed offered first, three the second time.
    const auto page = [](std::vector<WORD> kBs) {
        std::string data(8 + 32 + 4 * kBs.size(), '\0');
        data[1] = static_cast<char>(data.size() - 2);
        data[8] = 0x2A;
        data[9] = static_cast<char>(30 + 4 * kBs.size());
        data[8 + 31] = static_cast<char>(kBs.size());
        for (size_t i = 0; i < kBs.size(); ++i) {
            data[8 + 32 + 4 * i + 2] = static_cast<char>(kBs[i] >> 8);
            data[8 + 32 + 4 * i + 3] = static_cast<char>(kBs[i] & 0xFF);
        }
        return data;
    };
    const std::string one = page({1411}), three = page({7056, 2822, 1411});
    Seed("fuzz_mmc_replies", "one-then-three", one + std::string(three.size() - one.size(), '\0') + three);
}

/// Dictionaries the builder writes, each after the byte that says its kind.
void DictionarySeeds()
{
    using kelm::speech::DictBuilder;
    using kelm::speech::DictKind;
    const auto sjis = [](const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); };
    const std::vector<std::pair<std::string, std::string>> words = {
        {sjis("今日"), sjis("`0ｷｮ^ｰ|`0ｺﾝﾆﾁ")}, {sjis("東京"), sjis("`1ﾄｰｷｮｰ")}, {sjis("猫"), sjis("`0ﾈｺ^")},
        {"ABC", sjis("`0ｴｰﾋﾞｰｼｰ")}, {sjis("晴れ"), sjis("`1ﾊﾚ")}};
    for (const auto& [name, kind, compress] :
         {std::tuple{"basic", DictKind::Basic, false}, std::tuple{"basic-compressed", DictKind::Basic, true},
          std::tuple{"user", DictKind::User, false}}) {
        DictBuilder builder(kind, compress);
        for (const auto& [headword, entry] : words) (void)builder.Add(headword, entry);
        std::vector<BYTE> image;
        if (!builder.Build(image)) continue;
        Seed("fuzz_dict_file", name, std::string(1, kind == DictKind::User ? '\1' : '\0') + std::string(image.begin(), image.end()));
    }
}

/// Sentences: words of the seed dictionaries, numbers, romaji, inline tags, symbols.
void TextSeeds()
{
    const auto sjis = [](const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); };
    const char* const texts[] = {"今日は東京で晴れ。猫がいる。", "123,456円です。2024年3月15日", "ABC and romaji desu.",
                                 "（注）「引用」…！？", "、。ーッ"};
    int number = 0;
    for (const char* text : texts) {
        ++number;
        Seed("fuzz_vm_convert", "text" + std::to_string(number), std::string(1, char(number)) + sjis(text));
    }
}

/// Voices written by the tests' voice writer, and the phrase dictionaries of theirs.
void VoiceSeeds(const TempDir& dir)
{
    const std::string script = std::string(KELM_SOURCE_DIR) + "/speech/unitsynth/tests/";
    const std::string layout = dir.File("voice.json");
    WriteFileBytes(layout, "{\"depth\": 2, \"units\": [\"6776\", \"67876\", \"6:76\"]}");
    const std::string voice = dir.File("voice.dat");
    if (RunCommand("/usr/bin/python3 " + ShellQuote(script + "unitvoices.py") + " strings " + ShellQuote(layout) + " " +
                   ShellQuote(voice)).exitCode == 0)
        Seed("fuzz_voice_data", "strings-voice", std::string(1, '\0') + ReadFileBytes(voice));
    const std::string phrases = dir.File("phrases");
    if (RunCommand("/usr/bin/python3 " + ShellQuote(script + "phrasedic.py") + " write " + ShellQuote(phrases)).exitCode == 0) {
        Seed("fuzz_voice_data", "phrases-le", std::string(1, '\1') + ReadFileBytes(phrases + "/good-le.hmk"));
        Seed("fuzz_voice_data", "phrases-be", std::string(1, '\1') + ReadFileBytes(phrases + "/good-be.hmk"));
    }
}

/// A resource script of every kind the compiler takes but images, and what it compiles to.
void ResourceSeeds(const TempDir& dir)
{
    const std::string script =
        "#define IDD_MAIN 100\n"
        "IDD_MAIN DIALOG 0, 0, 200, 100\nSTYLE 0x80000000\nCAPTION \"Seed\"\nFONT 9, \"MS UI Gothic\"\nBEGIN\n"
        "  DEFPUSHBUTTON \"OK\", 1, 10, 10, 50, 14\n  LTEXT \"Text\", -1, 10, 30, 100, 8\nEND\n"
        "200 MENU\nBEGIN\n  POPUP \"&File\"\n  BEGIN\n    MENUITEM \"&Open\", 1\n    MENUITEM SEPARATOR\n  END\nEND\n"
        "300 ACCELERATORS\nBEGIN\n  \"O\", 1, VIRTKEY, CONTROL\nEND\n"
        "STRINGTABLE\nBEGIN\n  1 \"one\"\n  2 \"two\"\nEND\n"
        "1 VERSIONINFO\nFILEVERSION 1,0,0,1\nBEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904b0\"\n"
        "    BEGIN\n      VALUE \"FileVersion\", \"1.0\"\n    END\n  END\nEND\n";
    Seed("fuzz_resources", "script", std::string(1, '\x10') + script);
    const std::string path = dir.File("seed.rc");
    WriteFileBytes(path, script);
    const kelm::rc::CompileResult compiled = kelm::rc::CompileScript(path, {});
    const WORD types[] = {KELM_RT_DIALOG,  KELM_RT_MENU,   KELM_RT_ACCELERATOR, KELM_RT_STRING,  KELM_RT_DLGINIT,
                          KELM_RT_TOOLBAR, KELM_RT_BITMAP, KELM_RT_GROUP_ICON,  KELM_RT_VERSION};
    int number = 0;
    for (const kelm::rc::CompiledResource& resource : compiled.resources)
        for (size_t t = 0; t < std::size(types); ++t)
            if (types[t] == resource.type)
                Seed("fuzz_resources", "compiled" + std::to_string(number++),
                     std::string(1, char(t)) + std::string(resource.data.begin(), resource.data.end()));
}

/// A "user.reg" the registry store wrote: every value type, CJK names and text, bytes
/// that need escapes.
void RegistrySeeds(const TempDir& dir)
{
    const std::string folder = dir.File("registry");
    fs::create_directories(folder);
    {
        kelm::platform::ScopedRegistryRoot root(folder);
        HKEY key = nullptr;
        const std::string sub = kelm::platform::Utf8ToCp932("Software\\Qvx\\設定");
        if (RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        const std::string text = kelm::platform::Utf8ToCp932("文字 \"quoted\" \\ back");
        (void)RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
        const DWORD number = 300;
        (void)RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        const BYTE binary[] = {0, 1, 0xFF, 0x5C};
        (void)RegSetValueExA(key, "Binary", 0, REG_BINARY, binary, sizeof binary);
        const char multi[] = "a\0b\0";
        (void)RegSetValueExA(key, nullptr, 0, 7, reinterpret_cast<const BYTE*>(multi), sizeof multi);
        RegCloseKey(key);
    }
    Seed("fuzz_registry", "user.reg", ReadFileBytes(folder + "/user.reg"));
}

/// What terminals send: keys with their modifiers, an escape alone, Japanese text, and the
/// long escape sequence the program once met.
void KeySeeds()
{
    Seed("fuzz_terminal_keys", "arrows", "\x1b[A\x1b[1;5B\x1b[1;2C\x1bOD\x1b[5~\x1b[6;3~");
    Seed("fuzz_terminal_keys", "functions", "\x1bOP\x1b[15~\x1b[24;2~\x1b[1;5P");
    Seed("fuzz_terminal_keys", "alt-and-escape", "\x1bx\x1b\x1b[\x1bO\x1b");
    Seed("fuzz_terminal_keys", "text", "Ab1 \xe6\x97\xa5\xe6\x9c\xac\r\t\x7f\x01\x00");
    Seed("fuzz_terminal_keys", "long-sequence", "\x1b[" + std::string(1000, '9') + "~");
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

    ImageSeeds(dir);
    ReplySeeds(dir);
    DictionarySeeds();
    TextSeeds();
    VoiceSeeds(dir);
    ResourceSeeds(dir);
    RegistrySeeds(dir);
    KeySeeds();
    return 0;
}
