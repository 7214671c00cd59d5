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

}  // namespace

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

BookStatus WorkFile::Commit(Existing existing)
{
    if (!m_bPending || m_file) return BookStatus::Write;
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (existing == Existing::Replace ? MOVEFILE_REPLACE_EXISTING : 0u);
    if (!MoveFileExA(m_strWorkPath, m_strFinalPath, flags)) {
        kTrace("%s cannot take the name %s (error %u)", static_cast<const char*>(m_strWorkPath),
               static_cast<const char*>(m_strFinalPath), static_cast<unsigned>(GetLastError()));
        Discard();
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
    std::vector<Aside> asides;
    auto putBack = [&] {
        for (auto it = asides.rbegin(); it != asides.rend(); ++it)
            if (!MoveFileExA(it->aside, it->final, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                kTrace("%s cannot go back to %s (error %u)", static_cast<const char*>(it->aside),
                       static_cast<const char*>(it->final), static_cast<unsigned>(GetLastError()));
        Abandon();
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
    if (m_ncc.Commit(Existing::Replace) != BookStatus::Ok) return putBack();
    for (const Aside& aside : asides)
        if (!DeleteFileA(aside.aside))
            kTrace("the old file %s cannot be deleted", static_cast<const char*>(aside.aside));
    return BookStatus::Ok;
}

void ProjectWriter::Abandon() noexcept
{
    m_ncc.Discard();
    m_phrases.Discard();
    m_texts.Discard();
}

}  // namespace kelm::book
