// A project from one input (its three files in order: "Ncc.imdn", the phrase file, the text
// table, see FuzzSupport.h): opened read-only and walked both ways and checked, then
// opened editable (the repair), walked, edited and opened again. Rules: every walk reaches
// the other end within the positions the files can hold; without a failed step the
// backward walk meets the forward walk's places in reverse order; a read-only open writes
// nothing; once an editable open has repaired the project (and after an edit), the next
// opening writes nothing, and a project the check calls legal stays so.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/WalkRules.h"
#include "lib/book/CIntermediateBook.h"

namespace fs = std::filesystem;

namespace {

const char* const kNames[] = {"Ncc.imdn", "ImdPhrInfo.imph", "ImdTxtTabl.imtt"};

std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The names of the files that differ between two snapshots, for a broken rule's detail.
std::string Changed(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    std::string names;
    for (const auto& [name, bytes] : after) {
        const auto was = before.find(name);
        if (was == before.end()) {
            names += name + " made\n";
        } else if (was->second != bytes) {
            size_t at = 0;
            while (at < bytes.size() && at < was->second.size() && bytes[at] == was->second[at]) ++at;
            names += name + " changed from byte " + std::to_string(at) + " (" + std::to_string(was->second.size()) +
                     " bytes, then " + std::to_string(bytes.size()) + ")\n";
        }
    }
    for (const auto& [name, bytes] : before)
        if (!after.contains(name)) names += name + " removed\n";
    return names;
}

std::string Show(const CPhraseInfo& c)
{
    return std::to_string(c.m_dwFlags) + " section " + std::to_string(c.m_dwSectionNo) + " phrase " +
           std::to_string(c.m_dwPhraseNo) + " clip " + std::to_string(c.m_dwClipBegin) + "-" +
           std::to_string(c.m_dwClipEnd) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const kelm::fuzz::NamedFiles files = kelm::fuzz::SplitFiles(data, size);
    const std::string folder = kelm::fuzz::WorkDir() + "/project";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (size_t i = 0; i < files.size() && i < std::size(kNames); ++i)
        kelm::fuzz::WriteInput(std::string("project/") + kNames[i], files[i].second.data(), files[i].second.size());
    if (files.empty() || files[0].second.empty()) return 0;  // an empty Ncc.imdn creates a project
    const std::string ncc = folder + "/Ncc.imdn";
    // Every position of a walk is a record of the files: a bound of the input's size holds.
    const size_t bound = 2 * size + 16;

    const auto stored = Snapshot(folder);
    {
        CIntermediateBook reader;
        if (reader.ImdParseNcc(ncc.c_str(), 1) != 0) return 0;
        kelm::fuzz::WalkBothWays(reader, bound, Show);
        (void)reader.CheckBookLegal();
        (void)reader.EndParseNcc();
        const auto after = Snapshot(folder);
        kelm::fuzz::Rule(after == stored, "a read-only open writes nothing", Changed(stored, after));
    }

    CIntermediateBook book;
    if (book.OpenBook(ncc.c_str(), nullptr) != 1) return 0;
    kelm::fuzz::WalkBothWays(book, bound, Show);
    const int legal = book.CheckBookLegal();
    (void)book.CloseBook();
    const auto repaired = Snapshot(folder);
    if (book.OpenBook(ncc.c_str(), nullptr) != 1) return 0;
    const auto reopened = Snapshot(folder);
    kelm::fuzz::Rule(reopened == repaired, "a repaired project opens again without a write", Changed(repaired, reopened));
    kelm::fuzz::Rule(book.CheckBookLegal() == legal, "the check answers the same after a reopening");

    // An edit of each chain where the book has room for it: a phrase joined to the one
    // before, the first section divided at its second phrase, a phrase appended.
    IMD_SECTION_DATA first{};
    const int firstId = book.GetSecIDFromSequence(1);
    if (firstId > 0 && book.ReadSectionData(firstId, &first, 1)) {
        IMD_PHRASE_DATA head{};
        if (first.iFirstPhrID > 0 && book.ReadPhraseData(first.iFirstPhrID, &head, 1) && head.iNextID > 0) {
            (void)book.DivideSection(firstId, head.iNextID, 0);
            (void)book.JointPhrase(firstId, head.iOwnID, head.iNextID);
        }
        IMDBOOK_PHR_INFO info;
        info.dwStart = 0;
        info.dwEnd = 100;
        info.strAudioName = "a000001.wav";
        (void)book.AppendPhrase(firstId, &info);
    }
    const int legalEdited = book.CheckBookLegal();
    (void)book.CloseBook();
    const auto edited = Snapshot(folder);
    if (book.OpenBook(ncc.c_str(), nullptr) != 1) return 0;
    const auto editedReopened = Snapshot(folder);
    kelm::fuzz::Rule(editedReopened == edited, "an edited project opens again without a write",
                     Changed(edited, editedReopened));
    kelm::fuzz::Rule(legalEdited == 0 || book.CheckBookLegal() == 1, "a legal edited project stays legal");
    kelm::fuzz::WalkBothWays(book, bound + 64, Show);
    (void)book.CloseBook();
    return 0;
}
