#include "lib/book/ProjectWriter.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Trace.h"

namespace kelm::book {

namespace {

constexpr kelm::platform::TraceTag kTrace("@project writer");

/// Where the old file under path steps aside while its replacement takes the name (note 5):
/// "~<name>.bak" in its folder.
CString AsidePathOf(const CString& path)
{
    const std::string_view full(static_cast<const char*>(path));
    const std::string_view folder = kelm::platform::FolderOfPath(full);
    const std::string_view name = kelm::platform::NameOfPath(full);
    std::string aside(folder);
    aside.append("~").append(name).append(".bak");
    return CString(aside.c_str());
}

/// A path in folder (which ends with its separator, or is "").
CString InFolder(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    path.append(name);
    return CString(path.c_str());
}

bool Exists(const CString& path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

/// Deletes path; true when it is gone (also when it was never there).
bool DeleteIfThere(const CString& path)
{
    if (DeleteFileA(path)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    kTrace("%s cannot be deleted (error %u)", static_cast<const char*>(path), static_cast<unsigned>(error));
    return false;
}

// The journal of a replacing commit (note 6): a first line naming the format, then one
// line per file, fields separated by tabs, names plain (in the journal's folder):
//   ncc <work name>
//   side <final name> <aside name> <work name>
constexpr std::string_view kJournalFormat = "kelm project commit 1";
constexpr DWORD kJournalMaxBytes = 64 * 1024;

struct JournalSide {
    std::string final;
    std::string aside;
    std::string work;
};

struct Journal {
    std::string nccWork;
    std::vector<JournalSide> sides;
};

std::vector<std::string_view> SplitOn(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

/// The journal's text, or false when it is not one of ours: a name that would leave the
/// folder, a line of another shape, no "ncc" line.
bool ParseJournal(std::string_view text, Journal& journal)
{
    if (text.empty() || text.back() != '\n') return false;
    text.remove_suffix(1);
    const std::vector<std::string_view> lines = SplitOn(text, '\n');
    if (lines.front() != kJournalFormat) return false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string_view> fields = SplitOn(lines[i], '\t');
        for (size_t f = 1; f < fields.size(); ++f)
            if (!kelm::platform::IsPlainName(fields[f])) return false;
        if (fields[0] == "ncc" && fields.size() == 2 && journal.nccWork.empty())
            journal.nccWork = fields[1];
        else if (fields[0] == "side" && fields.size() == 4)
            journal.sides.push_back({std::string(fields[1]), std::string(fields[2]), std::string(fields[3])});
        else
            return false;
    }
    return !journal.nccWork.empty();
}

/// Reads the journal at path whole; false when it cannot be read or is too long to be ours.
bool ReadJournalText(const CString& path, std::string& text)
{
    kelm::platform::FileHandle file(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    text.assign(kJournalMaxBytes + 1, '\0');
    DWORD read = 0;
    if (!ReadFile(file.Get(), text.data(), kJournalMaxBytes + 1, &read, nullptr) || read > kJournalMaxBytes)
        return false;
    text.resize(read);
    return true;
}

}  // namespace

CString CommitJournalPathOf(const CString& nccPath)
{
    const std::string_view full(static_cast<const char*>(nccPath));
    std::string name("~");
    name.append(kelm::platform::NameOfPath(full)).append(".commit");
    return InFolder(kelm::platform::FolderOfPath(full), name);
}

BookStatus RecoverInterruptedCommit(const CString& nccPath)
{
    const CString journalPath = CommitJournalPathOf(nccPath);
    if (!Exists(journalPath)) {
        // A journal still under its work name was never in place: nothing had moved.
        const CString work = journalPath + ".$$$";
        return !Exists(work) || DeleteIfThere(work) ? BookStatus::Ok : BookStatus::Write;
    }
    const std::string_view folder = kelm::platform::FolderOfPath(static_cast<const char*>(nccPath));
    std::string text;
    Journal journal;
    if (!ReadJournalText(journalPath, text) || !ParseJournal(text, journal)) {
        // Not written by a commit of ours: none of the names in it is acted on.
        kTrace("%s is no commit journal and is deleted", static_cast<const char*>(journalPath));
        return DeleteIfThere(journalPath) ? BookStatus::Ok : BookStatus::Write;
    }
    bool done = true;
    const CString nccWork = InFolder(folder, journal.nccWork);
    if (Exists(nccWork)) {
        // The old header is in place: the old side files go back under their names.
        kTrace("an interrupted commit is undone: the old project stays");
        for (const JournalSide& side : journal.sides) {
            const CString aside = InFolder(folder, side.aside);
            if (Exists(aside) &&
                !MoveFileExA(aside, InFolder(folder, side.final), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                kTrace("%s cannot go back (error %u)", static_cast<const char*>(aside),
                       static_cast<unsigned>(GetLastError()));
                done = false;
            }
        }
        if (!done) return BookStatus::Write;  // the work files stay: the journal still names them
        for (const JournalSide& side : journal.sides) done = DeleteIfThere(InFolder(folder, side.work)) && done;
        done = DeleteIfThere(nccWork) && done;
    } else {
        // The new header is in place with its side files: what stepped aside is old.
        kTrace("an interrupted commit is finished: the new project stays");
        for (const JournalSide& side : journal.sides) done = DeleteIfThere(InFolder(folder, side.aside)) && done;
    }
    if (!done) return BookStatus::Write;
    return DeleteIfThere(journalPath) ? BookStatus::Ok : BookStatus::Write;
}

// ---------------------------------------------------------------------------------------
// WorkFile

BookStatus WorkFile::Create(const CString& workPath, const CString& finalPath)
{
    Discard();
    if (workPath.IsEmpty() || finalPath.IsEmpty()) return BookStatus::Open;
    m_file.Reset(CreateFileA(workPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file) {
        kTrace("%s cannot be created (error %u)", static_cast<const char*>(workPath),
               static_cast<unsigned>(GetLastError()));
        return BookStatus::Open;
    }
    m_strWorkPath = workPath;
    m_strFinalPath = finalPath;
    m_size = 0;
    m_bPending = true;
    return BookStatus::Ok;
}

BookStatus WorkFile::WriteAt(uint64_t offset, std::span<const BYTE> bytes)
{
    if (!m_file || offset > m_size) return BookStatus::Write;
    LONG high = static_cast<LONG>(offset >> 32);
    if (SetFilePointer(m_file.Get(), static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return BookStatus::Write;
    DWORD written = 0;
    const auto size = static_cast<DWORD>(bytes.size());
    if (!WriteFile(m_file.Get(), bytes.data(), size, &written, nullptr) || written != size) {
        // What did reach the file still counts, so that the size stays the file's end.
        m_size = std::max(m_size, offset + written);
        return written == 0 ? BookStatus::Write : BookStatus::ShortWrite;
    }
    m_size = std::max(m_size, offset + size);
    return BookStatus::Ok;
}

BookStatus WorkFile::Finish()
{
    if (!m_file) return BookStatus::Write;
    const bool flushed = FlushFileBuffers(m_file.Get()) != FALSE;
    m_file.Reset();
    return flushed ? BookStatus::Ok : BookStatus::Write;
}

BookStatus WorkFile::Commit(Existing existing, OnFailure onFailure)
{
    if (!m_bPending || m_file) return BookStatus::Write;
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (existing == Existing::Replace ? MOVEFILE_REPLACE_EXISTING : 0u);
    if (!MoveFileExA(m_strWorkPath, m_strFinalPath, flags)) {
        kTrace("%s cannot take the name %s (error %u)", static_cast<const char*>(m_strWorkPath),
               static_cast<const char*>(m_strFinalPath), static_cast<unsigned>(GetLastError()));
        if (onFailure == OnFailure::Discard) Discard();
        return BookStatus::Write;
    }
    m_bPending = false;
    return BookStatus::Ok;
}

void WorkFile::Discard() noexcept
{
    m_file.Reset();
    if (!m_bPending) return;
    m_bPending = false;
    if (!DeleteFileA(m_strWorkPath) && GetLastError() != ERROR_FILE_NOT_FOUND)
        kTrace("the work file %s cannot be deleted", static_cast<const char*>(m_strWorkPath));
}

// ---------------------------------------------------------------------------------------
// ProjectWriter

ProjectFileNames WorkNamesOf(const ProjectFileNames& names)
{
    auto work = [](const CString& name) { return "~" + name + ".$$$"; };
    return {work(names.ncc), work(names.phrases), work(names.texts)};
}

BookStatus ProjectWriter::Create(const CString& folder, const ProjectFileNames& finalNames,
                                 const ProjectFileNames& workNames)
{
    Abandon();
    m_header = EmptyProjectData();
    BookStatus status = m_ncc.Create(folder + workNames.ncc, folder + finalNames.ncc);
    if (status == BookStatus::Ok) status = m_phrases.Create(folder + workNames.phrases, folder + finalNames.phrases);
    if (status == BookStatus::Ok) status = m_texts.Create(folder + workNames.texts, folder + finalNames.texts);
    // The header's place comes first, so that the sections land behind it.
    if (status == BookStatus::Ok) status = m_ncc.Append(std::array<BYTE, IMD_PROJECT_DATA_SIZE>{});
    if (status != BookStatus::Ok) Abandon();
    return status;
}

BookStatus ProjectWriter::WriteSection(int id, const IMD_SECTION_DATA& section)
{
    if (id <= 0) return BookStatus::BadId;
    std::array<BYTE, IMD_SECTION_DATA_SIZE> bytes{};
    EncodeSectionData(section, bytes);
    return m_ncc.WriteAt(IMD_PROJECT_DATA_SIZE + static_cast<uint64_t>(id - 1) * IMD_SECTION_DATA_SIZE, bytes);
}

BookStatus ProjectWriter::WritePhrase(int id, const IMD_PHRASE_DATA& phrase)
{
    if (id <= 0) return BookStatus::BadId;
    std::array<BYTE, IMD_PHRASE_DATA_SIZE> bytes{};
    EncodePhraseData(phrase, bytes);
    return m_phrases.WriteAt(static_cast<uint64_t>(id - 1) * IMD_PHRASE_DATA_SIZE, bytes);
}

BookStatus ProjectWriter::AppendText(std::string_view text, DWORD* offset)
{
    *offset = IMD_NO_TEXT;
    std::array<BYTE, IMD_TEXT_LENGTH_SIZE + IMD_TEXT_ENTRY_MAX> entry{};
    const DWORD entrySize = EncodeTextEntry(text, entry);
    const uint64_t at = m_texts.Size();
    if (at + entrySize >= IMD_NO_TEXT) return BookStatus::Write;
    if (const BookStatus status = m_texts.Append(std::span(entry).first(entrySize)); status != BookStatus::Ok)
        return status;
    *offset = static_cast<DWORD>(at);
    return BookStatus::Ok;
}

BookStatus ProjectWriter::AppendBytes(File file, std::span<const BYTE> bytes)
{
    switch (file) {
    case File::Ncc: return m_ncc.Append(bytes);
    case File::Phrases: return m_phrases.Append(bytes);
    case File::Texts: break;
    }
    if (m_texts.Size() + bytes.size() >= IMD_NO_TEXT) return BookStatus::Write;
    return m_texts.Append(bytes);
}

BookStatus ProjectWriter::Commit(Existing existing)
{
    std::array<BYTE, IMD_PROJECT_DATA_SIZE> header{};
    EncodeProjectData(m_header, header);
    BookStatus status = m_ncc.WriteAt(0, header);
    for (WorkFile* file : {&m_texts, &m_phrases, &m_ncc})
        if (status == BookStatus::Ok) status = file->Finish();
    if (status != BookStatus::Ok) {
        Abandon();
        return status;
    }
    if (existing == Existing::Replace) return CommitReplacing();
    WorkFile* const order[] = {&m_texts, &m_phrases, &m_ncc};
    for (size_t i = 0; i < std::size(order); ++i) {
        if (order[i]->Commit(existing) == BookStatus::Ok) continue;
        // Nothing stood under these names before: take the files placed so far back.
        for (size_t k = 0; k < i; ++k) (void)DeleteFileA(order[k]->FinalPath());
        Abandon();
        return BookStatus::Write;
    }
    return BookStatus::Ok;
}

BookStatus ProjectWriter::CommitReplacing()
{
    // Each old side file steps aside before its replacement takes the name, so that a
    // failed move puts it back; "Ncc.imdn" is replaced in one move, last.
    struct Aside {
        CString aside;
        CString final;
    };
    // The journal is in place, flushed, before the first move (note 6); one already there
    // belongs to an interrupted commit and stops this one.
    const CString journalPath = CommitJournalPathOf(m_ncc.FinalPath());
    {
        auto nameOf = [](const CString& path) {
            return std::string(kelm::platform::NameOfPath(static_cast<const char*>(path)));
        };
        std::string text(kJournalFormat);
        text.append("\nncc\t").append(nameOf(m_ncc.WorkPath())).append("\n");
        for (WorkFile* file : {&m_texts, &m_phrases})
            text.append("side\t")
                .append(nameOf(file->FinalPath()))
                .append("\t")
                .append(nameOf(AsidePathOf(file->FinalPath())))
                .append("\t")
                .append(nameOf(file->WorkPath()))
                .append("\n");
        WorkFile journal;
        BookStatus status = journal.Create(journalPath + ".$$$", journalPath);
        if (status == BookStatus::Ok)
            status = journal.Append(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size()));
        if (status == BookStatus::Ok) status = journal.Finish();
        if (status == BookStatus::Ok) status = journal.Commit(Existing::Refuse);
        if (status != BookStatus::Ok) {
            Abandon();
            return BookStatus::Write;
        }
    }
    std::vector<Aside> asides;
    auto putBack = [&] {
        bool back = true;
        for (auto it = asides.rbegin(); it != asides.rend(); ++it)
            if (!MoveFileExA(it->aside, it->final, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                kTrace("%s cannot go back to %s (error %u)", static_cast<const char*>(it->aside),
                       static_cast<const char*>(it->final), static_cast<unsigned>(GetLastError()));
                back = false;
            }
        // Without every old file back, the journal and the work files stay for the next
        // open to finish the undoing.
        if (back) {
            Abandon();
            (void)DeleteIfThere(journalPath);
        } else {
            for (WorkFile* file : {&m_texts, &m_phrases, &m_ncc}) file->Keep();
        }
        return BookStatus::Write;
    };
    for (WorkFile* file : {&m_texts, &m_phrases}) {
        const CString& final = file->FinalPath();
        if (GetFileAttributesA(final) != INVALID_FILE_ATTRIBUTES) {
            // Never over an aside file left by an interrupted commit: it may hold the only
            // copy of an old side file.
            Aside aside{AsidePathOf(final), final};
            if (!MoveFileExA(final, aside.aside, MOVEFILE_WRITE_THROUGH)) {
                kTrace("%s cannot step aside to %s (error %u)", static_cast<const char*>(final),
                       static_cast<const char*>(aside.aside), static_cast<unsigned>(GetLastError()));
                return putBack();
            }
            asides.push_back(aside);
        }
        if (file->Commit(Existing::Replace) != BookStatus::Ok) return putBack();
    }
    // The work file of "Ncc.imdn" stays while the old side files are not back: the journal
    // tells by it that the old header is in place.
    if (m_ncc.Commit(Existing::Replace, WorkFile::OnFailure::Keep) != BookStatus::Ok) return putBack();
    bool cleared = true;
    for (const Aside& aside : asides) cleared = DeleteIfThere(aside.aside) && cleared;
    // An aside file left behind is still named by the journal, for the next open.
    if (cleared) (void)DeleteIfThere(journalPath);
    return BookStatus::Ok;
}

void ProjectWriter::Abandon() noexcept
{
    m_ncc.Discard();
    m_phrases.Discard();
    m_texts.Discard();
}

}  // namespace kelm::book
