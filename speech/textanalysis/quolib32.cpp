// The exported functions of libquolib32.so: flat forwarders to the library's C++ parts.
#include "speech/textanalysis/quolib32.h"

#include "platform/WinMemory.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/Conversion.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/FrontStep.h"
#include "speech/textanalysis/InlineTags.h"
#include "speech/textanalysis/Numerals.h"
#include "speech/textanalysis/Romaji.h"
#include "speech/textanalysis/UserDict.h"

using kelm::speech::DictStore;

namespace {

// A string_view must not be built from a null pointer, so null becomes an empty view.
std::string_view TextOf(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Copies the text with its zero. The buffer's size is not known here, so the caller must provide
// size + 1 bytes; a null buffer is skipped.
void CopyOut(const std::string& text, char* out)
{
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
}

}  // namespace

extern "C" {

int VMDictSet(const char* basicFolder, const char* userFolder) { return DictStore::Instance().Open(basicFolder, userFolder); }

void VMDictClose(void) { DictStore::Instance().Close(); }

int GetBasicDictPath(char* buffer) { return static_cast<int>(DictStore::Instance().CopyBasicFolder(buffer)); }

int GetUserDictPath(char* buffer) { return static_cast<int>(DictStore::Instance().CopyUserFolder(buffer)); }

void UserDictEnable(int dict) { DictStore::Instance().SetDisabled(dict, false); }

void UserDictDisable(int dict) { DictStore::Instance().SetDisabled(dict, true); }

// The store keeps a disabled flag and it is passed on as it is, so 0 means the dictionary is
// enabled, contrary to what the name suggests.
int GetUserDictEnabled(int dict) { return DictStore::Instance().DisabledFlag(dict); }

void VMUserDictEnable(int dict) { UserDictEnable(dict); }

void VMUserDictDisable(int dict) { UserDictDisable(dict); }

int VMGetUserDictEnabled(int dict) { return GetUserDictEnabled(dict); }

int AddVmDict(const char* word, const char* entry)
{
    if (!word || !entry) return -1;
    return kelm::speech::AddWord(word, entry);
}

void SetAddDict(int dict) { kelm::speech::SetAddDictTarget(dict); }

int DelVmDict(const char* word, const char* reading, int pos, int accent, int selector)
{
    // A null reading turns into an empty one, which asks for the whole word to be deleted instead
    // of a single reading.
    return word ? kelm::speech::DeleteWord(word, TextOf(reading), pos, accent, selector) : -1;
}

int DelVmUserDict(const char* word, const char* /*unused*/, int pos, int accent, int dict)
{
    return word ? kelm::speech::DeleteUserWord(word, pos, accent, dict) : -1;
}

int UDictGetWord(const char* word, char* reading, int* pos, int* accent, int number, int dict)
{
    if (!word) return -1;
    std::string text;
    int posCode = 0;
    int accentValue = 0;
    // Results go to locals first, so a negative count leaves the caller's reading, pos and accent
    // untouched. Each of the three outputs may be null.
    const int count = kelm::speech::GetWord(word, number, dict, text, posCode, accentValue);
    if (count < 0) return -1;
    CopyOut(text, reading);
    if (pos) *pos = posCode;
    if (accent) *accent = accentValue;
    return count;
}

int UDictGetList(char* headword, int dict, int line)
{
    std::string text;
    if (kelm::speech::GetListWord(dict, line, text) != 0) return -1;
    CopyOut(text, headword);
    return 0;
}

int VMIsHankaku(const char* text, char* out, int* kind)
{
    char half[kelm::speech::kHalfWidthBytesMax];
    int cls = 0;
    // A null text is looked up as an empty one, so the outputs are still filled.
    const int taken = kelm::speech::HalfWidthCharacter(text ? text : "", half, &cls);
    // Copies only up to the zero, so the caller's buffer needs room for the form itself and not
    // for the whole local array.
    if (out) std::memcpy(out, half, std::strlen(half) + 1);
    if (kind) *kind = cls;
    return taken;
}

void VMConvertHankaku(const char* text, char* out)
{
    if (!out) return;
    // Unlike the conversion calls, which write nothing for a null text, this one still hands back
    // an empty string.
    if (!text) {
        out[0] = '\0';
        return;
    }
    kelm::speech::ConvertHankaku(text, out);
}

void VMSetTagRegistration(int on) { kelm::speech::SetTagRegistration(on != 0); }

int VMQUOLIBVersion(void) { return kelm::speech::kConversionVersion; }

int VMConvert(const char* text, char* out)
{
    if (!text || !out) return 0;
    std::string reading;
    const int taken = kelm::speech::ConvertSentence(text, reading);
    CopyOut(reading, out);
    return taken;
}

int VMfConvert(const char* text, char* out)
{
    if (!text || !out) return 0;
    std::string reading;
    // The length handed over is that of the whole remaining text; the chunk's end is found by the
    // conversion, and the return value tells where to go on.
    const int taken = kelm::speech::ConvertChunk(text, static_cast<int>(std::strlen(text)), reading);
    CopyOut(reading, out);
    return taken;
}

// Shared body of VMtConvert and VMnConvert, which differ only in the joined flag. All three
// pointers are required.
static int RawConvert(const char* text, char* groups, void* table, bool joined)
{
    if (!text || !groups || !table) return 0;
    std::string out;
    // Zeroed first, so records the analysis does not fill reach the caller as zeros.
    std::array<uint8_t, kelm::speech::kSegmentTableBytes> bytes{};
    const int taken = kelm::speech::ConvertRaw(text, joined, out, bytes);
    CopyOut(out, groups);
    // The full table is copied whatever the text's length: 30 records of 9 fields of 4 bytes make
    // 1,080 bytes. Copying bytes also spares the caller any alignment rule.
    std::memcpy(table, bytes.data(), bytes.size());
    return taken;
}

int VMtConvert(const char* text, char* groups, void* table) { return RawConvert(text, groups, table, true); }

int VMnConvert(const char* text, char* groups, void* table) { return RawConvert(text, groups, table, false); }

int VMConvert_N(const char* text, char* out)
{
    if (!text || !out) return 0;
    std::string reading;
    const int taken = kelm::speech::ConvertSentence(text, reading);
    // Only the output is reduced to plain kana; the count returned still refers to bytes of the
    // source text, so it can be used to step to the rest.
    CopyOut(kelm::speech::PlainKana(reading), out);
    return taken;
}

char* VMConvert_NX(const char* text, const char* key)
{
    if (!text) return nullptr;
    const std::string result = kelm::speech::ReadingsWithKey(text, key);
    // LPTR zero-fills the block, so the extra byte is already the terminator and the copy below
    // leaves it out. A 5-byte result gets 6 bytes.
    auto* out = static_cast<char*>(LocalAlloc(LPTR, result.size() + 1));
    if (out) std::memcpy(out, result.data(), result.size());
    return out;
}

static std::atomic<int> g_skipMask{kelm::speech::kSkipReadingDefaultMask};

int VMTobashiYomiEx(const char* text, char* readings, char* surfaces, int mask)
{
    if (!text || !readings || !surfaces) return 0;
    g_skipMask.store(mask);
    std::string picked;
    std::string words;
    // One pass fills both strings, the readings and the matching surface words, and they are
    // copied out only after it ends.
    const int taken = kelm::speech::SkipReading(text, mask, picked, words);
    CopyOut(picked, readings);
    CopyOut(words, surfaces);
    return taken;
}

int VMTobashiYomi(const char* text, char* readings, char* surfaces)
{
    return VMTobashiYomiEx(text, readings, surfaces, kelm::speech::kSkipReadingDefaultMask);
}

int VMConvertFj(const char* text, char* out)
{
    if (!text || !out) return 0;
    std::string reading;
    const int taken = kelm::speech::ConvertSentence(text, reading);
    std::string rendered = kelm::speech::RenderFrontStep(reading, ' ');
    // The rendered form is cut to the same limit as a reading string, so a 241-byte buffer holds
    // it with its zero. The cut does not change the consumed count, which comes from the
    // conversion before it.
    if (rendered.size() > static_cast<size_t>(kelm::speech::kReadingStringLimit)) rendered.resize(kelm::speech::kReadingStringLimit);
    CopyOut(rendered, out);
    return taken;
}

// Reads the same switch that SearchWord sets for control words of kinds 2 and 3, so the answer can
// change after a conversion without any call to VMSetBouYomi.
int VMGetBouYomi(void) { return kelm::speech::DigitByDigitReading() ? 1 : 0; }

int VMSetBouYomi(int value)
{
    kelm::speech::SetDigitByDigitReading(value != 0);
    // Returns the argument unchanged, not the stored state: a value of 5 returns 5, while
    // VMGetBouYomi then gives 1.
    return value;
}

void VMSetRomajiMode(int mode) { kelm::speech::SetRomajiMode(mode); }

void VMSetRomajiMojisu(int count) { kelm::speech::SetRomajiMinimum(count); }

}  // extern "C"
