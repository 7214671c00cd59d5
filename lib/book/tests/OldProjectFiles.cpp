/*
 * Builds the three kinds of old project files in memory as zero-filled strings of fixed-size
 * records, fills in fields at fixed offsets and writes each string out whole. Records refer to
 * each other by slot, counted from 1, with 0 meaning none. The project file names the first and
 * last section, each section record names the next section and its first phrase, and phrase
 * records link both ways. Slots outside the chains hold decoys, so a reader that goes by file
 * order instead of the links picks up wrong data.
 */
#include "lib/book/tests/OldProjectFiles.h"

#include <algorithm>

#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace kelm::book::testing {

using kelm::testing::WriteFileBytes;

namespace {

void PutField(std::string& bytes, size_t pos, size_t size, const std::string& text)
{
    // Replaces as many bytes as it inserts, so the record keeps its length and later offsets stay
    // right. Longer text is cut, text that fills the field leaves no NUL, and after shorter text
    // the bytes already there remain.
    bytes.replace(pos, std::min(size, text.size()), text.substr(0, size));
}

}  // namespace

std::string VrjPath(const std::string& dir, const OldProject& old) { return dir + "/" + old.name + ".vrj"; }
std::string IscPath(const std::string& dir, const OldProject& old) { return dir + "/" + old.name + ".isc"; }
std::string IphPath(const std::string& dir, const OldSection& section)
{
    // Cuts to 8 bytes before converting, because the limit applies to the CP932 bytes stored in
    // the section record; the file name and that field then agree.
    return dir + "/" + kelm::platform::Cp932ToUtf8(section.phraseFile.substr(0, 8)) + ".iph";
}

void WriteOldProject(const std::string& dir, const OldProject& old)
{
    std::string vrj(kVrjSize, '\0');
    PutField(vrj, 0, 8, old.text0);
    PutLe32(vrj, 8, old.bitRate);
    PutLe32(vrj, 12, old.sections.empty() ? 0 : static_cast<uint32_t>(old.sections.front().slot));
    PutLe32(vrj, 16, old.sections.empty() ? 0 : static_cast<uint32_t>(old.sections.back().slot));
    PutLe32(vrj, 20, static_cast<uint32_t>(old.sections.size()));
    PutLe32(vrj, 24, old.value24);
    PutLe32(vrj, 28, old.lastAudio);
    PutField(vrj, 44, 128, old.title);
    PutField(vrj, 172, 128, old.author);
    PutField(vrj, 300, 128, old.source);
    PutField(vrj, 428, 128, old.publisher);
    WriteFileBytes(VrjPath(dir, old), vrj);

    // Each section's slot must lie within 1 to sectionRecords, or its record has no place in this
    // string.
    std::string isc(static_cast<size_t>(old.sectionRecords) * kIscSize, '\0');
    for (int slot = 1; slot <= old.sectionRecords; ++slot) {  // decoys: a section no chain reaches
        PutLe32(isc, (slot - 1) * kIscSize + 12, 1);
        PutField(isc, (slot - 1) * kIscSize + 40, 128, "DECOY");
    }
    for (size_t s = 0; s < old.sections.size(); ++s) {
        const OldSection& section = old.sections[s];
        std::string record(kIscSize, '\0');
        // Links follow the vector's order, not the slots: for sections at slots 3 and 1, record 3
        // points to 1 and record 1 holds 0 as the end.
        PutLe32(record, 8, s + 1 < old.sections.size() ? static_cast<uint32_t>(old.sections[s + 1].slot) : 0);
        PutLe32(record, 12, static_cast<uint32_t>(section.level));
        PutField(record, 16, 8, section.phraseFile);
        PutLe32(record, 24, section.phrases.empty() ? 0 : static_cast<uint32_t>(section.phrases.front().slot));
        // A storedCount of 0 or more is written as it is, so a test can make the record disagree
        // with the real number of phrases.
        PutLe32(record, 32, static_cast<uint32_t>(section.storedCount >= 0 ? section.storedCount
                                                                           : static_cast<int>(section.phrases.size())));
        PutLe32(record, 36, section.storedDuration);
        PutField(record, 40, 128, section.heading);
        PutLe32(record, 168, section.audioKind);
        // Overwrites the whole decoy. Slot 1 starts at byte 0 and slot 3 at 2 * 172 = 344.
        isc.replace((section.slot - 1) * kIscSize, kIscSize, record);

        int phraseRecords = 0;
        // The file reaches just to the highest slot in use: phrases at slots 2 and 5 give 5
        // records, with decoys left in 1, 3 and 4.
        for (const OldPhrase& phrase : section.phrases) phraseRecords = std::max(phraseRecords, phrase.slot);
        std::string iph(static_cast<size_t>(phraseRecords) * kIphSize, '\0');
        for (int slot = 1; slot <= phraseRecords; ++slot) PutField(iph, (slot - 1) * kIphSize + 12, 8, "DECOY");
        for (size_t k = 0; k < section.phrases.size(); ++k) {
            const OldPhrase& phrase = section.phrases[k];
            std::string p(kIphSize, '\0');
            PutLe32(p, 0, static_cast<uint32_t>(phrase.slot));
            PutLe32(p, 4, k ? static_cast<uint32_t>(section.phrases[k - 1].slot) : 0);
            PutLe32(p, 8, k + 1 < section.phrases.size() ? static_cast<uint32_t>(section.phrases[k + 1].slot) : 0);
            PutField(p, 12, 8, phrase.audio);
            PutLe32(p, 20, phrase.start);
            PutLe32(p, 24, phrase.length);
            PutLe32(p, 28, phrase.pageWord);
            PutLe32(p, 32, phrase.pageNumber);
            iph.replace((phrase.slot - 1) * kIphSize, kIphSize, p);
        }
        // Written even for a section without phrases, as an empty file. Two sections with the same
        // base name would overwrite each other's phrases.
        WriteFileBytes(IphPath(dir, section), iph);
    }
    WriteFileBytes(IscPath(dir, old), isc);
}

}  // namespace kelm::book::testing
