/*
 * Adds to the intermediate book model the operations the program calls on a book, and two jobs
 * that work on the project's files by path: compacting the text table and rotating backups. Walks
 * over the book share one pattern: OpenSection or OpenPhrase sets the starting point, then
 * RequestNextSection or RequestNextPhrase delivers records until it returns nonzero. Open sets the
 * read-only flag and the cached sound format, from which GetSoundInfo answers for a read-only
 * book. Both path jobs go through InspectProject first, which fills the ProjectFileSet that their
 * later steps use.
 */
#include "app/shellbase/CMyBook.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "app/shellbase/RecFormat.h"
#include "app/shellbase/ShellUtil.h"
#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Book");
// Asked for on top of the files' own sizes: a project of 40 MiB needs at least 50 MiB free before
// compaction starts.
constexpr ULONGLONG kCompactionReserveBytes = 10ull * 1024 * 1024;
// Generations are numbered from 0 to this value minus 1, so 5 gives the prefixes bp00_ to bp04_.
constexpr int kBackupGenerations = 5;
constexpr char kBackupFolder[] = "BackUp";
// Must differ from the generation prefixes, so that an unfinished copy is never taken for a
// generation.
constexpr char kBackupWorkPrefix[] = "bpwork_";

using kelm::platform::ScopedHandle;

/// The three files of a project as its header names them, with their total size.
struct ProjectFileSet {
    std::string folder;                  // with its final separator, or ""
    std::array<std::string, 3> names;    // "Ncc.imdn" as given, then the text table, the phrase file
    // Summed up in the last step of InspectProject, so it is complete only after the result Ok.
    ULONGLONG totalBytes = 0;

    std::string Path(size_t index) const { return folder + names[index]; }
};

// The two refusals are kept apart because compaction answers them with different results, -1 and
// 0; a backup treats them alike.
enum class ProjectCheck {
    Ok,
    Refused,    // the project file: wrong name, missing, read-only, busy, damaged
    SideFiles,  // the text table or the phrase file: missing, read-only, busy
};

bool IsFreeFile(const std::string& path)
{
    // One attribute query rules out a missing path, a folder and a read-only file; only then is
    // the file tested for use by others. Any nonzero answer of IsFileInUse counts as busy.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (attributes & FILE_ATTRIBUTE_READONLY) return false;
    return IsFileInUse(path.c_str()) == 0;
}

/// A 32-byte name field of the header, up to its NUL; empty when it is no plain name.
std::string NameField(const BYTE* field)
{
    // strnlen stops at the end of the field, so a field without a NUL gives the full length and
    // fails the test below. InspectProject takes the empty result for a damaged header.
    const size_t length = strnlen(reinterpret_cast<const char*>(field), IMD_FILE_NAME_SIZE);
    std::string name(reinterpret_cast<const char*>(field), length);
    return length < IMD_FILE_NAME_SIZE && kelm::platform::IsPlainName(name) ? name : std::string();
}

/// The checks before a compaction or a backup touches anything. The header is read into a
/// buffer of its own size only: a project of another magic or header size is refused.
ProjectCheck InspectProject(const char* path, ProjectFileSet& files)
{
    if (path == nullptr) return ProjectCheck::Refused;
    const std::string_view text(path);
    // Only the last part of the path is compared, without regard to case, so NCC.IMDN passes as
    // well. names[0] then keeps the caller's spelling for the paths built later.
    if (!kelm::platform::EqualsNoCase(kelm::platform::NameOfPath(text), "ncc.imdn")) return ProjectCheck::Refused;
    files.folder = std::string(kelm::platform::FolderOfPath(text));
    files.names[0] = std::string(kelm::platform::NameOfPath(text));
    if (!IsFreeFile(path)) {
        kTrace("%s: missing, read-only or in use", path);
        return ProjectCheck::Refused;
    }

    std::array<BYTE, IMD_PROJECT_DATA_SIZE> header{};
    {
        // The inner block closes the handle before the remaining checks, so none is left open on a
        // file the caller is about to copy or compact.
        ScopedHandle<CloseHandle> file(
            CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD got = 0;
        // A short read has to be tested separately: on a smaller file ReadFile succeeds and shows
        // the shortage only in the byte count.
        if (!file || !ReadFile(file.Get(), header.data(), IMD_PROJECT_DATA_SIZE, &got, nullptr) ||
            got != IMD_PROJECT_DATA_SIZE) {
            kTrace("%s: the header cannot be read", path);
            return ProjectCheck::Refused;
        }
    }
    // Magic and size come before the name fields, because the offsets used below hold names only
    // in a header of this layout.
    if (kelm::platform::LoadLe32(&header[0]) != IMD_PROJECT_MAGIC ||
        kelm::platform::LoadLe32(&header[4]) != IMD_PROJECT_DATA_SIZE) {
        kTrace("%s: not a project header of this version", path);
        return ProjectCheck::Refused;
    }
    // The fields lie back to back: the first covers bytes 36 to 67, the second starts at 68.
    files.names[1] = NameField(&header[36]);
    files.names[2] = NameField(&header[68]);
    if (files.names[1].empty() || files.names[2].empty()) {
        kTrace("%s: damaged file names in the header", path);
        return ProjectCheck::Refused;
    }

    files.totalBytes = 0;
    for (size_t i = 0; i < files.names.size(); ++i) {
        const std::string file = files.Path(i);
        ULONGLONG size = 0;
        // The project file was tested for access near the top, so index 0 only has its size read
        // here; the two side files get both tests.
        if ((i > 0 && !IsFreeFile(file)) || !GetFileSize64(file.c_str(), &size)) {
            kTrace("%s: missing, read-only or in use", file.c_str());
            return i == 0 ? ProjectCheck::Refused : ProjectCheck::SideFiles;
        }
        files.totalBytes += size;
    }
    return ProjectCheck::Ok;
}

bool HasRoomFor(const ProjectFileSet& files, ULONGLONG bytes)
{
    ULONGLONG freeBytes = 0;
    // When the free space cannot be found out, the answer is no, and the caller stops before it
    // has written anything.
    if (!GetDiskFreeBytes(files.folder.empty() ? nullptr : files.folder.c_str(), &freeBytes)) return false;
    if (freeBytes < bytes) {
        kTrace("%llu bytes free, %llu needed", static_cast<unsigned long long>(freeBytes),
               static_cast<unsigned long long>(bytes));
        return false;
    }
    return true;
}

/// True when both files exist and hold the same bytes.
bool SameBytes(const std::string& left, const std::string& right)
{
    ScopedHandle<CloseHandle> a(
        CreateFileA(left.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ScopedHandle<CloseHandle> b(
        CreateFileA(right.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that cannot be opened counts as different, so a missing generation 00 leads to a new
    // backup.
    if (!a || !b) return false;
    std::array<BYTE, 65536> bufferA{}, bufferB{};
    for (;;) {
        DWORD gotA = 0, gotB = 0;
        if (!ReadFile(a.Get(), bufferA.data(), bufferA.size(), &gotA, nullptr) ||
            !ReadFile(b.Get(), bufferB.data(), bufferB.size(), &gotB, nullptr))
            return false;
        // Comparing the counts first catches files of different length and keeps memcmp within the
        // bytes just read. Two equal files of 70000 bytes take rounds of 65536, 4464 and 0 bytes,
        // and the last one ends the loop.
        if (gotA != gotB || std::memcmp(bufferA.data(), bufferB.data(), gotA) != 0) return false;
        if (gotA == 0) return true;
    }
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string GenerationName(const std::string& backupFolder, int generation, const std::string& name)
{
    // The number is padded to two digits, so generation 0 of ncc.imdn is named bp00_ncc.imdn.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%s%02d_", "bp", generation);
    return kelm::platform::JoinPath(backupFolder, prefix + name);
}

/// Operations whose refusal only says the phrase already is as asked.
bool FailedBeyondAsked(int result, CIntermediateBook& book, int harmlessError)
{
    // The model call is the first argument, so it has already run when its error is read here.
    // Removing a group start that is not there fails with IMDERR_NO_MARK and still counts as done;
    // another error does not.
    return result != 0 && book.GetImdLastError() != harmlessError;
}

}  // namespace

CMyBook::CMyBook() = default;

CMyBook::~CMyBook() = default;

int CMyBook::Open(const char* path, IMDBOOK_PRJ_INFO* info)
{
    SetMaxUndoSize(10);
    m_strBookPath = path;
    const std::string_view text(path ? path : "");
    const size_t separator = kelm::platform::FindLastPathSeparator(text);
    // The folder is kept without its final separator, and is empty when the path is a bare file
    // name.
    m_strBookFolder = separator == std::string_view::npos ? CString() : CString(text.substr(0, separator));
    const int result = OpenBook(path, info);
    // Asked after OpenBook, so that the flag describes the book just opened and not the state
    // before.
    m_bReadOnly = IsEditableBook() ? FALSE : TRUE;
    // The cache starts as the project's own format, so a read-only book answers it.
    if (result > 0) {
        // Both steps work on local records, so a failed read or an unknown format code leaves the
        // cache as it was.
        IMDBOOK_PRJ_INFO project;
        KELMSOUNDINFO sound{};
        if (GetProjectInfo(&project) == 0 && ProjectInfoToSoundInfo(&project, &sound)) m_SoundInfo = sound;
    }
    return result;
}

// Scans for the first character that needs escaping. "A &amp; B" gives false because a listed
// entity follows the ampersand, while "A & B" gives true. The names are compared with case, so
// "&AMP;" gives true as well.
bool CMyBook::NeedsEntityFix(const CString& text)
{
    static constexpr std::string_view kEntities[] = {"lt;", "gt;", "quot;", "apos;", "amp;"};
    const std::string_view all(text, text.GetLength());
    for (size_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (c == '<' || c == '>' || c == '"' || c == '\'') return true;
        if (c != '&') continue;
        bool known = false;
        for (std::string_view entity : kEntities)
            if (all.substr(i + 1, entity.size()) == entity) {
                kTrace("entity &%.*s in \"%s\"", static_cast<int>(entity.size()), entity.data(),
                       static_cast<LPCSTR>(text));
                known = true;
            }
        // An ampersand at the very end also arrives here: the rest of the text is then empty and
        // matches no entity.
        if (!known) return true;
    }
    return false;
}

int CMyBook::FixEntityTexts(DWORD pageLimit, int* sectionIndex, int* phraseIndex)
{
    if (OpenSection(0, nullptr) != 0) return 1;
    IMDBOOK_SEC_INFO section;
    for (int s = 0; RequestNextSection(&section) == 0; ++s) {
        if (NeedsEntityFix(section.strHeading)) SetSectionInfo(&section);
        // A section that cannot be opened is skipped, but s still advances, so the reported index
        // stays the section's position in the book.
        if (OpenSection(section.iSectionID, nullptr) != 0 || OpenPhrase(0, nullptr) != 0) continue;
        IMDBOOK_PHR_INFO phrase;
        for (int p = 0; RequestNextPhrase(&phrase) == 0; ++p) {
            // Only the label is written again: a whole phrase write would keep nothing of the
            // mark word but its top bit, and the tape layout's side and time live there.
            const DWORD kind = phrase.dwFlags & IMD_PAGE_KIND_MASK;
            if ((kind == IMD_PAGE_FRONT || kind == IMD_PAGE_SPECIAL) && NeedsEntityFix(phrase.strPageText))
                SetAbnormalPage(section.iSectionID, phrase.iPhraseID, kind, phrase.strPageText);
            // The number is compared for pages of any kind, after the label has been handled. The
            // walk ends at the first page above the limit, so the texts behind it are left for
            // another call.
            if ((phrase.dwFlags & IMD_PAGE_KIND_MASK) && (phrase.dwFlags & IMD_PAGE_NUMBER_MASK) > pageLimit) {
                if (sectionIndex) *sectionIndex = s;
                if (phraseIndex) *phraseIndex = p;
                return 0;
            }
        }
    }
    return 1;
}

int CMyBook::AppendSection(IMDBOOK_SEC_INFO* info)
{
    // Goes to the model's own overload. The record receives the id even when it is -1, and the
    // texts are written only to a section that exists.
    const int id = CIntermediateBook::AppendSection(info->iLevel, 1);
    info->iSectionID = id;
    if (id != -1) SetSectionString(id, info->strHeading, info->strSecond, 1);
    return id;
}

int CMyBook::AppendSection(int level)
{
    return CIntermediateBook::AppendSection(level, 1);
}

int CMyBook::SetSectionInfo(IMDBOOK_SEC_INFO* info)
{
    // Both writes are made before either result is looked at, so a refused text does not keep the
    // level from being stored.
    const int texts = SetSectionString(info->iSectionID, info->strHeading, info->strSecond, 1);
    const int level = SetLevelVal(info->iSectionID, info->iLevel);
    return texts == 0 && level == 0 ? 1 : 0;
}

int CMyBook::SetPhraseInfo(int sectionId, IMDBOOK_PHR_INFO* info)
{
    // Each step below makes its model call first and joins the result with ok afterwards. One
    // failed write therefore does not stop the later ones, yet the method still returns 0. Putting
    // ok in front of a call would skip that call after a failure.
    const int id = info->iPhraseID;
    bool ok = SetPhraseMark(id, info->dwMark & 0x80000000u) == 0;
    ok = SetPhraseString(id, info->strPhraseString) == 0 && ok;

    if (info->dwFlags & IMD_PHRASE_GROUP)
        ok = !FailedBeyondAsked(SetGroup(sectionId, id), *this, IMDERR_MARK_EXISTS) && ok;
    else
        ok = !FailedBeyondAsked(DelGroup(sectionId, id), *this, IMDERR_NO_MARK) && ok;

    const DWORD kind = info->dwFlags & IMD_PAGE_KIND_MASK;
    // No page kind in the record means the phrase shall start no page, so a page mark it may have
    // is removed.
    if (kind == 0) {
        ok = !FailedBeyondAsked(DelPage(sectionId, id), *this, IMDERR_NO_MARK) && ok;
    } else if (kind == IMD_PAGE_FRONT || kind == IMD_PAGE_SPECIAL) {
        ok = SetAbnormalPage(sectionId, id, kind, info->strPageText) == 0 && ok;
    } else {
        // The model refuses a normal page on a phrase that starts a page already: the old
        // page goes first, unless it is the very page asked for.
        const DWORD wanted = info->dwFlags & (IMD_PAGE_KIND_MASK | IMD_PAGE_AUTO | IMD_PAGE_NUMBER_MASK);
        // For an automatic page only the kind and the automatic bit are compared, so a different
        // number causes no rewrite. Otherwise the number counts too: asking for normal page 12
        // where 12 already starts changes nothing, but where 11 starts that mark is deleted and 12
        // is set.
        IMD_PHRASE_DATA stored;
        const bool read = ReadPhraseData(id, &stored, 1) == 1;
        const DWORD now = stored.dwFlags & (IMD_PAGE_KIND_MASK | IMD_PAGE_AUTO | IMD_PAGE_NUMBER_MASK);
        if (!read) {
            ok = false;
        } else if ((info->dwFlags & IMD_PAGE_AUTO) ? (now & (IMD_PAGE_KIND_MASK | IMD_PAGE_AUTO)) !=
                                                         (IMD_PAGE_NORMAL | IMD_PAGE_AUTO)
                                                   : now != wanted) {
            if (stored.dwFlags & IMD_PAGE_KIND_MASK) ok = DelPage(sectionId, id) == 0 && ok;
            ok = SetNormalPage(sectionId, id, (info->dwFlags & IMD_PAGE_AUTO) ? 1 : 0,
                               info->dwFlags & IMD_PAGE_NUMBER_MASK) == 0 &&
                 ok;
        }
    }
    return ok ? 1 : 0;
}

DWORD CMyBook::GetTotalTime()
{
    DWORD total = 0;
    // Section id 0 starts the walk ahead of the first section, so its duration is counted too.
    if (OpenSection(0, nullptr) != 0) return 0;
    IMDBOOK_SEC_INFO section;
    while (RequestNextSection(&section) == 0) total += section.dwDuration;
    return total;
}

DWORD CMyBook::GetSectionCount()
{
    // Taken straight from the header, without the correction GetProjectInfo makes, so the two can
    // differ.
    return GetProjectData()->dwSectionCount;
}

DWORD CMyBook::GetPhraseCountFrom(int sectionId)
{
    DWORD count = 0;
    // The walk begins behind the opened section, which is itself not counted. With sections of 5,
    // 3 and 7 phrases, the id of the first gives 10 and id 0 gives 15.
    if (OpenSection(sectionId, nullptr) != 0) return 0;
    IMDBOOK_SEC_INFO section;
    while (RequestNextSection(&section) == 0) count += section.dwPhraseCount;
    return count;
}

int CMyBook::FindPhrasePosition(int phraseId, int* sectionIndex, int* phraseIndex)
{
    if (OpenSection(0, nullptr) != 0) return 0;
    IMDBOOK_SEC_INFO section;
    for (int s = 0; RequestNextSection(&section) == 0; ++s) {
        if (OpenSection(section.iSectionID, nullptr) != 0 || OpenPhrase(0, nullptr) != 0) continue;
        IMDBOOK_PHR_INFO phrase;
        // p restarts at 0 in each section, so the position found is relative to the section and
        // not to the book.
        for (int p = 0; RequestNextPhrase(&phrase) == 0; ++p)
            if (phrase.iPhraseID == phraseId) {
                if (sectionIndex) *sectionIndex = s;
                if (phraseIndex) *phraseIndex = p;
                return 1;
            }
    }
    return 0;
}

int CMyBook::GetProjectInfo(IMDBOOK_PRJ_INFO* info)
{
    if (const int result = CIntermediateBook::GetProjectInfo(info); result != 0) return result;
    if (info->dwFormat == 0) SetRecFormat(REC_FORMAT_DEFAULT, info);
    if (info->dwSectionCount > 0) {
        // Steps down from the stored count to the highest sequence number that still has a
        // section. With 12 stored and only 1 to 10 present, the record gets 10; with none present
        // it gets 0.
        DWORD highest = info->dwSectionCount;
        while (highest > 0 && GetSecIDFromSequence(highest) == 0) --highest;
        if (highest != info->dwSectionCount) {
            kTrace("section count %u stored, %u sections there", info->dwSectionCount, highest);
            info->dwSectionCount = highest;
        }
    }
    return 0;
}

void CMyBook::NormalizeSoundInfo(KELMSOUNDINFO* sound)
{
    // Both conversions between record and sound format pass through here, so a PCM format given
    // with a bit rate of 705600 is stored with 0.
    if (sound->dwCodingKind == KELM_CODING_PCM || sound->dwCodingKind == KELM_CODING_ADPCM) sound->dwBitRate = 0;
}

int CMyBook::GetSoundInfo(KELMSOUNDINFO* sound)
{
    if (m_bReadOnly) {
        *sound = m_SoundInfo;
        return 1;
    }
    IMDBOOK_PRJ_INFO project;
    if (GetProjectInfo(&project) != 0) return 0;
    return ProjectInfoToSoundInfo(&project, sound);
}

int CMyBook::SetSoundInfo(const KELMSOUNDINFO* sound)
{
    // The cache is set before anything can fail, so it holds the new format even when the result
    // is 0.
    m_SoundInfo = *sound;
    IMDBOOK_PRJ_INFO project;
    // The model's version is called on purpose: the override may replace the format and the
    // section count, and those replacements must not enter the record written back below.
    if (CIntermediateBook::GetProjectInfo(&project) != 0) return 0;
    if (!SoundInfoToProjectInfo(&project, sound)) return 0;
    return SetProjectInfo(&project) == 0 ? 1 : 0;
}

int CMyBook::CreateNewTextTable(const char* path)
{
    // The checks and the room test all come before the model's compaction, so a refusal leaves the
    // files untouched.
    ProjectFileSet files;
    switch (InspectProject(path, files)) {
    case ProjectCheck::Refused: return -1;
    case ProjectCheck::SideFiles: return 0;
    case ProjectCheck::Ok: break;
    }
    if (!HasRoomFor(files, files.totalBytes + kCompactionReserveBytes)) return -1;
    return CIntermediateBook::CreateNewTextTable(path);
}

BOOL CMyBook::IsReadOnly()
{
    return m_bReadOnly;
}

BOOL CMyBook::GetSecondFlag()
{
    return m_bSecondFlag;
}

int CMyBook::ProjectInfoToSoundInfo(const IMDBOOK_PRJ_INFO* info, KELMSOUNDINFO* sound)
{
    *sound = KELMSOUNDINFO{};
    DWORD kind = 0;
    // The output was zeroed above, so an unknown code leaves no values of an earlier format in it.
    if (!FormatCodeToCodingKind(info->dwFormat, &kind)) return 0;
    sound->dwCodingKind = kind;
    sound->dwSamplesPerSec = info->dwSampleRate;
    sound->dwChannels = info->dwChannels;
    sound->dwBitRate = info->dwBitRate;
    sound->dwBytesPerSample = 2;
    NormalizeSoundInfo(sound);
    return 1;
}

int CMyBook::SoundInfoToProjectInfo(IMDBOOK_PRJ_INFO* info, const KELMSOUNDINFO* sound)
{
    // Normalizes a copy, as the caller's format is const. The format code is looked up before the
    // first assignment to the record, so a kind without a code changes nothing there.
    KELMSOUNDINFO normal = *sound;
    NormalizeSoundInfo(&normal);
    DWORD format = 0;
    if (!CodingKindToFormatCode(normal.dwCodingKind, &format)) return 0;
    info->dwFormat = format;
    info->dwSampleRate = normal.dwSamplesPerSec;
    info->dwChannels = normal.dwChannels;
    info->dwBitRate = normal.dwBitRate;
    return 1;
}

int CMyBook::InsertSection(int sectionId, IMDBOOK_SEC_INFO* info, bool before)
{
    // Id 0 names no neighbour to insert beside, so before and after both become an append.
    if (sectionId == 0) return AppendSection(info);
    const int id = before ? InsertSecFront(sectionId, info->iLevel, 1) : InsertSecBehind(sectionId, info->iLevel, 1);
    info->iSectionID = id;
    if (id != -1) SetSectionString(id, info->strHeading, info->strSecond, 1);
    return id;
}

int CMyBook::InsertSectionBefore(int sectionId, IMDBOOK_SEC_INFO* info)
{
    return InsertSection(sectionId, info, true);
}

int CMyBook::InsertSectionAfter(int sectionId, IMDBOOK_SEC_INFO* info)
{
    return InsertSection(sectionId, info, false);
}

int CMyBook::InsertPhraseBefore(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info)
{
    // The result goes into the record before it is returned, so after a failure the record holds
    // -1 and no longer its former id.
    info->iPhraseID = phraseId == 0 ? AppendPhrase(sectionId, info) : InsertPhrFront(sectionId, phraseId, info);
    return info->iPhraseID;
}

int CMyBook::InsertPhraseAfter(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info)
{
    info->iPhraseID = phraseId == 0 ? AppendPhrase(sectionId, info) : InsertPhrBehind(sectionId, phraseId, info);
    return info->iPhraseID;
}

int CMyBook::BackupProjectFiles(const char* path)
{
    ProjectFileSet files;
    if (InspectProject(path, files) != ProjectCheck::Ok) return 0;
    // One more set of the files has to fit, since the work copies are made while the old
    // generations still exist. The renames afterwards need no further copy.
    if (!HasRoomFor(files, files.totalBytes)) return 0;

    const std::string backup = kelm::platform::JoinPath(files.folder, kBackupFolder);
    if (!CreateFolderPath(backup.c_str())) {
        kTrace("%s cannot be made", backup.c_str());
        return 0;
    }

    // Stops at the first file that differs. All three must equal generation 00 for the backup to
    // end here, because the files form one set and are rotated together.
    bool unchanged = true;
    for (size_t i = 0; i < files.names.size() && unchanged; ++i)
        unchanged = SameBytes(files.Path(i), GenerationName(backup, 0, files.names[i]));
    if (unchanged) return 1;

    std::array<std::string, 3> work;
    // Names are filled in just before each copy, so this reaches the finished copies and the
    // partly written one, and skips entries not yet begun.
    auto dropWork = [&] {
        for (const std::string& name : work)
            if (!name.empty()) DeleteFileA(name.c_str());
    };
    for (size_t i = 0; i < files.names.size(); ++i) {
        work[i] = kelm::platform::JoinPath(backup, kBackupWorkPrefix + files.names[i]);
        if (Exists(work[i])) DeleteFileA(work[i].c_str());
        if (!CopyFileA(files.Path(i).c_str(), work[i].c_str(), FALSE)) {
            kTrace("%s: copy failed (error %u)", files.Path(i).c_str(), GetLastError());
            dropWork();
            return 0;
        }
    }

    // Starts only when all three work copies are complete; until here no generation has been
    // touched.
    for (const std::string& name : files.names) {
        const std::string oldest = GenerationName(backup, kBackupGenerations - 1, name);
        if (Exists(oldest) && !DeleteFileA(oldest.c_str())) {
            kTrace("%s cannot be deleted (error %u)", oldest.c_str(), GetLastError());
            dropWork();
            return 0;
        }
        // Runs from old to new so that each target name is already free: 03 becomes 04, then 02
        // becomes 03, down to 00 becoming 01. The opposite order would meet an existing file at
        // each move. Generations not made yet are passed over.
        for (int generation = kBackupGenerations - 2; generation >= 0; --generation) {
            const std::string from = GenerationName(backup, generation, name);
            if (Exists(from) && !MoveFileA(from.c_str(), GenerationName(backup, generation + 1, name).c_str())) {
                kTrace("%s cannot be moved (error %u)", from.c_str(), GetLastError());
                dropWork();
                return 0;
            }
        }
    }
    // Rotation has freed the 00 names, and the work copies lie in the same folder, so a rename is
    // enough to make them the newest generation.
    for (size_t i = 0; i < files.names.size(); ++i)
        if (!MoveFileA(work[i].c_str(), GenerationName(backup, 0, files.names[i]).c_str())) {
            kTrace("%s cannot be renamed (error %u)", work[i].c_str(), GetLastError());
            dropWork();
            return 0;
        }
    return 1;
}
