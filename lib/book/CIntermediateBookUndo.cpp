// Undo of the project model. It works below the edits: while a step records, every record
// write (and every text entry rewritten in place) first keeps the bytes it overwrites, so
// any edit, or any sequence of edits, undoes as one step without knowing about undo.
//
// Invariants:
// (1) Only the newest step of the list records (m_pCurUndoStep is the list's tail or null).
// (2) Undoing writes a step's copies back newest first, so each byte ends as it was when
//     the step began; the book's totals go back to those taken when the step was opened.
// (3) Records and texts appended during a step stay in the files, unlinked by the restored
//     neighbours, and are never reused (new ids keep counting up).
#include "lib/book/CIntermediateBook.h"

#include <vector>

#include "lib/book/CIntermediateBookDetail.h"

/// One kept copy: the bytes of a record or of part of a text entry, and where they lay.
struct CImdUndoRecord {
    using Kind = CIntermediateBook::UndoCopyKind;
    Kind kind = Kind::Header;
    DWORD position = 0;        ///< record id, or byte offset in the text table
    std::vector<BYTE> bytes;   ///< what the file held there before the write
};

/// An undo step: the position to return to, the book's totals when it was opened, and
/// the copies taken while it recorded, oldest first. Owned by the book's undo list.
class CImdUndoStep : public CProtoElement {
public:
    CImdUndoStep(DWORD sectionId, DWORD phraseId, const CIntermediateBook::BookTotals& totals)
        : m_dwSectionID(sectionId), m_dwPhraseID(phraseId), m_Totals(totals)
    {
    }

    DWORD m_dwSectionID;
    DWORD m_dwPhraseID;
    CIntermediateBook::BookTotals m_Totals;
    std::vector<CImdUndoRecord> m_Records;
};

// ---------------------------------------------------------------------------------------
// Taking copies (called by every write before its bytes reach the file)

void CIntermediateBook::KeepUndoCopy(UndoCopyKind kind, DWORD position, HANDLE file, uint64_t offset, DWORD size)
{
    if (!m_bUndoRecording || m_pCurUndoStep == nullptr) return;
    CImdUndoRecord record;
    record.kind = kind;
    record.position = position;
    record.bytes.resize(size);
    DWORD read = 0;
    // A record that does not exist yet (a new id at the end of its file) has nothing to keep.
    if (!m_Files.ReadAt(file, offset, record.bytes.data(), size, &read) || read != size) return;
    m_pCurUndoStep->m_Records.push_back(std::move(record));
}

void CIntermediateBook::KeepUndoCopyOfHeader()
{
    KeepUndoCopy(UndoCopyKind::Header, 0, m_Files.m_hNccFile.Get(), 0, IMD_PROJECT_DATA_SIZE);
}

void CIntermediateBook::KeepUndoCopyOfSection(int id)
{
    KeepUndoCopy(UndoCopyKind::Section, static_cast<DWORD>(id), m_Files.m_hNccFile.Get(),
                 IMD_PROJECT_DATA_SIZE + static_cast<uint64_t>(id - 1) * IMD_SECTION_DATA_SIZE, IMD_SECTION_DATA_SIZE);
}

void CIntermediateBook::KeepUndoCopyOfPhrase(int id)
{
    KeepUndoCopy(UndoCopyKind::Phrase, static_cast<DWORD>(id), m_Files.m_hPhraseFile.Get(),
                 static_cast<uint64_t>(id - 1) * IMD_PHRASE_DATA_SIZE, IMD_PHRASE_DATA_SIZE);
}

void CIntermediateBook::KeepUndoCopyOfText(DWORD offset, DWORD size)
{
    KeepUndoCopy(UndoCopyKind::Text, offset, m_Files.m_hTextFile.Get(), offset, size);
}

// ---------------------------------------------------------------------------------------
// The list of steps

void CIntermediateBook::DropOldestUndoSteps(DWORD keepBelow, bool keepCurrent)
{
    while (m_UndoList.GetCount() > 0 && m_UndoList.GetCount() >= keepBelow) {
        CProtoElement* oldest = m_UndoList.GetHead();
        if (oldest == m_pCurUndoStep) {
            // The step being recorded is the newest: the next write appends to it.
            if (keepCurrent) break;
            m_pCurUndoStep = nullptr;
        }
        m_UndoList.RemoveHead(1);  // the list owns its steps
    }
}

void CIntermediateBook::SetMaxUndoSize(DWORD depth)
{
    m_dwMaxUndo = depth;
    DropOldestUndoSteps(depth, depth > 0);
}

DWORD CIntermediateBook::GetCurUndoSize()
{
    return m_UndoList.GetCount();
}

int CIntermediateBook::SetNextUndo(DWORD sectionId, DWORD phraseId)
{
    if (FirstCheckState(0) != 0) return 0;
    DropOldestUndoSteps(m_dwMaxUndo, false);
    m_pCurUndoStep = nullptr;
    m_bUndoRecording = true;
    if (m_dwMaxUndo == 0) return 1;  // no undo: nothing is kept
    auto step = std::make_unique<CImdUndoStep>(sectionId, phraseId, SaveTotals());
    m_pCurUndoStep = step.get();
    m_UndoList.AddTail(step.release());  // the list owns it from here
    return 1;
}

void CIntermediateBook::ClearUndo()
{
    m_bUndoRecording = false;
    m_pCurUndoStep = nullptr;
    m_UndoList.RemoveAll(1);  // the list owns its steps
}

// ---------------------------------------------------------------------------------------
// Undoing

int CIntermediateBook::PlaceCursorAt(DWORD sectionId, DWORD phraseId)
{
    if (sectionId == 0) {
        m_Nav.ToHead();
        return 0;
    }
    if (sectionId == static_cast<DWORD>(-2)) {
        m_Nav.ToTail();
        return 0;
    }
    IMD_SECTION_DATA section{};
    if (sectionId > 0x7FFFFFFFu || !ReadSectionData(static_cast<int>(sectionId), &section, 1)) {
        m_Nav.ToHead();  // a position that no longer names a section
        return -1;
    }
    IMD_PHRASE_DATA phrase{};
    if (phraseId > 0 && phraseId <= 0x7FFFFFFFu && PhraseInSection(section, static_cast<int>(phraseId)) &&
        ReadPhraseData(static_cast<int>(phraseId), &phrase, 1)) {
        CursorToPhrase(section, phrase);
    } else {
        m_Nav.ToSection(section);
    }
    return 0;
}

int CIntermediateBook::Undo(DWORD* sectionId, DWORD* phraseId)
{
    if (FirstCheckState(0) != 0 || !m_bUndoRecording) {
        if (m_bOpen) m_Nav.Position(sectionId, phraseId);
        return 0;
    }
    if (m_UndoList.GetCount() == 0) {
        m_Nav.Position(sectionId, phraseId);
        return 2;
    }
    std::unique_ptr<CImdUndoStep> step(static_cast<CImdUndoStep*>(m_UndoList.RemoveTail(0)));
    m_pCurUndoStep = step.get();
    m_bUndoRecording = false;  // the restoring writes are not recorded

    int result = 1;
    int firstError = IMDERR_NONE;
    for (auto record = step->m_Records.rbegin(); record != step->m_Records.rend(); ++record) {
        int written = 0;
        switch (record->kind) {
        case CImdUndoRecord::Kind::Header:
            written = WriteRecordChecked(RecordKind::Header, 1, record->bytes.data());
            break;
        case CImdUndoRecord::Kind::Section:
            written = WriteRecordChecked(RecordKind::Section, static_cast<int>(record->position), record->bytes.data());
            break;
        case CImdUndoRecord::Kind::Phrase:
            written = WriteRecordChecked(RecordKind::Phrase, static_cast<int>(record->position), record->bytes.data());
            break;
        case CImdUndoRecord::Kind::Text: {
            DWORD count = 0;
            const DWORD size = static_cast<DWORD>(record->bytes.size());
            written = m_Files.WriteAt(m_Files.m_hTextFile.Get(), record->position, record->bytes.data(), size, &count) && count == size;
            if (!written) m_iLastError = IMDERR_WRITE;
            break;
        }
        }
        if (!written) {
            // Keep restoring: every other record still goes back to its old state.
            result = 0;
            if (firstError == IMDERR_NONE) firstError = m_iLastError;
        }
    }
    // The header on disk is now the step's first one (or was never written during it).
    (void)ReloadHeader();
    LoadAudioDir();
    RestoreTotals(step->m_Totals);

    (void)PlaceCursorAt(step->m_dwSectionID, step->m_dwPhraseID);
    if (sectionId) *sectionId = step->m_dwSectionID;
    if (phraseId) *phraseId = step->m_dwPhraseID;
    m_pCurUndoStep = nullptr;
    m_bUndoRecording = true;
    m_iLastError = firstError;
    return result;
}
