// Little-endian codecs of the project records, field by field in file order.
#include "lib/book/ImdRecords.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/book/XmlEntities.h"
#include "platform/ByteCodec.h"

namespace kelm::book {
namespace {

/// Project records are whole fixed-size spans, so a field past the end is a layout bug.
class RecordWriter {
public:
    // The writer moves forward through the span as fields are put, so the order of the Put calls
    // is the record's layout.
    explicit RecordWriter(std::span<BYTE> out) noexcept : m_writer(out) {}
    void Put(DWORD value) noexcept { m_writer.Le32(value); Check(); }
    void Put(int value) noexcept { m_writer.LeInt32(value); Check(); }
    void PutBytes(const char* bytes, size_t count) noexcept { m_writer.Bytes(bytes, count); Check(); }
    size_t Position() const noexcept { return m_writer.Position(); }

private:
    // Runs after every field, so a debug build stops at the first field that does not fit. With
    // NDEBUG defined the assert disappears.
    void Check() const noexcept { assert(m_writer.Ok() && "record field past the record's end"); }
    kelm::platform::ByteWriter m_writer;
};

/// Reads what RecordWriter writes.
class RecordReader {
public:
    // Mirrors the writer call for call: a field put as int is read with Int, one put as DWORD with
    // Dword, and in the same order.
    explicit RecordReader(std::span<const BYTE> in) noexcept : m_reader(in) {}
    DWORD Dword() noexcept { const DWORD value = m_reader.Le32(); Check(); return value; }
    int Int() noexcept { const int value = m_reader.LeInt32(); Check(); return value; }
    void Bytes(char* out, size_t count) noexcept { m_reader.Bytes(out, count); Check(); }
    size_t Position() const noexcept { return m_reader.Position(); }

private:
    void Check() const noexcept { assert(m_reader.Ok() && "record field past the record's end"); }
    kelm::platform::ByteReader m_reader;
};

}  // namespace

// The order of the statements fixes each field's place in the file, whatever order or padding the
// struct has in memory. Adding, moving or dropping a field here needs the same change in
// DecodeProjectData, and the final assert catches only a wrong total, not two fields swapped.
void EncodeProjectData(const IMD_PROJECT_DATA& h, std::span<BYTE, IMD_PROJECT_DATA_SIZE> out) noexcept
{
    RecordWriter w(out);
    w.Put(h.dwMagic);
    w.Put(h.dwHeaderSize);
    w.Put(h.dwSectionSize);
    w.Put(h.dwPhraseSize);
    w.Put(h.dwReserved16);
    for (DWORD value : h.dwUser) w.Put(value);
    // Both names go out at their full fixed width, including the bytes after the NUL, so the
    // arrays should be zeroed before they are filled, as EmptyProjectData does.
    w.PutBytes(h.szTextTableName, IMD_FILE_NAME_SIZE);
    w.PutBytes(h.szPhraseFileName, IMD_FILE_NAME_SIZE);
    w.Put(h.dwFormat);
    w.Put(h.dwBitRate);
    w.Put(h.dwSampleRate);
    w.Put(h.dwChannels);
    w.Put(h.dwVolume);
    w.Put(h.dwVolumes);
    for (DWORD value : h.dwReserved124) w.Put(value);
    w.Put(h.iFirstSecID);
    w.Put(h.iLastSecID);
    w.Put(h.dwSectionCount);
    w.Put(h.dwMaxPage);
    w.Put(h.dwReserved148);
    w.Put(h.dwLastAudioNo);
    w.Put(h.dwAudioDirOfs);
    w.Put(h.dwTitleOfs);
    w.Put(h.dwAuthorOfs);
    w.Put(h.dwSourceOfs);
    w.Put(h.dwPublisherOfs);
    w.Put(h.dwLanguageOfs);
    // The two halves of the audio size are not neighbours: the low word is at byte 180, then come
    // six text offsets, and the high word ends the record at byte 208.
    w.Put(h.dwAudioSizeLow);
    w.Put(h.dwIdentifierOfs);
    w.Put(h.dwCharsetOfs);
    w.Put(h.dwNarratorOfs);
    w.Put(h.dwGenreOfs);
    w.Put(h.dwGenreSchemeOfs);
    w.Put(h.dwProducerOfs);
    w.Put(h.dwAudioSizeHigh);
    assert(w.Position() == IMD_PROJECT_DATA_SIZE && "header layout covers 212 bytes");
}

// Only unpacks: the magic and the three record sizes are stored as found, so comparing them with
// the expected values is left to the caller.
void DecodeProjectData(std::span<const BYTE, IMD_PROJECT_DATA_SIZE> in, IMD_PROJECT_DATA& h) noexcept
{
    RecordReader r(in);
    h.dwMagic = r.Dword();
    h.dwHeaderSize = r.Dword();
    h.dwSectionSize = r.Dword();
    h.dwPhraseSize = r.Dword();
    h.dwReserved16 = r.Dword();
    for (DWORD& value : h.dwUser) value = r.Dword();
    r.Bytes(h.szTextTableName, IMD_FILE_NAME_SIZE);
    r.Bytes(h.szPhraseFileName, IMD_FILE_NAME_SIZE);
    h.dwFormat = r.Dword();
    h.dwBitRate = r.Dword();
    h.dwSampleRate = r.Dword();
    h.dwChannels = r.Dword();
    h.dwVolume = r.Dword();
    h.dwVolumes = r.Dword();
    for (DWORD& value : h.dwReserved124) value = r.Dword();
    h.iFirstSecID = r.Int();
    h.iLastSecID = r.Int();
    h.dwSectionCount = r.Dword();
    h.dwMaxPage = r.Dword();
    h.dwReserved148 = r.Dword();
    h.dwLastAudioNo = r.Dword();
    h.dwAudioDirOfs = r.Dword();
    h.dwTitleOfs = r.Dword();
    h.dwAuthorOfs = r.Dword();
    h.dwSourceOfs = r.Dword();
    h.dwPublisherOfs = r.Dword();
    h.dwLanguageOfs = r.Dword();
    h.dwAudioSizeLow = r.Dword();
    h.dwIdentifierOfs = r.Dword();
    h.dwCharsetOfs = r.Dword();
    h.dwNarratorOfs = r.Dword();
    h.dwGenreOfs = r.Dword();
    h.dwGenreSchemeOfs = r.Dword();
    h.dwProducerOfs = r.Dword();
    h.dwAudioSizeHigh = r.Dword();
    assert(r.Position() == IMD_PROJECT_DATA_SIZE && "header layout covers 212 bytes");
}

// Fifteen 32-bit fields make the 60 bytes. DecodeSectionData must list them in the same order.
void EncodeSectionData(const IMD_SECTION_DATA& s, std::span<BYTE, IMD_SECTION_DATA_SIZE> out) noexcept
{
    RecordWriter w(out);
    w.Put(s.iOwnID);
    w.Put(s.iPrevID);
    w.Put(s.iNextID);
    w.Put(s.iLevel);
    w.Put(s.iFirstPhrID);
    w.Put(s.iLastPhrID);
    w.Put(s.dwPhraseCount);
    w.Put(s.iMaxPage);
    w.Put(s.dwGroupCount);
    w.Put(s.dwDuration);
    w.Put(s.dwHeadingOfs);
    w.Put(s.dwSecondOfs);
    w.Put(s.dwThirdOfs);
    w.Put(s.dwCopyRight);
    w.Put(s.dwElapsed);
    assert(w.Position() == IMD_SECTION_DATA_SIZE && "section layout covers 60 bytes");
}

// IDs, level and highest page are read as signed, so a stored FF FF FF FF comes back as -1; the
// counts, times and offsets stay unsigned.
void DecodeSectionData(std::span<const BYTE, IMD_SECTION_DATA_SIZE> in, IMD_SECTION_DATA& s) noexcept
{
    RecordReader r(in);
    s.iOwnID = r.Int();
    s.iPrevID = r.Int();
    s.iNextID = r.Int();
    s.iLevel = r.Int();
    s.iFirstPhrID = r.Int();
    s.iLastPhrID = r.Int();
    s.dwPhraseCount = r.Dword();
    s.iMaxPage = r.Int();
    s.dwGroupCount = r.Dword();
    s.dwDuration = r.Dword();
    s.dwHeadingOfs = r.Dword();
    s.dwSecondOfs = r.Dword();
    s.dwThirdOfs = r.Dword();
    s.dwCopyRight = r.Dword();
    s.dwElapsed = r.Dword();
    assert(r.Position() == IMD_SECTION_DATA_SIZE && "section layout covers 60 bytes");
}

// The eleven fields must keep the order DecodePhraseData reads them in. That function steps
// through the bytes on its own, without a RecordReader, so no assert there would notice a
// difference.
void EncodePhraseData(const IMD_PHRASE_DATA& p, std::span<BYTE, IMD_PHRASE_DATA_SIZE> out) noexcept
{
    RecordWriter w(out);
    w.Put(p.iOwnID);
    w.Put(p.iPrevID);
    w.Put(p.iNextID);
    w.Put(p.dwMark);
    w.Put(p.dwStart);
    w.Put(p.dwInner);
    w.Put(p.dwEnd);
    w.Put(p.dwFlags);
    w.Put(p.dwAudioNameOfs);
    w.Put(p.dwPageTextOfs);
    w.Put(p.dwPhraseStrOfs);
    assert(w.Position() == IMD_PHRASE_DATA_SIZE && "phrase layout covers 44 bytes");
}

void DecodePhraseData(std::span<const BYTE, IMD_PHRASE_DATA_SIZE> in, IMD_PHRASE_DATA& p) noexcept
{
    // Eleven 32-bit fields and nothing else: read at fixed places, with no bounds to check
    // (a phrase is decoded several times a step of a walk).
    static_assert(IMD_PHRASE_DATA_SIZE == 11 * 4, "phrase layout covers 44 bytes");
    const BYTE* at = in.data();
    // Each call takes the next four bytes and moves on, so the first returns bytes 0 to 3 and the
    // eleventh bytes 40 to 43. The calls must stay separate statements in file order.
    auto field = [&at] {
        DWORD value = 0;
        // Both branches give the same value: bytes 2C 00 00 00 read as 44 on either kind of host.
        // Copying with memcpy also works when the span is not aligned for a DWORD, which a pointer
        // cast would not allow.
        if constexpr (std::endian::native == std::endian::little) {
            // The stored order is the host's: one load a field, where the byte-wise
            // assembly took a dozen instructions (a walk decodes 21,000 phrases a book).
            std::memcpy(&value, at, sizeof value);
        } else {
            value = kelm::platform::LoadLe32(at);
        }
        at += 4;
        return value;
    };
    p.iOwnID = static_cast<int>(field());
    p.iPrevID = static_cast<int>(field());
    p.iNextID = static_cast<int>(field());
    p.dwMark = field();
    p.dwStart = field();
    p.dwInner = field();
    p.dwEnd = field();
    p.dwFlags = field();
    p.dwAudioNameOfs = field();
    p.dwPageTextOfs = field();
    p.dwPhraseStrOfs = field();
}

// The braces zero every number, name and reserved word; then the twelve text offsets are set to
// IMD_NO_TEXT, so that a text not stored is marked as such instead of pointing at offset 0.
IMD_PROJECT_DATA EmptyProjectData() noexcept
{
    IMD_PROJECT_DATA header{};
    for (DWORD IMD_PROJECT_DATA::*offset : ProjectTextOffsets())
        header.*offset = IMD_NO_TEXT;
    return header;
}

// Starts from the empty header and adds what describes the format: the magic, the record sizes
// this code encodes and the two companion file names. Audio format, counts and IDs remain zero for
// the caller to fill.
IMD_PROJECT_DATA NewProjectData() noexcept
{
    IMD_PROJECT_DATA header = EmptyProjectData();
    header.dwMagic = IMD_PROJECT_MAGIC;
    header.dwHeaderSize = IMD_PROJECT_DATA_SIZE;
    header.dwSectionSize = IMD_SECTION_DATA_SIZE;
    header.dwPhraseSize = IMD_PHRASE_DATA_SIZE;
    header.dwReserved16 = 20;
    // sizeof counts the NUL, and the rest of the name field is already zero from EmptyProjectData.
    std::memcpy(header.szTextTableName, IMD_TEXT_TABLE_FILE_NAME, sizeof IMD_TEXT_TABLE_FILE_NAME);
    std::memcpy(header.szPhraseFileName, IMD_PHRASE_FILE_NAME, sizeof IMD_PHRASE_FILE_NAME);
    return header;
}

// Writes a length word, the text and a NUL, and returns the bytes used. The stored length counts
// the NUL but not itself: "abc" stores 4 and returns 8, and an empty text stores 1 and returns 5.
DWORD EncodeTextEntry(std::string_view text, std::span<BYTE, IMD_TEXT_LENGTH_SIZE + IMD_TEXT_ENTRY_MAX> out) noexcept
{
    // A longer text is cut here, with one byte kept for the NUL, so the entry always fits the
    // span.
    const size_t length = std::min<size_t>(text.size(), IMD_TEXT_ENTRY_MAX - 1);
    RecordWriter w(out);
    w.Put(static_cast<DWORD>(length + 1));
    w.PutBytes(text.data(), length);
    // The NUL is stored past the writer, whose position does not move; hence the + 1 in the
    // result.
    out[w.Position()] = '\0';
    return static_cast<DWORD>(w.Position() + 1);
}

// The list is static, so the returned span stays valid after the call. A text offset added to the
// header must be listed here too, or EmptyProjectData leaves it at 0 instead of IMD_NO_TEXT.
std::span<DWORD IMD_PROJECT_DATA::* const> ProjectTextOffsets() noexcept
{
    static constexpr DWORD IMD_PROJECT_DATA::* offsets[] = {
        &IMD_PROJECT_DATA::dwAudioDirOfs,   &IMD_PROJECT_DATA::dwTitleOfs,
        &IMD_PROJECT_DATA::dwAuthorOfs,     &IMD_PROJECT_DATA::dwSourceOfs,
        &IMD_PROJECT_DATA::dwPublisherOfs,  &IMD_PROJECT_DATA::dwLanguageOfs,
        &IMD_PROJECT_DATA::dwIdentifierOfs, &IMD_PROJECT_DATA::dwCharsetOfs,
        &IMD_PROJECT_DATA::dwNarratorOfs,   &IMD_PROJECT_DATA::dwGenreOfs,
        &IMD_PROJECT_DATA::dwGenreSchemeOfs, &IMD_PROJECT_DATA::dwProducerOfs,
    };
    return offsets;
}

// Accepts plain and already escaped text alike by undoing the five named entities first and then
// escaping: "A & B" and "A &amp; B" both end as "A &amp; B".
void EscapeStoredText(CString& text)
{
    // "&amp;" is undone last and done first, so every text comes out escaped exactly once.
    text.Replace("&lt;", "<");
    text.Replace("&gt;", ">");
    text.Replace("&quot;", "\"");
    text.Replace("&apos;", "'");
    // Undone earlier, it would unescape twice: "&amp;lt;" would turn into "&lt;" and then "<".
    // Done last, it stops at "&lt;", and the loop below restores "&amp;lt;".
    text.Replace("&amp;", "&");
    // A numeric character reference stands for a character the project's code page cannot
    // hold (a book's "&#233;" in a Shift_JIS project): it is kept, as the writers keep it.
    const std::string_view raw(text);
    std::string escaped;
    escaped.reserve(raw.size() + raw.size() / 4);
    // Going byte by byte is sound in Shift_JIS, because the second byte of a double-byte character
    // is 0x40 or above and the five escaped characters are all below that.
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '&') {
            // The bound is tested first, so an "&" at the very end of the text is not read past
            // and is escaped as an ordinary one.
            const bool numeric = i + 1 < raw.size() && raw[i + 1] == '#';
            const size_t reference = numeric ? XmlReferenceLength(raw, i) : 0;
            if (reference > 0) {
                escaped.append(raw.substr(i, reference));
                // The loop adds the last step itself: "&#233;" is six bytes long, so i moves on by
                // five here and by one in the loop header.
                i += reference - 1;
            } else {
                // Also taken for named entities outside the five: "&eacute;" becomes
                // "&amp;eacute;".
                escaped += "&amp;";
            }
        } else if (c == '<') {
            escaped += "&lt;";
        } else if (c == '>') {
            escaped += "&gt;";
        } else if (c == '"') {
            escaped += "&quot;";
        } else if (c == '\'') {
            escaped += "&apos;";
        } else {
            escaped += c;
        }
    }
    // Until this point raw looks into text's own characters, so the result is gathered apart and
    // text is replaced only after the loop.
    text = CString(escaped);
}

}  // namespace kelm::book
