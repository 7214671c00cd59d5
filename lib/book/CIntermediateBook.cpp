// The project model's life cycle (open, create, close, delete), its record and text
// access, the header values it keeps (audio directory, audio numbers, sizes) and the
// cursor positions every reader shares.
#include "lib/book/CIntermediateBook.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "lib/book/CIntermediateBookDetail.h"
#include "lib/book/ImdMessages.h"
#include "lib/book/ProjectWriter.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinTime.h"

using kelm::platform::CriticalSectionGuard;
using kelm::platform::FileHandle;
using kelm::book::BookStatus;
using kelm::book::ProjectFiles;
namespace detail = kelm::book::detail;
using detail::DirectoryOf;
using kelm::platform::EndsWithPathSeparator;
using kelm::platform::IsPlainName;

namespace {

// Keeps one project open as three files: the header file, which also holds the section records,
// the text table and the phrase file. ImdParseNcc resets the state, opens the header file and then
// creates or reads the project, depending on whether that file is empty. Inner methods hand a
// BookStatus upwards, and the public ones turn it into their return code through KeepError.
// StoreSection, StorePhrase and StoreHeader share WriteRecordChecked, which keeps an undo copy,
// and changes of several steps run inside AllOrNothing. m_Header is the copy of the header in
// memory: the setters change it first, store it and put the old copy back when storing fails.
constexpr kelm::platform::TraceTag kTrace("@project");

constexpr DWORD kMaxStoredTextBytes = IMD_TEXT_ENTRY_MAX - 1;  // 2,047 bytes and the NUL

/// The NUL-terminated name of a fixed header field; empty when it holds no NUL.
std::string_view HeaderName(const char (&field)[IMD_FILE_NAME_SIZE])
{
    // The search stops at the field's size, so a damaged field without a NUL is not read past its
    // end; a plain strlen would run on into the fields behind it.
    const void* nul = std::memchr(field, '\0', IMD_FILE_NAME_SIZE);
    if (nul == nullptr) return {};
    return std::string_view(field, static_cast<const char*>(nul) - field);
}

/// Why a header cannot belong to a project this model reads, or null when it can.
const char* HeaderDamage(const IMD_PROJECT_DATA& header)
{
    // Record positions are computed from the fixed sizes, so a file with any other size would have
    // its records read at the wrong offsets.
    if (header.dwHeaderSize != IMD_PROJECT_DATA_SIZE || header.dwSectionSize != IMD_SECTION_DATA_SIZE ||
        header.dwPhraseSize != IMD_PHRASE_DATA_SIZE)
        return "record sizes are not 212, 60 and 44";
    // OpenFilesOfHeader appends this name to the project directory and DeleteBook deletes the
    // resulting path, so a name with a directory part would reach a file outside the project.
    if (!IsPlainName(HeaderName(header.szTextTableName)))
        return "the text table name is not a plain file name";
    if (!IsPlainName(HeaderName(header.szPhraseFileName)))
        return "the phrase file name is not a plain file name";
    return nullptr;
}

/// Length of the text up to its first NUL, cut to 2,047 bytes at a character boundary so
/// that a double-byte character is never split.
size_t StorableLength(const CString& text)
{
    // The limit leaves one byte for the NUL. When byte 2,047 is the first half of a double-byte
    // character, that byte is dropped too and 2,046 bytes are stored.
    return kelm::platform::Cp932PrefixLength(static_cast<const char*>(text), kMaxStoredTextBytes);
}

/// The eleven texts of project information, in the order of the header's text offsets.
std::array<CString*, 11> ProjectTexts(IMDBOOK_PRJ_INFO& info)
{
    // Entry i here belongs to entry i of ProjectTextOffsets() without its first element.
    // GetProjectInfo and SetProjectInfo pair the two lists by index alone, so a text moved in one
    // list only would be read and saved under another header field.
    return {&info.strTitle,    &info.strAuthor, &info.strSource, &info.strPublisher,  &info.strLanguage,
            &info.strIdentifier, &info.strCharset, &info.strNarrator, &info.strGenre, &info.strGenreScheme,
            &info.strProducer};
}

// Puts the value together byte by byte, so the result does not depend on alignment: 34 12 00 00
// (hex) gives 0x1234. Each byte is widened before its shift because a BYTE promotes to a signed
// int, which a top byte of 0x80 or more would overflow at 24 bits.
DWORD GetLittleEndian(const BYTE* in) noexcept
{
    return static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 | static_cast<DWORD>(in[2]) << 16 |
           static_cast<DWORD>(in[3]) << 24;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction

CIntermediateBook::CIntermediateBook()
{
    m_Header = kelm::book::EmptyProjectData();
    m_Nav.ToHead();
}

CIntermediateBook::~CIntermediateBook()
{
    EndParseNcc();
    // EndParseNcc returns at once when no project is open and then leaves the undo copies alone,
    // so they are cleared here for that case as well.
    ClearUndo();
}

// ---------------------------------------------------------------------------------------
// Opening and creating

int CIntermediateBook::ParseNcc(const char* path)
{
    // The 0 asks for an editable project; ImdParseNcc still opens it read-only when the file
    // carries the read-only attribute.
    return ImdParseNcc(path, 0);
}

// Brings the model to the state before an opening. m_bEditable starts as true and ImdParseNcc
// takes it back for a read-only project; m_bCreated becomes true only in ManageCreateNcc. The
// caller must have passed MayStartOn first, since this throws away the undo copies and the header
// of whatever was open.
void CIntermediateBook::ResetState(const char* path)
{
    ClearUndo();
    m_Header = kelm::book::EmptyProjectData();
    m_Totals = BookTotals{};
    m_bEdited = false;
    m_bElapsedStale = true;
    m_bEditable = true;
    m_bCreated = false;
    DropReadOnlyView();
    m_LastStart = {};
    m_strNccPath = path;
    m_dwHeadingMask = 1;
    m_Nav.ToHead();
    m_Iteration = IMD_SECPHR_DATA{};
}

// Runs before any project state is touched, so a refused call leaves an open project as it was.
// DeleteBook asks here too, which means an object that has a project open cannot delete one, not
// even a different one.
BookStatus CIntermediateBook::MayStartOn(const char* path) noexcept
{
    m_iLastError = IMDERR_NONE;
    if (m_bOpen) return BookStatus::AlreadyOpen;
    if (path == nullptr || *path == '\0') return BookStatus::Open;
    return BookStatus::Ok;
}

// Settles the access mode, deals with an interrupted save, opens the header file and lets its size
// choose between creating and reading. Returns 0 on success and -1 on failure, with the reason
// kept for GetImdLastError.
int CIntermediateBook::ImdParseNcc(const char* path, int readOnly)
{
    if (!KeepError(MayStartOn(path))) return -1;
    ResetState(path);
    // The steps run in a lambda so that each early return still passes the two lines behind it,
    // which take back the edit right and record the error.
    const BookStatus status = [&] {
        const DWORD attributes = GetFileAttributesA(path);
        if (readOnly) {
            kelm::platform::TraceFormat("%s", detail::kReadOnlyRequestedTrace);
            m_bEditable = false;
        } else if (attributes == INVALID_FILE_ATTRIBUTES) {
            kelm::platform::TraceFormat("%s", detail::kCreateNewTrace);
        } else if (attributes & FILE_ATTRIBUTE_READONLY) {
            kelm::platform::TraceFormat("%s", detail::kReadOnlyAttributeTrace);
            m_bEditable = false;
        } else {
            kelm::platform::TraceFormat("%s", detail::kEditableOpenTrace);
        }
        // A save that a crash interrupted between its moves is finished or undone first,
        // so the files read below belong to one project; a read-only open may not move them.
        const CString journal = kelm::book::CommitJournalPathOf(CString(path));
        // An editable open attempts the recovery and stops only when that fails; a read-only open
        // stops as soon as the journal file exists.
        if (m_bEditable ? kelm::book::RecoverInterruptedCommit(CString(path)) != BookStatus::Ok
                        : GetFileAttributesA(journal) != INVALID_FILE_ATTRIBUTES) {
            kTrace("%s: an interrupted save is left (%s)", static_cast<const char*>(journal),
                   m_bEditable ? "it cannot be finished" : "only an editable open finishes it");
            return BookStatus::Open;
        }
        // A read-only open accepts existing files only, so a missing project fails instead of
        // being created, and its share mode keeps other handles from writing meanwhile. Access and
        // share mode are members because OpenSideFile uses the same ones for the text table and
        // the phrase file.
        if (!m_bEditable) {
            m_dwDesiredAccess = GENERIC_READ;
            m_dwShareMode = FILE_SHARE_READ;
            m_dwCreationDisposition = OPEN_EXISTING;
        } else {
            m_dwDesiredAccess = GENERIC_READ | GENERIC_WRITE;
            m_dwShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
            m_dwCreationDisposition = attributes == INVALID_FILE_ATTRIBUTES ? CREATE_ALWAYS : OPEN_EXISTING;
        }

        m_Files.m_hNccFile.Reset(CreateFileA(path, m_dwDesiredAccess, m_dwShareMode, nullptr,
                                             m_dwCreationDisposition, FILE_ATTRIBUTE_NORMAL, nullptr));
        m_Files.Forget();
        if (!m_Files.m_hNccFile) return BookStatus::Open;
        m_strProjectDir = DirectoryOf(path);

        uint64_t size = 0;
        if (!m_Files.FileSize(m_Files.m_hNccFile.Get(), &size)) {
            m_Files.Close();
            return BookStatus::Read;
        }
        // A file that was just created and an existing empty one both have 0 bytes and go to the
        // creation. From 1 byte on the content is read as a project: a file of 5 bytes fails in
        // ReadProjectHeader and is not overwritten.
        return size == 0 ? ManageCreateNcc() : ManageOpenNcc();
    }();
    // ResetState had set this to true before the outcome was known.
    if (status != BookStatus::Ok) m_bEditable = false;
    return KeepError(status) ? 0 : -1;
}

// Takes access and share mode from the current opening but the disposition from the caller,
// because creation may make the file while opening and reopening must find it.
BookStatus CIntermediateBook::OpenSideFile(FileHandle& file, const CString& path, DWORD disposition)
{
    file.Reset(CreateFileA(path, m_dwDesiredAccess, m_dwShareMode, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    m_Files.Forget();  // a handle value may come back for another file
    return file ? BookStatus::Ok : BookStatus::Open;
}

// Turns an empty header file into a new project: side files first, then three texts, the first
// phrase record and last the header. From the opening of the side files on, each failure leaves
// through undoCreation, which deletes only files that were missing before.
BookStatus CIntermediateBook::ManageCreateNcc()
{
    // An empty "Ncc.imdn" is a project whose creation never finished (or a new one).
    // The other two files are created only when absent or empty: what they hold may be
    // all that is left of a book, so it is kept and new entries go behind it.
    const bool nccWasMissing = m_dwCreationDisposition == CREATE_ALWAYS;
    if (!m_bEditable) {
        // Nothing may be written: there is no project to read.
        kTrace("Ncc.imdn is empty and the project is read-only: nothing to open");
        m_Files.Close();
        return BookStatus::Open;
    }
    m_bCreated = true;
    m_strTextPath = m_strProjectDir + IMD_TEXT_TABLE_FILE_NAME;
    m_strPhrasePath = m_strProjectDir + IMD_PHRASE_FILE_NAME;

    // Asked before OPEN_ALWAYS runs, because afterwards a file made here cannot be told from one
    // that was already there, and undoCreation must delete only the former.
    const bool textWasMissing = GetFileAttributesA(m_strTextPath) == INVALID_FILE_ATTRIBUTES;
    const bool phraseWasMissing = GetFileAttributesA(m_strPhrasePath) == INVALID_FILE_ATTRIBUTES;
    bool journal = false;  // the writes of the creation, taken back when it fails
    // The order matters: the journal writes old bytes back through the open handles, so it ends
    // before Close, and the files are closed before DeleteFileA because they were opened without
    // delete sharing. Side files that existed before are only rolled back, not deleted. The lambda
    // captures journal by reference and so sees its value at the time of the failure.
    auto undoCreation = [&](BookStatus failure) {
        if (journal) (void)m_Files.EndJournal(true);
        m_Files.Close();
        if (textWasMissing) DeleteFileA(m_strTextPath);
        if (phraseWasMissing) DeleteFileA(m_strPhrasePath);
        if (nccWasMissing) DeleteFileA(m_strNccPath);
        return failure;
    };
    if (OpenSideFile(m_Files.m_hTextFile, m_strTextPath, OPEN_ALWAYS) != BookStatus::Ok ||
        OpenSideFile(m_Files.m_hPhraseFile, m_strPhrasePath, OPEN_ALWAYS) != BookStatus::Ok)
        return undoCreation(BookStatus::Open);

    uint64_t textSize = 0;
    uint64_t phraseSize = 0;
    if (!m_Files.FileSize(m_Files.m_hTextFile.Get(), &textSize) || !m_Files.FileSize(m_Files.m_hPhraseFile.Get(), &phraseSize))
        return undoCreation(BookStatus::Read);
    if (textSize != 0 || phraseSize != 0)
        kTrace("Ncc.imdn was empty: the existing text table and phrase file are kept");

    // The title of a new project is its creation time.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    CString title;
    // Hours and minutes have no leading zero but seconds do: seven minutes past nine and three
    // seconds ends in "9:7:03.000".
    title.Format("%d/%02d/%02d/%d:%d:%02d.%03d", now.wYear, now.wMonth, now.wDay, now.wHour,
                 now.wMinute, now.wSecond, now.wMilliseconds);

    IMD_PROJECT_DATA header = kelm::book::NewProjectData();
    m_Files.BeginJournal();
    journal = true;
    // The texts are appended, not written over anything, so a text table that was kept stays
    // intact and the header offsets point behind its old content. The chain stops at the first
    // failure.
    if (AppendText(std::string_view(title), header.dwTitleOfs) != BookStatus::Ok ||
        AppendText("en", header.dwLanguageOfs) != BookStatus::Ok ||
        AppendText("iso-8859-1", header.dwCharsetOfs) != BookStatus::Ok)
        return undoCreation(BookStatus::Write);

    // Phrase record 1 is a deleted record: the first live phrase gets id 2.
    if (phraseSize < IMD_PHRASE_DATA_SIZE) {
        // The zeroed own id marks the record as deleted, while the text offsets need IMD_NO_TEXT
        // because a zeroed offset does not stand for "no text". With this record the file has 44
        // bytes, and GetNewPhrID gives 44 / 44 + 1 = 2. A kept phrase file that already holds a
        // whole record is left as it is.
        IMD_PHRASE_DATA first{};
        first.dwAudioNameOfs = first.dwPageTextOfs = first.dwPhraseStrOfs = IMD_NO_TEXT;
        std::array<BYTE, IMD_PHRASE_DATA_SIZE> bytes{};
        kelm::book::EncodePhraseData(first, bytes);
        DWORD written = 0;
        if (!m_Files.WriteAt(m_Files.m_hPhraseFile.Get(), 0, bytes.data(), IMD_PHRASE_DATA_SIZE, &written) ||
            written != IMD_PHRASE_DATA_SIZE)
            return undoCreation(BookStatus::Write);
    }

    // The header goes last: a project whose header is written is complete.
    std::array<BYTE, IMD_PROJECT_DATA_SIZE> bytes{};
    kelm::book::EncodeProjectData(header, bytes);
    DWORD written = 0;
    if (!m_Files.WriteAt(m_Files.m_hNccFile.Get(), 0, bytes.data(), IMD_PROJECT_DATA_SIZE, &written) ||
        written != IMD_PROJECT_DATA_SIZE)
        return undoCreation(BookStatus::Write);
    (void)m_Files.EndJournal(false);

    // The model takes the header over only after the last write succeeded; until then m_bOpen is
    // false and a failed creation leaves nothing to close.
    m_Header = header;
    m_strAudioDir = m_strProjectDir;
    m_bOpen = true;
    return BookStatus::Ok;
}

// Takes the handle as a parameter because DeleteBook reads a header without opening the project.
// When the damage check fails, header already holds the decoded values, so callers pass a local
// record and copy it only on success.
BookStatus CIntermediateBook::ReadProjectHeader(HANDLE file, IMD_PROJECT_DATA& header)
{
    std::array<BYTE, IMD_PROJECT_DATA_SIZE> bytes{};
    DWORD read = 0;
    // The first 8 bytes are read on their own so that the magic is judged before the length: an
    // older header shorter than 212 bytes is then reported as OldVersion and not as a read error.
    if (!m_Files.ReadAt(file, 0, bytes.data(), 8, &read) || read != 8) {
        kTrace("Ncc.imdn: the header cannot be read");
        return BookStatus::Read;
    }
    if (GetLittleEndian(bytes.data()) != IMD_PROJECT_MAGIC) {
        // An older project or no project at all (damaged bytes): the caller says so to the
        // user, once, in the program's language.
        kTrace("Ncc.imdn: no project header of this version (older, or damaged)");
        return BookStatus::OldVersion;
    }
    // The sizes stored in the header are checked, never used: the record layouts are fixed.
    if (!m_Files.ReadAt(file, 0, bytes.data(), IMD_PROJECT_DATA_SIZE, &read) || read != IMD_PROJECT_DATA_SIZE) {
        kTrace("Ncc.imdn: the header is shorter than 212 bytes");
        return BookStatus::Read;
    }
    kelm::book::DecodeProjectData(bytes, header);
    if (const char* damage = HeaderDamage(header)) {
        kTrace("Ncc.imdn: damaged header: %s", damage);
        return BookStatus::Read;
    }
    return BookStatus::Ok;
}

// Opens the side files under the names the header gives, not under the fixed names used at
// creation. m_Header changes only when both are open; on a failure some handles may remain open,
// and ManageOpenNcc closes them.
BookStatus CIntermediateBook::OpenFilesOfHeader()
{
    IMD_PROJECT_DATA header{};
    if (const BookStatus status = ReadProjectHeader(m_Files.m_hNccFile.Get(), header); status != BookStatus::Ok)
        return status;
    m_strTextPath = m_strProjectDir + header.szTextTableName;
    m_strPhrasePath = m_strProjectDir + header.szPhraseFileName;
    if (const BookStatus status = OpenSideFile(m_Files.m_hTextFile, m_strTextPath, OPEN_EXISTING);
        status != BookStatus::Ok)
        return status;
    if (const BookStatus status = OpenSideFile(m_Files.m_hPhraseFile, m_strPhrasePath, OPEN_EXISTING);
        status != BookStatus::Ok)
        return status;
    m_Header = header;
    return BookStatus::Ok;
}

BookStatus CIntermediateBook::ManageOpenNcc()
{
    if (const BookStatus status = OpenFilesOfHeader(); status != BookStatus::Ok) {
        m_Files.Close();
        return status;
    }
    LoadAudioDir();
    // Set before the survey, because WriteRecordChecked and StoreText answer NotOpen while it is
    // false and no repair could be stored.
    m_bOpen = true;
    // A survey that could not repair everything leaves a book that opens all the same: the
    // next opening tries again.
    (void)SearchBookData();
    return BookStatus::Ok;
}

void CIntermediateBook::LoadAudioDir()
{
    // The project directory is set first, so every early return below leaves a usable prefix for
    // audio names.
    m_strAudioDir = m_strProjectDir;
    if (m_Header.dwAudioDirOfs == IMD_NO_TEXT) return;
    CString dir;
    if (ReadText(m_Header.dwAudioDirOfs, dir) != BookStatus::Ok || dir.IsEmpty()) {
        kTrace("the audio directory text cannot be read: the project directory is used");
        return;
    }
    // Audio names are appended directly: "D:/audio" becomes "D:/audio/", without which "a000001"
    // would turn into "D:/audioa000001".
    if (!EndsWithPathSeparator(std::string_view(dir))) dir += '/';
    m_strAudioDir = dir;
}

// ---------------------------------------------------------------------------------------
// Closing and deleting

int CIntermediateBook::EndParseNcc()
{
    // A second call ends here with -1, so the destructor may run after CloseBook. This method
    // writes nothing itself; resetting the stored audio total is left to CloseBook.
    if (!m_bOpen) return -1;
    m_Files.Close();
    m_bOpen = false;
    m_bEdited = false;
    m_bEditable = false;
    ClearUndo();
    m_Totals.items = IMDBOOK_ITEM_INFO{};
    m_Nav.ToHead();
    m_Iteration = IMD_SECPHR_DATA{};
    DropReadOnlyView();
    return 0;
}

// The view holds repaired record images that ReadRecordChecked returns in place of the file's.
// Left over from one project, they would answer for the same ids in the next.
void CIntermediateBook::DropReadOnlyView() noexcept
{
    m_WalkAhead.valid = false;  // read through the view
    m_ReadOnlyView.clear();
    m_bViewRepaired = false;
}

// Returns 2 for a project created by this call, 1 for an existing one and -1 on failure. A failure
// to fill info does not change the result, since the project is open by then.
int CIntermediateBook::OpenBook(const char* path, IMDBOOK_PRJ_INFO* info)
{
    if (ParseNcc(path) != 0) return -1;
    // Resets the stored audio total, so an editable project starts each session at 0, while a
    // read-only one keeps the value in its file.
    if (m_bEditable) (void)StoreAudioTotal(0);
    if (info) (void)GetProjectInfo(info);
    return m_bCreated ? 2 : 1;
}

int CIntermediateBook::CloseBook()
{
    if (!m_bOpen) return -1;
    // Must come before EndParseNcc, which closes the files and clears m_bEditable; the header
    // could not be written afterwards.
    if (m_bEditable) (void)StoreAudioTotal(0);
    EndParseNcc();
    return 0;
}

// Works on its own handles and leaves the model closed. All three files must open before anything
// is deleted, so -1 means that nothing was removed; -2 means that the deletion ran but some file
// was left or an audio name could not be used.
int CIntermediateBook::DeleteBook(const char* path, int withAudio)
{
    if (!KeepError(MayStartOn(path))) return -1;
    const CString directory = DirectoryOf(path);
    FileHandle ncc(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    IMD_PROJECT_DATA header{};
    if (!KeepError(ncc ? ReadProjectHeader(ncc.Get(), header) : BookStatus::Open)) return -1;
    const CString textPath = directory + header.szTextTableName;
    const CString phrasePath = directory + header.szPhraseFileName;
    FileHandle text(CreateFileA(textPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    FileHandle phrases(CreateFileA(phrasePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!KeepError(text && phrases ? BookStatus::Ok : BookStatus::Open)) return -1;

    bool partial = false;
    // The attribute is reset first because DeleteFileA refuses read-only files. A file that is
    // already missing counts as deleted, so audio files lost earlier do not turn the result into
    // -2.
    auto deleteFile = [&](const CString& file) {
        SetFileAttributesA(file, FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileA(file)) return true;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        kTrace("a project file cannot be deleted (error %u)", static_cast<unsigned>(error));
        partial = true;
        return false;
    };

    // The audio files go while the text table and the phrase file are still open, because their
    // names can be found only there.
    if (withAudio) {
        CString audioDir = directory;
        CString stored;
        if (header.dwAudioDirOfs != IMD_NO_TEXT && m_Files.ReadTextEntry(text.Get(), header.dwAudioDirOfs, stored) == BookStatus::Ok &&
            !stored.IsEmpty())
            audioDir = EndsWithPathSeparator(std::string_view(stored)) ? stored : stored + "/";
        uint64_t phraseSize = 0;
        if (!m_Files.FileSize(phrases.Get(), &phraseSize)) phraseSize = 0;
        std::set<std::string> deleted;  // shared audio files go once
        // Goes through the file by record number and not along the chains, so a phrase that no
        // chain reaches still gives its audio name. Only whole records count: 100 bytes make 100 /
        // 44 = 2.
        for (uint64_t id = 1; id <= phraseSize / IMD_PHRASE_DATA_SIZE; ++id) {
            std::array<BYTE, IMD_PHRASE_DATA_SIZE> record{};
            DWORD read = 0;
            if (!m_Files.ReadAt(phrases.Get(), (id - 1) * IMD_PHRASE_DATA_SIZE, record.data(), IMD_PHRASE_DATA_SIZE,
                        &read) ||
                read != IMD_PHRASE_DATA_SIZE)
                break;
            IMD_PHRASE_DATA phrase{};
            kelm::book::DecodePhraseData(record, phrase);
            if (phrase.iOwnID == 0 || phrase.dwAudioNameOfs == IMD_NO_TEXT) continue;
            CString name;
            if (m_Files.ReadTextEntry(text.Get(), phrase.dwAudioNameOfs, name) != BookStatus::Ok) {
                partial = true;
                continue;
            }
            if (name.IsEmpty()) continue;
            if (!IsPlainName(std::string_view(name))) {
                // A damaged or hostile name must not reach outside the audio directory.
                kTrace("phrase %u names an audio file outside its directory: not deleted",
                            static_cast<unsigned>(id));
                partial = true;
                continue;
            }
            if (deleted.insert(std::string(name)).second) deleteFile(audioDir + name);
        }
    }
    // The handles share reading only, so DeleteFileA would fail with a sharing violation while
    // they are open.
    ncc.Reset();
    text.Reset();
    phrases.Reset();
    // "Ncc.imdn" goes first: while it stays, the project still opens whole.
    if (deleteFile(path)) {
        deleteFile(textPath);
        deleteFile(phrasePath);
    }
    return KeepError(partial ? BookStatus::Write : BookStatus::Ok) ? 0 : -2;
}

// Closes the three files and opens them again without resetting cursor, undo copies or header.
// Returns 1 on success and also for a read-only project, which is left untouched; 0 when no
// project is open or a file did not open again.
int CIntermediateBook::CloseBookAndCreateAgain()
{
    if (!m_bOpen) return 0;
    if (!m_bEditable) return 1;
    bool reopened = false;
    {
        // Held across closing and reopening, so a thread that takes the same lock does not find
        // the files half closed.
        CriticalSectionGuard lock(m_Files.Lock());
        m_Files.Close();
        // Always as existing files: the disposition that created the project would
        // truncate all three.
        reopened = OpenSideFile(m_Files.m_hNccFile, m_strNccPath, OPEN_EXISTING) == BookStatus::Ok &&
                   OpenSideFile(m_Files.m_hTextFile, m_strTextPath, OPEN_EXISTING) == BookStatus::Ok &&
                   OpenSideFile(m_Files.m_hPhraseFile, m_strPhrasePath, OPEN_EXISTING) == BookStatus::Ok;
    }
    // A failed reopening ends the whole project, since a model marked open with only some of its
    // files would fail at later calls.
    if (reopened)
        m_dwCreationDisposition = OPEN_EXISTING;
    else
        EndParseNcc();
    return KeepError(reopened ? BookStatus::Ok : BookStatus::Open) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Project information

int CIntermediateBook::GetProjectInfo(IMDBOOK_PRJ_INFO* info)
{
    if (FirstCheckState(0) != 0) return -1;
    if (info == nullptr) return -1;
    std::copy(std::begin(m_Header.dwUser), std::end(m_Header.dwUser), std::begin(info->dwUser));
    info->dwFormat = m_Header.dwFormat;
    info->dwBitRate = m_Header.dwBitRate;
    info->dwSampleRate = m_Header.dwSampleRate;
    info->dwChannels = m_Header.dwChannels;
    info->dwSectionCount = m_Header.dwSectionCount;
    info->dwMaxPage = m_Header.dwMaxPage;
    info->dwVolume = m_Header.dwVolume;
    info->dwVolumes = m_Header.dwVolumes;
    const auto texts = ProjectTexts(*info);
    const auto offsets = kelm::book::ProjectTextOffsets().subspan(1);  // without the audio directory
    for (size_t i = 0; i < std::size(texts); ++i) (void)ReadText(m_Header.*offsets[i], *texts[i]);  // "" when unreadable
    return 0;
}

// Stores the editable values and the eleven texts. The section count and highest page in info are
// ignored, because they follow from the records and not from the caller.
int CIntermediateBook::SetProjectInfo(IMDBOOK_PRJ_INFO* info)
{
    if (FirstCheckState(1) != 0) return -1;
    if (info == nullptr) return -1;
    const IMD_PROJECT_DATA before = m_Header;
    std::copy(std::begin(info->dwUser), std::end(info->dwUser), std::begin(m_Header.dwUser));
    m_Header.dwFormat = info->dwFormat;
    m_Header.dwBitRate = info->dwBitRate;
    m_Header.dwSampleRate = info->dwSampleRate;
    m_Header.dwChannels = info->dwChannels;
    m_Header.dwVolume = info->dwVolume;
    m_Header.dwVolumes = info->dwVolumes;
    const auto texts = ProjectTexts(*info);
    const auto offsets = kelm::book::ProjectTextOffsets().subspan(1);
    const BookStatus status = AllOrNothing([&] {
        BookStatus stored = BookStatus::Ok;
        for (size_t i = 0; i < std::size(texts) && stored == BookStatus::Ok; ++i) {
            // Escapes the text inside the caller's info, which therefore holds the stored form
            // after the call.
            ReplaceTextToXMLSubstituteText(*texts[i]);
            stored = StoreText(*texts[i], detail::EntryAt(m_Header.*offsets[i]), m_Header.*offsets[i]);
        }
        // The header goes last, when each text it points to has been written; a text that did not
        // fit its old entry has a new offset by now.
        return stored == BookStatus::Ok ? StoreHeader() : stored;
    });
    // The journal puts back bytes in the files only, so the copy in memory has to be restored
    // here.
    if (status != BookStatus::Ok) m_Header = before;
    return KeepError(status) ? 0 : -1;
}

// Replaces the whole header, counts and chain ends included, so the caller must pass values that
// match the records. Only the magic, the record sizes and the two file names are checked.
int CIntermediateBook::SetProjectInfo(const IMD_PROJECT_DATA* header)
{
    if (FirstCheckState(1) != 0) return -1;
    // A header this model could not open again is never written.
    const bool sound = header != nullptr && header->dwMagic == IMD_PROJECT_MAGIC && HeaderDamage(*header) == nullptr;
    if (!KeepError(sound ? BookStatus::Ok : BookStatus::Read)) return -1;
    const IMD_PROJECT_DATA before = m_Header;
    m_Header = *header;
    if (!KeepError(StoreHeader())) {
        m_Header = before;
        return -1;
    }
    // The new header may point to another audio directory text, and m_strAudioDir would otherwise
    // keep the old one.
    LoadAudioDir();
    return 0;
}

// Null is returned on failure and also when the project directory was chosen, so only
// GetImdLastError tells the two apart. Any other result points into m_strAudioDir and must not be
// kept beyond the next change of the directory or opening.
const char* CIntermediateBook::SetAudioDir(const char* dir)
{
    if (FirstCheckState(1) != 0) return nullptr;
    const IMD_PROJECT_DATA before = m_Header;
    const bool projectDir = dir == nullptr || *dir == '\0';
    // The directory is used as a prefix of audio names, so it must end with a separator.
    CString text(projectDir ? "" : dir);
    if (!projectDir && !EndsWithPathSeparator(std::string_view(text))) text += '/';
    const BookStatus status = AllOrNothing([&] {
        BookStatus stored = BookStatus::Ok;
        // The project directory is stored as "no text" and not as a path. LoadAudioDir then uses
        // the directory the project is opened from, so a project moved together with its audio
        // still finds it.
        if (projectDir)
            m_Header.dwAudioDirOfs = IMD_NO_TEXT;
        else
            stored = StoreText(text, detail::EntryAt(m_Header.dwAudioDirOfs), m_Header.dwAudioDirOfs);
        return stored == BookStatus::Ok ? StoreHeader() : stored;
    });
    if (!KeepError(status)) {
        m_Header = before;
        return nullptr;
    }
    m_strAudioDir = projectDir ? m_strProjectDir : text;
    return projectDir ? nullptr : static_cast<const char*>(m_strAudioDir);
}

// ---------------------------------------------------------------------------------------
// State and errors

BookStatus CIntermediateBook::AllOrNothing(const std::function<BookStatus()>& body)
{
    m_Files.BeginJournal();
    // Marks where the undo copies made by the body begin, so that a rollback drops these and keeps
    // the older ones.
    const size_t copies = m_Undo.KeptCount();
    const BookStatus status = body();
    // A failed write is put back; any other failure (a refusal part way, as a numbering
    // that stops at a wrong page) keeps what was written, which is whole. Bytes that went
    // back need no undo copy; one of a record now cut off would fail the undo.
    const bool writeFailed = status == BookStatus::Write || status == BookStatus::ShortWrite;
    if (m_Files.EndJournal(writeFailed)) m_Undo.DropKeptSince(copies);
    return status;
}

// The ids are those of the section and phrase last loaded or stored since BeginCall cleared them,
// -1 when there was none. Each pointer may be null.
int CIntermediateBook::GetImdLastError(int* sectionId, int* phraseId) const noexcept
{
    if (sectionId) *sectionId = m_iLastSectionID;
    if (phraseId) *phraseId = m_iLastPhraseID;
    return m_iLastError;
}

int CIntermediateBook::FirstCheckState(int needWrite)
{
    return KeepError(BeginCall(needWrite ? Access::Write : Access::Read)) ? 0 : -1;
}

BookStatus CIntermediateBook::BeginCall(Access access)
{
    // A walk step only reads: what it gives may be as old as the last millisecond, never
    // older than this process's own writes (ProjectFiles contract 5).
    if (access == Access::Step)
        m_Files.DropIfChangedByTick();
    else
        m_Files.DropIfChanged();
    // Cleared before the checks, so that after a refused call the error is the refusal and the ids
    // do not name a record of an earlier call.
    m_iLastError = IMDERR_NONE;
    m_iLastSectionID = -1;
    m_iLastPhraseID = -1;
    if (!m_bOpen) return BookStatus::NotOpen;
    if (access == Access::Write && !m_bEditable) return BookStatus::ReadOnly;
    return BookStatus::Ok;
}

// 1 enters and any other value leaves. Each enter needs one leave on the same thread;
// CloseBookAndCreateAgain waits on this lock before it closes the files.
void CIntermediateBook::AccessLock(int enter) noexcept
{
    if (enter == 1)
        EnterCriticalSection(&m_Files.Lock());
    else
        LeaveCriticalSection(&m_Files.Lock());
}

// ---------------------------------------------------------------------------------------
// Record access

BookStatus CIntermediateBook::ReadRecordChecked(RecordKind kind, int id, BYTE* out)
{
    // Ids start at 1, and 0 ends a chain, so a caller that follows a link past the end gets BadId
    // without a message box. The buffer behind out must have room for a whole record of this kind.
    if (id <= 0) return BookStatus::BadId;
    if (!m_Files.FileOf(kind)) return BookStatus::NotOpen;
    // A repaired image wins over the file, where the record still has its damaged bytes.
    if (!m_ReadOnlyView.empty()) {
        if (const auto repaired = m_ReadOnlyView.find({kind, id}); repaired != m_ReadOnlyView.end()) {
            std::memcpy(out, repaired->second.data(), repaired->second.size());
            return BookStatus::Ok;
        }
    }
    uint64_t fileSize = 0;
    const BookStatus status =
        m_Files.ReadRecord(kind, id, std::span<BYTE>(out, ProjectFiles::SizeOf(kind)), &fileSize);
    // Only an id past the end of the file is shown to the user, with the id, the offset it would
    // have and the file size; other failures are just traced.
    if (status == BookStatus::IdBeyondEnd) {
        char text[256];
        std::snprintf(text, sizeof text,
                      kind == RecordKind::Phrase ? detail::kPhraseJumpFormat : detail::kSectionJumpFormat, id,
                      static_cast<int>(ProjectFiles::OffsetOf(kind, id)), static_cast<int>(fileSize));
        MessageBoxA(nullptr, text, detail::kProjectErrorCaption, MB_OK | MB_ICONERROR);
    } else if (status != BookStatus::Ok && !m_Undo.Busy()) {
        // A failing read while an undo step records is expected (a record not yet written).
        kTrace(status == BookStatus::Read ? "record %d cannot be read" : "record %d is cut short", id);
    }
    return status;
}

BookStatus CIntermediateBook::WriteRecordChecked(RecordKind kind, int id, const BYTE* data)
{
    if (id <= 0) return BookStatus::BadId;
    if (!m_bOpen || !m_Files.FileOf(kind)) return BookStatus::NotOpen;
    if (!m_bEditable) return BookStatus::ReadOnly;
    m_bEdited = true;
    if (kind == RecordKind::Section) m_bElapsedStale = true;
    // Must run before the write, because the copy is taken from the bytes still in the file. A
    // failed write may thus leave a copy behind, which AllOrNothing drops when it rolls back.
    KeepUndoCopyOfRecord(kind, id);
    return m_Files.WriteRecord(kind, kind == RecordKind::Header ? 1 : id,
                               std::span<const BYTE>(data, ProjectFiles::SizeOf(kind)));
}

// The id is noted before the read so that an error can name it, and record is cleared so that a
// failure does not leave old values in it. With mustExist false a deleted record is returned as
// stored.
BookStatus CIntermediateBook::LoadSection(int id, IMD_SECTION_DATA& record, bool mustExist)
{
    m_iLastSectionID = id;
    record = IMD_SECTION_DATA{};
    std::array<BYTE, IMD_SECTION_DATA_SIZE> bytes{};
    if (const BookStatus status = ReadRecordChecked(RecordKind::Section, id, bytes.data()); status != BookStatus::Ok)
        return status;
    kelm::book::DecodeSectionData(bytes, record);
    // A live record names itself. One that names another id is damaged: an edit would
    // write it back, and link to it, under that other id and overwrite a sound record.
    if (mustExist && record.iOwnID != id) {
        // For section 7, an own id of 0 is an ordinary deleted record and stays quiet, while an
        // own id of 9 is traced as damage. Both end as DeletedSection.
        if (record.iOwnID != 0) kTrace("section %d names itself %d: damaged", id, record.iOwnID);
        record = IMD_SECTION_DATA{};
        return BookStatus::DeletedSection;
    }
    return BookStatus::Ok;
}

// Gives the times exactly as the file has them, without RepairPhraseTimes; ReadPhraseData goes
// through LoadPhrase instead.
BookStatus CIntermediateBook::LoadPhraseAsStored(int id, IMD_PHRASE_DATA& record, bool mustExist)
{
    m_iLastPhraseID = id;
    record = IMD_PHRASE_DATA{};
    std::array<BYTE, IMD_PHRASE_DATA_SIZE> bytes{};
    if (const BookStatus status = ReadRecordChecked(RecordKind::Phrase, id, bytes.data()); status != BookStatus::Ok)
        return status;
    kelm::book::DecodePhraseData(bytes, record);
    if (mustExist && record.iOwnID != id) {  // deleted, or damaged as a section can be
        if (record.iOwnID != 0) kTrace("phrase %d names itself %d: damaged", id, record.iOwnID);
        record = IMD_PHRASE_DATA{};
        return BookStatus::DeletedPhrase;
    }
    return BookStatus::Ok;
}

// The id alone picks the place and is not compared with record.iOwnID. The caller must keep the
// two equal, or write 0 to delete, because LoadSection refuses a record that names another id.
BookStatus CIntermediateBook::StoreSection(int id, const IMD_SECTION_DATA& record)
{
    m_iLastSectionID = id;
    std::array<BYTE, IMD_SECTION_DATA_SIZE> bytes{};
    kelm::book::EncodeSectionData(record, bytes);
    return WriteRecordChecked(RecordKind::Section, id, bytes.data());
}

BookStatus CIntermediateBook::StorePhrase(int id, const IMD_PHRASE_DATA& record)
{
    m_iLastPhraseID = id;
    std::array<BYTE, IMD_PHRASE_DATA_SIZE> bytes{};
    kelm::book::EncodePhraseData(record, bytes);
    return WriteRecordChecked(RecordKind::Phrase, id, bytes.data());
}

// Returns 1 on success and 0 on failure, unlike the calls that answer 0 and -1. record is
// dereferenced at once and must not be null.
int CIntermediateBook::ReadSectionData(int id, IMD_SECTION_DATA* record, int mustExist)
{
    return KeepError(LoadSection(id, *record, mustExist != 0)) ? 1 : 0;
}

int CIntermediateBook::ReadPhraseData(int id, IMD_PHRASE_DATA* record, int mustExist)
{
    return KeepError(LoadPhrase(id, *record, mustExist != 0)) ? 1 : 0;
}

int CIntermediateBook::WriteSectionData(int id, const IMD_SECTION_DATA* record)
{
    return KeepError(StoreSection(id, *record)) ? 1 : 0;
}

int CIntermediateBook::WritePhraseData(int id, const IMD_PHRASE_DATA* record)
{
    return KeepError(StorePhrase(id, *record)) ? 1 : 0;
}

BookStatus CIntermediateBook::StoreHeader()
{
    std::array<BYTE, IMD_PROJECT_DATA_SIZE> bytes{};
    kelm::book::EncodeProjectData(m_Header, bytes);
    return WriteRecordChecked(RecordKind::Header, 1, bytes.data());
}

int CIntermediateBook::WriteProjectData()
{
    return KeepError(StoreHeader()) ? 1 : 0;
}

// Decodes only after a complete read, so a failure leaves m_Header as it was. Magic, sizes and
// names are not checked here, which suits only a project that ReadProjectHeader has already
// accepted.
BookStatus CIntermediateBook::ReloadHeader()
{
    std::array<BYTE, IMD_PROJECT_DATA_SIZE> bytes{};
    DWORD read = 0;
    if (!m_Files.m_hNccFile) return BookStatus::NotOpen;
    if (!m_Files.ReadAt(m_Files.m_hNccFile.Get(), 0, bytes.data(), IMD_PROJECT_DATA_SIZE, &read) ||
        read != IMD_PROJECT_DATA_SIZE)
        return BookStatus::Read;
    kelm::book::DecodeProjectData(bytes, m_Header);
    return BookStatus::Ok;
}

int CIntermediateBook::GetNewSecID()
{
    uint64_t size = 0;
    if (!m_Files.m_hNccFile || !m_Files.FileSize(m_Files.m_hNccFile.Get(), &size) || size < IMD_PROJECT_DATA_SIZE) return -1;
    // Counts whole records behind the header: a file of 332 bytes gives (332 - 212) / 60 + 1 = 3.
    // A cut record at the end is not counted, so the new section takes its place. Nothing is
    // reserved: the same id comes back until that record is written.
    const uint64_t id = (size - IMD_PROJECT_DATA_SIZE) / IMD_SECTION_DATA_SIZE + 1;
    return id > 0x7FFFFFFF ? -1 : static_cast<int>(id);
}

int CIntermediateBook::GetNewPhrID()
{
    uint64_t size = 0;
    if (!m_Files.m_hPhraseFile || !m_Files.FileSize(m_Files.m_hPhraseFile.Get(), &size)) return -1;
    // The phrase file has no header to subtract: 132 bytes give 132 / 44 + 1 = 4.
    const uint64_t id = size / IMD_PHRASE_DATA_SIZE + 1;
    return id > 0x7FFFFFFF ? -1 : static_cast<int>(id);
}

// ---------------------------------------------------------------------------------------
// Phrase time repair

bool CIntermediateBook::SameAudioName(const IMD_PHRASE_DATA& a, const IMD_PHRASE_DATA& b)
{
    // Equal offsets settle it without reading. Different offsets may still hold the same name, so
    // the texts are compared; an unreadable name counts as different, and RepairPhraseTimes then
    // borrows no time from that neighbour.
    if (a.dwAudioNameOfs == b.dwAudioNameOfs) return true;
    CString nameA;
    CString nameB;
    return ReadText(a.dwAudioNameOfs, nameA) == BookStatus::Ok && ReadText(b.dwAudioNameOfs, nameB) == BookStatus::Ok &&
           nameA == nameB;
}

bool CIntermediateBook::RepairPhraseTimes(IMD_PHRASE_DATA& phrase)
{
    // Neighbours are probed quietly: a failed read only means no better value.
    bool repaired = false;
    // Reads past ReadRecordChecked, which would show a message box for a link beyond the end of
    // the file. A deleted neighbour, or one that names another id, is refused as well.
    auto readNeighbour = [&](int id, IMD_PHRASE_DATA& neighbour) {
        std::array<BYTE, IMD_PHRASE_DATA_SIZE> bytes{};
        if (id <= 0 || m_Files.ReadRecord(RecordKind::Phrase, id, bytes) != BookStatus::Ok) return false;
        kelm::book::DecodePhraseData(bytes, neighbour);
        return neighbour.iOwnID == id;
    };
    // This test has to come first because the times are unsigned: with start 5000 and end 3000 the
    // difference below would wrap to a huge number and the phrase would pass for one that is too
    // long.
    if (phrase.dwEnd < phrase.dwStart) {
        kelm::platform::TraceFormat("%s", detail::kTimeBad1Trace);
        // The fallback is an empty phrase at the end time, here 3000 to 3000. If the phrase before
        // it uses the same audio and ends at 2000, the start becomes 2000, provided 1000 ms is
        // within the limit.
        phrase.dwStart = phrase.dwEnd;
        repaired = true;
        IMD_PHRASE_DATA previous{};
        // Taken from the phrase before only when the result is a phrase the next opening
        // keeps: one longer than the limit would be cut again, and differently.
        if (readNeighbour(phrase.iPrevID, previous) && previous.dwEnd < phrase.dwEnd &&
            phrase.dwEnd - previous.dwEnd <= m_dwMaxPhraseMills && SameAudioName(previous, phrase)) {
            phrase.dwStart = previous.dwEnd;
            kelm::platform::TraceFormat("%s", detail::kTimeFixed1Trace);
        }
    } else if (phrase.dwEnd - phrase.dwStart > m_dwMaxPhraseMills) {
        kelm::platform::TraceFormat("%s", detail::kTimeBad2Trace);
        // The fallback is an empty phrase at the start time. With start 1000 and a next phrase of
        // the same audio starting at 4000, the end becomes 4000, provided 3000 ms is within the
        // limit.
        phrase.dwEnd = phrase.dwStart;
        repaired = true;
        IMD_PHRASE_DATA next{};
        // As above: the next phrase's start only when the result is within the limit. A
        // longer one would be cut again at the next opening, and then differently when the
        // repair has since unlinked that next phrase.
        if (readNeighbour(phrase.iNextID, next) && next.dwStart > phrase.dwStart &&
            next.dwStart - phrase.dwStart <= m_dwMaxPhraseMills && SameAudioName(next, phrase)) {
            phrase.dwEnd = next.dwStart;
            kelm::platform::TraceFormat("%s", detail::kTimeFixed2Trace);
        }
    }
    // Keeps dwInner within the phrase: 1500 in a phrase from 2000 to 3000 becomes 1000, and an
    // empty phrase gets 0. This runs for sound times too and is not reported, since the result
    // tells only whether start or end changed.
    phrase.dwInner = std::min(phrase.dwInner, phrase.dwEnd - phrase.dwStart);
    return repaired;
}

// ---------------------------------------------------------------------------------------
// Texts

int CIntermediateBook::GetTextFromTable(CString& text, DWORD offset)
{
    const BookStatus status = ReadText(offset, text);
    // A bad offset or entry (traced) is no error of the book: the caller decides.
    if (status != BookStatus::BadId) (void)KeepError(status);
    return status == BookStatus::Ok ? 1 : 0;
}

BookStatus CIntermediateBook::ReadText(DWORD offset, CString& text)
{
    if (!m_Files.m_hTextFile) {
        text.Empty();
        return BookStatus::NotOpen;
    }
    return m_Files.ReadTextEntry(m_Files.m_hTextFile.Get(), offset, text);
}

// offset changes only on success, so a header field passed in keeps its old text after a failed
// write. There is no check of m_bOpen because ManageCreateNcc appends texts before the project
// counts as open.
BookStatus CIntermediateBook::AppendText(std::string_view text, DWORD& offset)
{
    DWORD appended = IMD_NO_TEXT;
    const BookStatus status = m_Files.AppendTextTo(m_Files.m_hTextFile.Get(), text, &appended);
    if (status == BookStatus::Ok) offset = appended;
    return status;
}

// Writes the text over its old entry when it fits and appends it otherwise; the old entry then
// stays in the table unused. An entry at or past the end of the file is treated as none. offset is
// set only on success, and the caller still has to store the record that holds it.
BookStatus CIntermediateBook::StoreText(const CString& text, std::optional<DWORD> entry, DWORD& offset)
{
    if (!m_bOpen || !m_Files.m_hTextFile) return BookStatus::NotOpen;
    if (!m_bEditable) return BookStatus::ReadOnly;
    const std::string_view bytes(static_cast<const char*>(text), StorableLength(text));
    uint64_t size = 0;
    if (!m_Files.FileSize(m_Files.m_hTextFile.Get(), &size)) return BookStatus::Read;
    if (!entry || *entry >= size) return AppendText(bytes, offset);

    BYTE lengthBytes[IMD_TEXT_LENGTH_SIZE] = {};
    DWORD read = 0;
    if (!m_Files.ReadAt(m_Files.m_hTextFile.Get(), *entry, lengthBytes, IMD_TEXT_LENGTH_SIZE, &read) ||
        read != IMD_TEXT_LENGTH_SIZE)
        return BookStatus::Read;
    // The stored length counts the NUL, so an entry of length 10 takes up to 9 bytes in place and
    // a text of 10 bytes is appended. The length field is not rewritten, so after a shorter text
    // the entry can again take 9 bytes.
    const DWORD storedLength = GetLittleEndian(lengthBytes);
    // In place only when the text and its NUL fit the old entry (which stays as long).
    if (bytes.size() >= storedLength || storedLength >= IMD_TEXT_ENTRY_MAX) return AppendText(bytes, offset);
    std::array<char, IMD_TEXT_ENTRY_MAX> stored{};
    std::memcpy(stored.data(), bytes.data(), bytes.size());
    const DWORD storedSize = static_cast<DWORD>(bytes.size() + 1);
    // Covers just the bytes about to be overwritten and must run before the write. The position
    // skips the length field, which does not change.
    KeepUndoCopyOfText(*entry + IMD_TEXT_LENGTH_SIZE, storedSize);
    DWORD written = 0;
    if (!m_Files.WriteAt(m_Files.m_hTextFile.Get(), static_cast<uint64_t>(*entry) + IMD_TEXT_LENGTH_SIZE,
                         stored.data(), storedSize, &written) ||
        written != storedSize)
        return BookStatus::Write;
    offset = *entry;
    return BookStatus::Ok;
}

DWORD CIntermediateBook::SaveTextToTable(const CString& text, DWORD offset)
{
    // A failure gives IMD_NO_TEXT while the old entry still exists, so a caller should check the
    // result before putting it in a record, or the record loses its text.
    DWORD stored = IMD_NO_TEXT;
    return KeepError(StoreText(text, detail::EntryAt(offset), stored)) ? stored : IMD_NO_TEXT;
}

// Takes the text by value, so the caller's string is not escaped. Escaping comes before StoreText
// cuts the text, so the limit of 2,047 bytes counts the escaped form.
BookStatus CIntermediateBook::StoreEscapedText(CString text, std::optional<DWORD> entry, DWORD& offset)
{
    ReplaceTextToXMLSubstituteText(text);
    return StoreText(text, entry, offset);
}

void CIntermediateBook::ReplaceTextToXMLSubstituteText(CString& text)
{
    kelm::book::EscapeStoredText(text);
}

// ---------------------------------------------------------------------------------------
// Audio names and sizes

int CIntermediateBook::GetNextAudioName(CString& name)
{
    if (FirstCheckState(1) != 0) return -1;
    const DWORD before = m_Header.dwLastAudioNo;
    ++m_Header.dwLastAudioNo;
    if (!KeepError(StoreHeader())) {
        // Unless the number is stored, a later run would hand out the same name again
        // and overwrite that audio.
        m_Header.dwLastAudioNo = before;
        return -1;
    }
    // Six digits are the minimum, not a limit: number 42 gives "a000042" and 1000000 gives
    // "a1000000". The name is set only after the number is stored.
    name.Format("%s%06d", "a", static_cast<int>(m_Header.dwLastAudioNo));
    return 0;
}

int CIntermediateBook::SetLastAudioNumber(int n)
{
    if (FirstCheckState(1) != 0) return -1;
    const DWORD before = m_Header.dwLastAudioNo;
    // The next name uses n + 1, so 10 leads to "a000011". The value is not compared with names
    // already given out; a lower one makes GetNextAudioName repeat them.
    m_Header.dwLastAudioNo = static_cast<DWORD>(n);
    if (!KeepError(StoreHeader())) {
        m_Header.dwLastAudioNo = before;
        return -1;
    }
    return 0;
}

// Returns 1 on success and 0 on failure; either pointer may be null when only one half is wanted.
int CIntermediateBook::GetTotalAudioSize(DWORD* low, DWORD* high)
{
    if (FirstCheckState(0) != 0) return 0;
    if (low) *low = m_Header.dwAudioSizeLow;
    if (high) *high = m_Header.dwAudioSizeHigh;
    return 1;
}

int CIntermediateBook::SetTotalAudioSize(DWORD low, DWORD high)
{
    if (FirstCheckState(1) != 0) return 0;
    // high is widened before the shift, since shifting a 32-bit value by 32 is undefined. With
    // high 1 and low 5 the total is 4,294,967,301.
    return KeepError(StoreAudioTotal(static_cast<uint64_t>(high) << 32 | low)) ? 1 : 0;
}

BookStatus CIntermediateBook::StoreAudioTotal(uint64_t total)
{
    const DWORD low = static_cast<DWORD>(total);
    const DWORD high = static_cast<DWORD>(total >> 32);
    // An unchanged total writes nothing, so opening and closing a project whose total is already 0
    // neither touches its header for this nor marks it as edited.
    if (m_Header.dwAudioSizeLow == low && m_Header.dwAudioSizeHigh == high) return BookStatus::Ok;
    const IMD_PROJECT_DATA before = m_Header;
    m_Header.dwAudioSizeLow = low;
    m_Header.dwAudioSizeHigh = high;
    const BookStatus status = StoreHeader();
    if (status != BookStatus::Ok) m_Header = before;
    return status;
}
