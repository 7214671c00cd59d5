// Undo of the project model. It works below the edits: while a step records, every record
// write (and every text entry rewritten in place) first keeps the bytes it overwrites, so
// any edit, or any sequence of edits, undoes as one step without knowing about undo.
//
// The log (lib/book/UndoLog.h) holds the steps; here the book takes the copies and writes
// them back. Invariants:
// (1) Only the newest step of the log records.
// (2) Undoing writes a step's copies back newest first, so each byte ends as it was when
//     the step began; the book's totals go back to those taken when the step was opened.
// (3) Records and texts appended during a step stay in the files, unlinked by the restored
//     neighbours, and are never reused (new ids keep counting up).
#include "lib/book/CIntermediateBook.h"

#include <utility>
#include <vector>

#include "lib/book/ProjectFiles.h"
#include "lib/book/UndoLog.h"

using kelm::book::BookStatus;
using kelm::book::UndoLog;

// ---------------------------------------------------------------------------------------
// Taking copies (called by every write before its bytes reach the file)

void CIntermediateBook::KeepUndoCopy(UndoLog::CopyKind kind, DWORD position, HANDLE file, uint64_t offset,
                                     DWORD size)
{
    if (!m_Undo.Recording()) return;
    std::vector<BYTE> bytes(size);
    DWORD read = 0;
    // A record that does not exist yet (a new id at the end of its file) has nothing to keep.
    if (!m_Files.ReadAt(file, offset, bytes.data(), size, &read) || read != size) return;
    m_Undo.Keep(kind, position, std::move(bytes));
}

void CIntermediateBook::KeepUndoCopyOfRecord(RecordKind kind, int id)
{
    const UndoLog::CopyKind copyKind = kind == RecordKind::Header    ? UndoLog::CopyKind::Header
                                       : kind == RecordKind::Section ? UndoLog::CopyKind::Section
                                                                     : UndoLog::CopyKind::Phrase;
    KeepUndoCopy(copyKind, kind == RecordKind::Header ? 0 : static_cast<DWORD>(id), m_Files.FileOf(kind),
                 kelm::book::ProjectFiles::OffsetOf(kind, id), kelm::book::ProjectFiles::SizeOf(kind));
}

void CIntermediateBook::KeepUndoCopyOfText(DWORD offset, DWORD size)
{
    KeepUndoCopy(UndoLog::CopyKind::Text, offset, m_Files.m_hTextFile.Get(), offset, size);
}

// ---------------------------------------------------------------------------------------
// The list of steps

void CIntermediateBook::SetMaxUndoSize(DWORD depth)
{
    m_Undo.SetDepth(depth);
}

DWORD CIntermediateBook::GetCurUndoSize()
{
    return m_Undo.Count();
}

int CIntermediateBook::SetNextUndo(DWORD sectionId, DWORD phraseId)
{
    if (FirstCheckState(0) != 0) return 0;
    m_Undo.Open(sectionId, phraseId, m_Totals);
    return 1;
}

void CIntermediateBook::ClearUndo()
{
    m_Undo.Clear();
}

// ---------------------------------------------------------------------------------------
// Undoing

BookStatus CIntermediateBook::PlaceCursorAt(DWORD sectionId, DWORD phraseId)
{
    if (sectionId == 0) {
        m_Nav.ToHead();
        return BookStatus::Ok;
    }
    if (sectionId == static_cast<DWORD>(-2)) {
        m_Nav.ToTail();
        return BookStatus::Ok;
    }
    IMD_SECTION_DATA section{};
    const BookStatus status =
        sectionId > 0x7FFFFFFFu ? BookStatus::BadId : LoadSection(static_cast<int>(sectionId), section);
    if (status != BookStatus::Ok) {
        m_Nav.ToHead();  // a position that no longer names a section
        return status;
    }
    IMD_PHRASE_DATA phrase{};
    if (phraseId > 0 && phraseId <= 0x7FFFFFFFu && PhraseInSection(section, static_cast<int>(phraseId)) &&
        LoadPhrase(static_cast<int>(phraseId), phrase) == BookStatus::Ok) {
        CursorToPhrase(section, phrase);
    } else {
        m_Nav.ToSection(section);
    }
    return BookStatus::Ok;
}

int CIntermediateBook::Undo(DWORD* sectionId, DWORD* phraseId)
{
    if (FirstCheckState(0) != 0 || !m_Undo.Armed()) {
        if (m_bOpen) m_Nav.Position(sectionId, phraseId);
        return 0;
    }
    const std::unique_ptr<UndoLog::Step> step = m_Undo.BeginRestore();  // the restoring writes are not recorded
    if (!step) {
        m_Nav.Position(sectionId, phraseId);
        return 2;
    }

    BookStatus failure = BookStatus::Ok;
    for (auto copy = step->copies.rbegin(); copy != step->copies.rend(); ++copy) {
        BookStatus status = BookStatus::Ok;
        switch (copy->kind) {
        case UndoLog::CopyKind::Header:
            status = WriteRecordChecked(RecordKind::Header, 1, copy->bytes.data());
            break;
        case UndoLog::CopyKind::Section:
            status = WriteRecordChecked(RecordKind::Section, static_cast<int>(copy->position), copy->bytes.data());
            break;
        case UndoLog::CopyKind::Phrase:
            status = WriteRecordChecked(RecordKind::Phrase, static_cast<int>(copy->position), copy->bytes.data());
            break;
        case UndoLog::CopyKind::Text: {
            DWORD count = 0;
            const DWORD size = static_cast<DWORD>(copy->bytes.size());
            if (!m_Files.WriteAt(m_Files.m_hTextFile.Get(), copy->position, copy->bytes.data(), size, &count) ||
                count != size)
                status = BookStatus::Write;
            break;
        }
        }
        // Keep restoring: every other record still goes back to its old state.
        if (failure == BookStatus::Ok) failure = status;
    }
    // The header on disk is now the step's first one (or was never written during it).
    (void)ReloadHeader();
    LoadAudioDir();
    m_Totals = step->totals;

    // A position whose section is gone puts the cursor at the head.
    (void)PlaceCursorAt(step->sectionId, step->phraseId);
    if (sectionId) *sectionId = step->sectionId;
    if (phraseId) *phraseId = step->phraseId;
    m_Undo.EndRestore();
    return KeepError(failure) ? 1 : 0;
}
