// What the dialogs ask of the main view. The dialogs sit below the view: they reach it
// through this interface, which the view sets when it is made and clears when it goes (as it
// does the dialogs' speaker); the dialogs' tests give a fake. UI thread.
#pragma once

#include "lib/audio/IAudioPlayDispatcher.h"
#include "lib/book/ImdRecords.h"
#include "platform/CString.h"

namespace kelm::shell {
class IShellPlayer;
}
class CAudioDemand;
class CKelmAudioEncoder;
class IAudioDemandDispatcher;

/// The main view's services to the dialogs.
class IDialogView {
public:
    /// The read-only guard before a change to the open book: 0 when the book may be changed
    /// (also after the user let its read-only attribute be cleared), non-zero when it may
    /// not (the user has been told why). 0 without a book.
    virtual int CheckReadOnly() = 0;
    /// Opens the phrase of row `row` of the phrase list (of the current section) into
    /// `phrase`: 0, or -1 when the row holds no phrase or it cannot be read.
    virtual int OpenPhraseAt(int /*row*/, IMDBOOK_PHR_INFO* /*phrase*/) { return -1; }
    /// Opens the section of row `row` of the section list into `section`: 0, or -1 for the
    /// end row, a row outside the list or a record that cannot be read.
    virtual int OpenSectionAt(int /*row*/, IMDBOOK_SEC_INFO* /*section*/) { return -1; }
    /// The section list's current row, and its rows counting the end row below the sections.
    virtual int GetCurrentSectionRow() { return 0; }
    virtual int GetSectionRowCount() { return 0; }
    /// Moves the section list's selection one row up (-1) or down (+1) within the sections,
    /// the phrase list following; nothing past either end.
    virtual void MoveSectionSelection(int /*step*/) {}
    /// Stores the record's level, heading (as typed: the book escapes it once) and comment
    /// for the current section as one undoable change, marks the book changed and redraws
    /// the row.
    virtual void SetSectionInfo(IMDBOOK_SEC_INFO* /*section*/) {}
    /// Marks the document's book changed: a dialog is about to change the book outside the
    /// view's own commands.
    virtual void SetBookChanged() {}
    /// The application's busy flag: set while a dialog's run works on the open book in the
    /// view's place, cleared when that dialog goes.
    virtual void SetBusy(BOOL /*busy*/) {}
    /// The folder of the book's audio files, ending in a separator; empty without a book.
    virtual CString GetAudioFolder() { return {}; }
    /// Posts the play control to the view: 0 stops, 1 plays the current phrase, -1 stops
    /// when playing and plays otherwise.
    virtual void PostPlayControl(int /*mode*/) {}
    /// The view's player (null: none) and the listener its play messages go to when no
    /// dialog borrows them.
    virtual kelm::shell::IShellPlayer* GetPlayer() { return nullptr; }
    virtual IAudioPlayDispatcher* GetPlayDispatcher() { return nullptr; }
    /// Starts a heading search over every section of the book.
    virtual void BeginFindHeading() {}
    /// Selects the next section whose heading contains `text` (ASCII case ignored): 0, or
    /// -1 when the search has examined every section (nothing more to find).
    virtual int FindNextHeading(const char*) { return -1; }

    // The recording entry points an audio import drives. The import calls them on its
    // worker thread; the phrase calls come on the demand's delivery thread (the worker
    // itself in synchronous mode), as a recording's phrase messages come on the recorder's.
    // The view serialises them with its recording lock and never waits there for the UI
    // thread.
    /// Prepares the recording parameters: 0 for a recording, else the import's file count.
    virtual void InitRecordParam(int /*mode*/) {}
    /// Starts a recording into the book through `demand` (the import's, with its `encoder`
    /// and `sink`; both lent until RecordFinish): 1 started, -4 too little disk space, else
    /// the recorder's failure code.
    virtual int RecordStart(CAudioDemand* /*demand*/, CKelmAudioEncoder* /*encoder*/, IAudioDemandDispatcher* /*sink*/)
    {
        return 0;
    }
    /// Begins a new section and audio file for the data that follows (reason 0 from an
    /// import: nothing is said). 0 when there is no room for the file (the recording then
    /// ends with a time-up), else 1.
    virtual int AutoSecAdd(int /*reason*/) { return 1; }
    /// Ends the import's feed (the demand's end of stream) or the recorder. Returns 1.
    virtual int RecordFinish() { return 1; }
    /// A phrase message of an import, `source` the name its phrase is labelled with: the
    /// kind, END's 1 (go on in a new section) or -1, -2 (the book could not be written) or
    /// -3 (the disk is short).
    virtual int OnRecordPhraseMessage(int /*startMs*/, int /*endMs*/, int kind, LPCSTR /*source*/) { return kind; }
    /// The end of a recording's stream; a time-up's too. 1 when an import goes on in a new
    /// section, else -1.
    virtual int GetRecordMassagePhraseEnd() { return -1; }
    /// Ends the recording with the spoken notice of a start's failure code.
    virtual void OnRecordError(int /*code*/) {}
    /// TRUE once a time-up (or a size or space limit) ended the recording: the view has
    /// given its notice.
    virtual BOOL GetRecordTimeupMark() { return FALSE; }

protected:
    ~IDialogView() = default;
};

namespace kelm::shell {

namespace detail {
inline IDialogView*& DialogViewSlot() noexcept
{
    static IDialogView* view = nullptr;
    return view;
}
}  // namespace detail

/// The view the dialogs work for; null when there is none (a dialog then goes on as for a
/// book that may be changed).
inline void SetDialogView(IDialogView* view) noexcept { detail::DialogViewSlot() = view; }
inline IDialogView* GetDialogView() noexcept { return detail::DialogViewSlot(); }

}  // namespace kelm::shell
