// Conversion of old-format projects: reads the old records field by field and writes the
// current project's records, texts and header into work files that take the project names
// only when the whole old book converted.
#include "lib/book/CConvertImd.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "lib/book/CIntermediateBookDetail.h"
#include "lib/book/CKELMMLString.h"
#include "lib/book/ImdMessages.h"
#include "lib/book/ProjectFiles.h"
#include "lib/book/ProjectWriter.h"
#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

using kelm::book::detail::DirectoryOf;
using kelm::book::SeekTo;
using kelm::platform::ByteReader;
using kelm::platform::FileHandle;

namespace {

constexpr kelm::platform::TraceTag kTrace("@old project");

// The old project file: its first 560 bytes.
constexpr DWORD kOldProjectSize = 560;
constexpr size_t kOldProjectText = 0, kOldProjectTextSize = 8;  // up to the bit rate
constexpr size_t kOldBitRate = 8, kOldFirstSection = 12, kOldSectionCount = 20, kOldValue24 = 24,
                 kOldLastAudio = 28;
constexpr size_t kOldTitle = 44, kOldAuthor = 172, kOldSource = 300, kOldPublisher = 428;
constexpr size_t kOldTextSize = 128;

// The old section file: 172-byte records, id n at (n - 1) x 172. The stored duration at
// 36 is not read: every total of the new project comes from what is written.
constexpr DWORD kOldSectionSize = 172;
constexpr size_t kOldSecNext = 8, kOldSecLevel = 12, kOldSecPhraseFile = 16, kOldSecFirstPhrase = 24,
                 kOldSecCount = 32, kOldSecHeading = 40, kOldSecAudioKind = 168;
constexpr size_t kOldNameSize = 8;

// An old phrase file: 36-byte records, id n at (n - 1) x 36.
constexpr DWORD kOldPhraseSize = 36;
constexpr size_t kOldPhrNext = 8, kOldPhrAudio = 12, kOldPhrStart = 20, kOldPhrLength = 24,
                 kOldPhrPageWord = 28, kOldPhrPageNumber = 32;

constexpr int kLowestLevel = 1, kHighestLevel = 6;

// "古いプロジェクトファイルが開けない"
constexpr char kOldProjectOpenText[] = "\x8C\xC3\x82\xA2\x83v\x83\x8D\x83W\x83" "F\x83N\x83g\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8AJ\x82\xAF\x82\xC8\x82\xA2";
// "古いセクションファイルが開けない"
constexpr char kOldSectionOpenText[] = "\x8C\xC3\x82\xA2\x83Z\x83N\x83V\x83\x87\x83\x93\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8AJ\x82\xAF\x82\xC8\x82\xA2";
// "新しいNCCファイルが開けない"
constexpr char kNewNccOpenText[] = "\x90V\x82\xB5\x82\xA2NCC\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8AJ\x82\xAF\x82\xC8\x82\xA2";
// "テキストテーブルファイルが開けない"
constexpr char kTextTableOpenText[] = "\x83" "e\x83L\x83X\x83g\x83" "e\x81[\x83u\x83\x8B\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8AJ\x82\xAF\x82\xC8\x82\xA2";
// "新フレーズファイルが開けない"
constexpr char kNewPhraseOpenText[] = "\x90V\x83t\x83\x8C\x81[\x83Y\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8AJ\x82\xAF\x82\xC8\x82\xA2";
// "古いフレーズファイルが開けない"
constexpr char kOldPhraseOpenText[] = "\x8C\xC3\x82\xA2\x83t\x83\x8C\x81[\x83Y\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8AJ\x82\xAF\x82\xC8\x82\xA2";
// "SW インデックス０エラー"
constexpr char kSectionIdZeroTrace[] = "SW \x83" "C\x83\x93\x83" "f\x83" "b\x83N\x83X\x82O\x83G\x83\x89\x81[";
// "SW 書き込みサイズ"
constexpr char kSectionWriteTrace[] = "SW \x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x83T\x83" "C\x83Y";
// "SW 書き込みサイズエラー"
constexpr char kSectionWriteSizeTrace[] = "SW \x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x83T\x83" "C\x83Y\x83G\x83\x89\x81[";

/// One file of the new project: its name, the work file it is written as, and the text
/// of the message box shown when it cannot be made.
struct NewFile {
    const char* name;
    const char* openFailure;
};
constexpr NewFile kNccFile{IMD_NCC_FILE_NAME, kNewNccOpenText};
constexpr NewFile kTextFile{IMD_TEXT_TABLE_FILE_NAME, kTextTableOpenText};
constexpr NewFile kPhraseFile{IMD_PHRASE_FILE_NAME, kNewPhraseOpenText};
// In the order they are opened.
constexpr std::array<const NewFile*, 3> kNewFiles{&kNccFile, &kTextFile, &kPhraseFile};
// In the order they are renamed: the project exists once "Ncc.imdn" does, so it goes last.

/// The text of a fixed field: up to its first NUL, never past the field (old fields need
/// not hold a NUL when the text fills them).
std::string_view FieldText(std::span<const BYTE> bytes, size_t pos, size_t size) noexcept
{
    const char* field = reinterpret_cast<const char*>(bytes.data() + pos);
    const void* nul = std::memchr(field, '\0', size);
    return std::string_view(field, nul ? static_cast<const char*>(nul) - field : size);
}

/// The section file of an old project: its path with the extension replaced by ".isc".
CString SectionFilePath(const char* path)
{
    const KELMMLPATHPARTS parts = CKELMMLString::SplitPath(path);
    return CString((parts.dir + parts.name + ".isc").c_str());
}

/// Opens an old file for reading, without sharing. Only a regular file is opened, so a
/// FIFO or a device named like an old file cannot block or feed the conversion.
FileHandle OpenOldFile(const CString& path)
{
    if (kelm::platform::GetPathKind(path) != kelm::platform::PathKind::File) return FileHandle();
    return FileHandle(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

/// Reads exactly size bytes at offset; false on a failed or short read.
bool ReadExactly(HANDLE file, uint64_t offset, BYTE* buffer, DWORD size)
{
    DWORD read = 0;
    return SeekTo(file, offset) && ReadFile(file, buffer, size, &read, nullptr) && read == size;
}

/// Writes size bytes at offset: 1 whole, 0 failed, -1 short.

}  // namespace

/// An old section record, as far as the conversion uses it.
struct CConvertImd::OldSection {
    int id = 0;
    int next = 0;
    int level = 0;
    std::string phraseFile;  // base name, up to 8 bytes
    int firstPhrase = 0;
    DWORD phraseCount = 0;
    std::string heading;     // up to 128 bytes
    DWORD audioKind = 0;
};

/// An old phrase record, as far as the conversion uses it.
struct CConvertImd::OldPhrase {
    int id = 0;
    std::string audio;       // base name, up to 8 bytes
    DWORD start = 0;
    DWORD length = 0;
    DWORD pageWord = 0;
    DWORD pageNumber = 0;
};

CConvertImd::~CConvertImd()
{
    if (m_state != State::Closed) (void)CloseConvert();
}

// ---------------------------------------------------------------------------------------
// Opening

int CConvertImd::RefuseOpen(const char* message)
{
    CloseFiles();
    m_state = State::Closed;
    if (message) MessageBoxA(nullptr, message, kelm::book::detail::kErrorCaption, MB_OK);
    return -1;
}

int CConvertImd::OpenConvert(const char* path)
{
    if (m_state != State::Closed) {
        kTrace("a conversion is already open");
        return -1;
    }
    if (path == nullptr || *path == '\0') return RefuseOpen(kOldProjectOpenText);
    m_strProjectDir = DirectoryOf(path);
    m_Header = kelm::book::NewProjectData();
    m_LastSection = IMD_SECTION_DATA{};
    m_dwConverted = m_dwPhrasesWritten = m_dwElapsed = 0;
    m_OldSectionsSeen.clear();

    std::array<BYTE, kOldProjectSize> project{};
    m_hOldProject = OpenOldFile(path);
    if (!m_hOldProject || !ReadExactly(m_hOldProject.Get(), 0, project.data(), kOldProjectSize)) {
        kTrace("%s cannot be opened or holds fewer than %u bytes", path, kOldProjectSize);
        return RefuseOpen(kOldProjectOpenText);
    }
    m_hOldSection = OpenOldFile(SectionFilePath(path));
    if (!m_hOldSection) return RefuseOpen(kOldSectionOpenText);

    // A project already in the directory is never replaced, nor are files of its name.
    for (const NewFile* file : kNewFiles) {
        if (GetFileAttributesA(m_strProjectDir + file->name) != INVALID_FILE_ATTRIBUTES) {
            kTrace("%s already exists and is not replaced", file->name);
            return RefuseOpen(file->openFailure);
        }
    }
    const kelm::book::ProjectFileNames names{IMD_NCC_FILE_NAME, IMD_PHRASE_FILE_NAME, IMD_TEXT_TABLE_FILE_NAME};
    if (m_Writer.Create(m_strProjectDir, names) != kelm::book::BookStatus::Ok)
        return RefuseOpen(kNewNccOpenText);

    const DWORD oldCount = ByteReader(project, kOldSectionCount).Le32();
    if (oldCount > INT_MAX) {
        kTrace("section count %u is impossible", oldCount);
        return RefuseOpen(nullptr);
    }
    m_dwOldSectionCount = oldCount;
    m_iNextOldSecID = ByteReader(project, kOldFirstSection).LeInt32();

    // The header. The first and last section and the count are those converted so far:
    // the old ids are not the new ones.
    IMD_PROJECT_DATA& h = m_Header;
    std::array<BYTE, sizeof h.dwUser> user{};
    const std::string_view oldText = FieldText(project, kOldProjectText, kOldProjectTextSize);
    std::memcpy(user.data(), oldText.data(), oldText.size());
    ByteReader userWords(user);
    for (DWORD& word : h.dwUser) word = userWords.Le32();
    h.dwBitRate = ByteReader(project, kOldBitRate).Le32();
    h.dwReserved148 = ByteReader(project, kOldValue24).Le32();
    h.dwLastAudioNo = ByteReader(project, kOldLastAudio).Le32();
    const std::pair<size_t, DWORD IMD_PROJECT_DATA::*> texts[] = {
        {kOldTitle, &IMD_PROJECT_DATA::dwTitleOfs},
        {kOldAuthor, &IMD_PROJECT_DATA::dwAuthorOfs},
        {kOldSource, &IMD_PROJECT_DATA::dwSourceOfs},
        {kOldPublisher, &IMD_PROJECT_DATA::dwPublisherOfs},
    };
    for (const auto& [position, offset] : texts) {
        h.*offset = AppendEscapedText(FieldText(project, position, kOldTextSize));
        if (h.*offset == IMD_NO_TEXT) return RefuseOpen(nullptr);
    }
    m_state = State::Converting;
    return static_cast<int>(m_dwOldSectionCount);
}

// ---------------------------------------------------------------------------------------
// Sections

int CConvertImd::Fail(const char* reason)
{
    kTrace("%s; the conversion stops", reason);
    m_state = State::Failed;
    return 0;
}

bool CConvertImd::ReadOldSection(int id, OldSection& section)
{
    char reason[96];
    if (id < 0) {
        std::snprintf(reason, sizeof reason, "section link %d is negative", id);
        return Fail(reason);
    }
    if (!m_OldSectionsSeen.insert(id).second) {
        std::snprintf(reason, sizeof reason, "the section chain comes back to section %d", id);
        return Fail(reason);
    }
    std::array<BYTE, kOldSectionSize> bytes{};
    if (!ReadExactly(m_hOldSection.Get(), static_cast<uint64_t>(id - 1) * kOldSectionSize, bytes.data(),
                     kOldSectionSize)) {
        std::snprintf(reason, sizeof reason, "section %d lies outside the section file", id);
        return Fail(reason);
    }
    section.id = id;
    section.next = ByteReader(bytes, kOldSecNext).LeInt32();
    section.level = ByteReader(bytes, kOldSecLevel).LeInt32();
    section.phraseFile = FieldText(bytes, kOldSecPhraseFile, kOldNameSize);
    section.firstPhrase = ByteReader(bytes, kOldSecFirstPhrase).LeInt32();
    section.phraseCount = ByteReader(bytes, kOldSecCount).Le32();
    section.heading = FieldText(bytes, kOldSecHeading, kOldTextSize);
    section.audioKind = ByteReader(bytes, kOldSecAudioKind).Le32();
    return true;
}

int CConvertImd::ConvertNextSection()
{
    if (m_state != State::Converting) return 0;
    if (m_iNextOldSecID == 0) {
        if (m_dwConverted != m_dwOldSectionCount) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "the section chain ends after %u of %u sections", m_dwConverted,
                          m_dwOldSectionCount);
            return Fail(reason);
        }
        m_state = State::Finished;
        return 0;
    }
    // A chain may not run on past the count: checked at the last counted section, so the
    // caller, who counts the sections reported, sees the difference too.
    if (m_dwConverted >= m_dwOldSectionCount) return Fail("the section chain runs on past the section count");
    OldSection old;
    if (!ReadOldSection(m_iNextOldSecID, old)) return 0;
    if (m_dwConverted + 1 == m_dwOldSectionCount && old.next != 0)
        return Fail("the section chain runs on past the section count");

    std::vector<OldPhrase> chain;
    if (old.firstPhrase != 0) {
        FileHandle phraseFile;
        if (kelm::platform::IsPlainName(old.phraseFile))
            phraseFile = OpenOldFile(m_strProjectDir + old.phraseFile.c_str() + ".iph");
        if (!phraseFile) {
            MessageBoxA(nullptr, kOldPhraseOpenText, kelm::book::detail::kErrorCaption, MB_OK);
            return Fail("a phrase file cannot be opened");
        }
        if (!ReadOldPhraseChain(old, phraseFile, chain)) return 0;
    } else if (old.phraseCount != 0) {
        kTrace("section %d names %u phrases but no first phrase", old.id, old.phraseCount);
    }

    IMD_SECTION_DATA record{};
    record.iOwnID = static_cast<int>(m_dwConverted + 1);
    record.iPrevID = m_LastSection.iOwnID;
    record.iNextID = 0;
    record.iLevel = std::clamp(old.level, kLowestLevel, kHighestLevel);
    if (record.iLevel != old.level)
        kTrace("section %d has level %d, converted as %d", old.id, old.level, record.iLevel);
    record.dwHeadingOfs = AppendEscapedText(old.heading);
    if (record.dwHeadingOfs == IMD_NO_TEXT) return Fail("the heading cannot be written");
    record.dwSecondOfs = record.dwThirdOfs = IMD_NO_TEXT;
    record.dwElapsed = m_dwElapsed;
    if (!WritePhrases(old, chain, record)) return 0;
    if (!WriteSection(record)) return Fail("a section record cannot be written");
    if (m_LastSection.iOwnID != 0) {
        m_LastSection.iNextID = record.iOwnID;
        if (!WriteSection(m_LastSection)) return Fail("a section record cannot be written");
    }
    m_LastSection = record;
    m_dwConverted = static_cast<DWORD>(record.iOwnID);
    m_dwElapsed += record.dwDuration;
    if (m_Header.iFirstSecID == 0) m_Header.iFirstSecID = record.iOwnID;
    m_Header.iLastSecID = record.iOwnID;
    m_Header.dwSectionCount = m_dwConverted;
    m_iNextOldSecID = old.next;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Phrases

bool CConvertImd::ReadOldPhraseChain(const OldSection& section, FileHandle& file, std::vector<OldPhrase>& chain)
{
    // Each record is read once: the walk ends at a link back into the chain, so it never
    // reads more records than the file holds.
    std::set<int> seen;
    char reason[96];
    for (int id = section.firstPhrase; id != 0;) {
        if (id < 0) {
            std::snprintf(reason, sizeof reason, "section %d: phrase link %d is negative", section.id, id);
            return Fail(reason);
        }
        if (!seen.insert(id).second) {
            std::snprintf(reason, sizeof reason, "section %d: the phrase chain comes back to phrase %d", section.id,
                          id);
            return Fail(reason);
        }
        std::array<BYTE, kOldPhraseSize> bytes{};
        if (!ReadExactly(file.Get(), static_cast<uint64_t>(id - 1) * kOldPhraseSize, bytes.data(), kOldPhraseSize)) {
            std::snprintf(reason, sizeof reason, "section %d: phrase %d lies outside its phrase file", section.id, id);
            return Fail(reason);
        }
        OldPhrase phrase;
        phrase.id = id;
        phrase.audio = FieldText(bytes, kOldPhrAudio, kOldNameSize);
        phrase.start = ByteReader(bytes, kOldPhrStart).Le32();
        phrase.length = ByteReader(bytes, kOldPhrLength).Le32();
        phrase.pageWord = ByteReader(bytes, kOldPhrPageWord).Le32();
        phrase.pageNumber = ByteReader(bytes, kOldPhrPageNumber).Le32();
        chain.push_back(std::move(phrase));
        id = ByteReader(bytes, kOldPhrNext).LeInt32();
    }
    if (chain.size() != section.phraseCount)
        kTrace("section %d names %u phrases, its chain holds %zu", section.id, section.phraseCount,
              chain.size());
    return true;
}

bool CConvertImd::WritePhrases(const OldSection& section, const std::vector<OldPhrase>& chain,
                               IMD_SECTION_DATA& record)
{
    char reason[96];
    if (static_cast<uint64_t>(m_dwPhrasesWritten) + chain.size() > INT_MAX)
        return Fail("too many phrases");
    const char* extension = section.audioKind == 0 ? ".wav" : section.audioKind == 1 ? ".mp3" : ".vqf";
    const int firstId = static_cast<int>(m_dwPhrasesWritten + 1);
    const int count = static_cast<int>(chain.size());
    uint64_t duration = 0;
    DWORD groups = 0;
    int maxPage = -1;
    for (int k = 0; k < count; ++k) {
        const OldPhrase& old = chain[k];
        if (!kelm::platform::IsPlainName(old.audio)) {
            std::snprintf(reason, sizeof reason, "section %d: phrase %d names no plain audio file", section.id, old.id);
            return Fail(reason);
        }
        const uint64_t end = static_cast<uint64_t>(old.start) + old.length;
        if (end > 0xFFFFFFFFu) {
            std::snprintf(reason, sizeof reason, "section %d: phrase %d ends past the clock", section.id, old.id);
            return Fail(reason);
        }
        IMD_PHRASE_DATA phrase{};
        phrase.iOwnID = firstId + k;
        phrase.iPrevID = k == 0 ? 0 : phrase.iOwnID - 1;
        phrase.iNextID = k + 1 == count ? 0 : phrase.iOwnID + 1;
        phrase.dwStart = old.start;
        phrase.dwEnd = static_cast<DWORD>(end);
        phrase.dwInner = 0;  // the old format has no inner position
        // The page and group word counts only when its low 16 bits are set: low byte the
        // page kind (1 numbered automatically), second byte the group start.
        if (old.pageWord & 0xFFFFu) {
            const DWORD kind = old.pageWord & 0xFFu;
            const DWORD number = old.pageNumber & IMD_PAGE_NUMBER_MASK;
            if (kind != 0) {
                phrase.dwFlags |= IMD_PAGE_NORMAL | number | (kind == 1 ? IMD_PAGE_AUTO : 0u);
                maxPage = std::max(maxPage, static_cast<int>(number));
                m_Header.dwMaxPage = std::max(m_Header.dwMaxPage, number);
            }
            // A section's first phrase never starts a group: the section itself begins one.
            if ((old.pageWord & 0xFF00u) && k != 0) {
                phrase.dwFlags |= IMD_PHRASE_GROUP;
                ++groups;
            }
        }
        phrase.dwAudioNameOfs = AppendText(old.audio + extension);
        if (phrase.dwAudioNameOfs == IMD_NO_TEXT) return Fail("an audio name cannot be written");
        phrase.dwPageTextOfs = phrase.dwPhraseStrOfs = IMD_NO_TEXT;
        if (m_Writer.WritePhrase(phrase.iOwnID, phrase) != kelm::book::BookStatus::Ok)
            return Fail("a phrase record cannot be written");
        ++m_dwPhrasesWritten;
        duration += phrase.dwEnd - phrase.dwStart;
    }
    if (duration > 0xFFFFFFFFu) return Fail("a section lasts past the clock");
    record.iFirstPhrID = count ? firstId : 0;
    record.iLastPhrID = count ? firstId + count - 1 : 0;
    record.dwPhraseCount = static_cast<DWORD>(count);
    record.dwDuration = static_cast<DWORD>(duration);
    record.dwGroupCount = groups;
    record.iMaxPage = maxPage;
    return true;
}

// ---------------------------------------------------------------------------------------
// Records and texts of the new project

bool CConvertImd::WriteSection(const IMD_SECTION_DATA& record)
{
    if (record.iOwnID <= 0) {
        kelm::platform::TraceFormat("%s", kSectionIdZeroTrace);
        return false;
    }
    const kelm::book::BookStatus status = m_Writer.WriteSection(record.iOwnID, record);
    if (status == kelm::book::BookStatus::Write) kelm::platform::TraceFormat("%s", kSectionWriteTrace);
    if (status == kelm::book::BookStatus::ShortWrite) kelm::platform::TraceFormat("%s", kSectionWriteSizeTrace);
    return status == kelm::book::BookStatus::Ok;
}

DWORD CConvertImd::AppendText(std::string_view text)
{
    DWORD offset = IMD_NO_TEXT;
    return m_Writer.AppendText(text, &offset) == kelm::book::BookStatus::Ok ? offset : IMD_NO_TEXT;
}

DWORD CConvertImd::AppendEscapedText(std::string_view text)
{
    CString escaped(text.data(), static_cast<int>(text.size()));
    kelm::book::EscapeStoredText(escaped);
    return AppendText(std::string_view(escaped));
}

// ---------------------------------------------------------------------------------------
// Closing

void CConvertImd::CloseFiles() noexcept
{
    m_hOldProject.Reset();
    m_hOldSection.Reset();
    m_Writer.Abandon();
}

int CConvertImd::CloseConvert()
{
    if (m_state == State::Closed) return -1;
    if (m_state == State::Converting && m_iNextOldSecID == 0) (void)ConvertNextSection();  // the end check
    bool commit = m_state == State::Finished;
    if (commit) {
        // Never over a project that appeared meanwhile (Existing::Refuse).
        m_Writer.SetHeader(m_Header);
        commit = m_Writer.Commit(kelm::book::Existing::Refuse) == kelm::book::BookStatus::Ok;
        if (!commit) kTrace("the new project cannot take its names");
    }
    CloseFiles();
    m_state = State::Closed;
    return commit ? 0 : -1;
}
