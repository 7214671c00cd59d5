// The unit voice database and the phrase dictionary over any bytes: the first byte says
// which (even: a voice file, odd: a phrase dictionary), the rest is the file. Rules: an
// open voice's every unit, reference, run and table entry reads inside the file (the
// accessors answer for any number, AddressSanitizer watches the mapping); its pieces walk
// ends (no unit yields more pieces than the file has bytes); every sample given reads
// inside the mapping or the work area; a phrase dictionary's entry is found by its key (the first
// of that key).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "speech/unitsynth/CVoiceDatabase.h"
#include "speech/unitsynth/PhraseDictionary.h"

namespace {

volatile long g_sampleSum = 0;

void ReadVoice(const std::string& path, size_t fileBytes)
{
    CVoiceDatabase voice;
    if (voice.Open(path.c_str()) != CVoiceDatabase::kOk) return;
    for (DWORD row = 0; row <= voice.GetPairRowCount() && row < 64; ++row)
        for (DWORD column = 0; column <= CVoiceDatabase::kPairColumns; ++column) (void)voice.GetPairEntry(row, column);
    for (DWORD row = 0; row <= voice.GetConsonantRowCount() && row < 64; ++row)
        for (DWORD column = 0; column <= CVoiceDatabase::kConsonantColumns; ++column)
            (void)voice.GetConsonantEntry(row, column);
    for (DWORD run = 0; run <= voice.GetRunCount() && run < 256; ++run) {
        DWORD first = 0, end = 0;
        (void)voice.GetRun(run, first, end);
    }
    for (DWORD index = 0; index <= voice.GetReferenceCount() && index < 4096; ++index) (void)voice.GetReference(index);
    std::vector<kelm::unitsynth::VoicePiece> pieces;
    for (DWORD unit = 0; unit <= voice.GetUnitCount() && unit < 128; ++unit) {
        const DWORD length = voice.GetUnitLength(unit);
        (void)voice.GetUnitString(unit);
        for (DWORD position = 0; position <= length && position < 256; ++position) {
            (void)voice.GetLevel(unit, position);
            pieces.clear();
            if (!voice.GetPieces(unit, position, pieces)) continue;
            kelm::fuzz::Rule(pieces.size() <= fileBytes, "the pieces walk ends", std::to_string(pieces.size()));
            for (const kelm::unitsynth::VoicePiece& piece : pieces) {
                const DWORD first = piece.position > piece.left ? piece.position - piece.left : 0;
                // Every sample given is read: AddressSanitizer sees one outside the mapping or
                // the work area.
                long sum = 0;
                for (const SHORT sample : voice.GetSamples(first, piece.left + piece.right)) sum += sample;
                g_sampleSum = g_sampleSum + sum;
            }
        }
    }
}

void ReadPhrases(std::span<const BYTE> file)
{
    kelm::unitsynth::CPhraseDictionary phrases;
    if (phrases.Parse(file) != kelm::unitsynth::CPhraseDictionary::kOk) return;
    for (const kelm::unitsynth::PhraseEntry& entry : phrases.Entries())
        kelm::fuzz::Rule(phrases.Find(entry.key) != nullptr, "an entry is found by its key", std::to_string(entry.key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        const std::string path = kelm::fuzz::WriteInput("voice.dat", data + 1, size - 1);
        ReadVoice(path, size - 1);
    } else {
        ReadPhrases(std::span<const BYTE>(data + 1, size - 1));
    }
    return 0;
}
