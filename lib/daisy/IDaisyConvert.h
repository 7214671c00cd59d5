// What a caller of the DAISY export (and import) hears back: progress, the end of a run
// and the bookmarks carried from the source book to the new one; and the parameters it
// gives an export.
#pragma once

#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

/// Results a run reports through IDaisyConvert::OnFinish.
inline constexpr int DACV_ERR_SUCCESS = 0;
inline constexpr int DACV_ERR_CANCELED = -3;
inline constexpr int DACV_ERR_FAILED = -8;  ///< the export failed; the import's source could not be walked
// Further results of the import and the project copy.
inline constexpr int DACV_ERR_SOURCE = -1;  ///< the source cannot be opened, or has no heading
inline constexpr int DACV_ERR_TARGET = -2;  ///< the target project cannot be opened for writing
inline constexpr int DACV_ERR_WRITE = -4;   ///< a section, phrase or file of the target not written
inline constexpr int DACV_ERR_READ = -5;    ///< an audio or project file of the source not read
inline constexpr int DACV_ERR_LIMIT = -10;  ///< the target project reached its size limit

/// The scale of every progress report: `total` is always this.
inline constexpr int DACV_PROGRESS_TOTAL = 10000;

/// Parameters of one export; the exporter keeps its own copy, so the caller may free this
/// once ExportDaisy returned.
struct STDE_EXPORT_INFO {
    DWORD dwDaisyVersion = 1;  ///< 0 DAISY 2.0, 1 DAISY 2.02
    CString strGenerator;      ///< "ncc:generator"; replaces the source's, even when empty
    CString strLanguage;       ///< empty: the source's language, else "JA"
    CString strCharset;        ///< empty: the source's charset, else "Shift_JIS"
};

/// The caller's side of an export or import. Every operation is called on the thread that
/// runs the work (the exporter's worker thread, or the caller's own thread for a
/// synchronous run). The records passed in belong to the exporter and live for the call
/// only. OnFinish is the last call of a run; the sink may start the next run from it, or
/// destroy the exporter (which then no longer waits for its own thread).
class IDaisyConvert {
public:
    IDaisyConvert() noexcept = default;
    IDaisyConvert(const IDaisyConvert&) = delete;
    IDaisyConvert& operator=(const IDaisyConvert&) = delete;

    /// 0: progress; done is -1 for the first report of a run, then rises from 0 to total
    /// (DACV_PROGRESS_TOTAL). The result is ignored.
    virtual int OnProgress(int done, int total) = 0;
    /// 1: the end of a run: one of the DACV_ERR_ codes above. Ignored.
    virtual int OnFinish(int code) = 0;
    /// 2: before the first phrase; non-zero carries no bookmarks. Default 0.
    virtual int OnBookmarkStart(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination);
    /// 3: after the last phrase, only when bookmarks are carried. Default 0.
    virtual int OnBookmarkEnd(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination, int cancelled);
    /// 4: fill the position numbers of the source's bookmark number `index` (1-based) into
    /// mark; non-zero: there is no such bookmark. Default -1 (none).
    virtual int OnGetBookmark(CPhraseInfo* mark, int index);
    /// 5: bookmark number `index` at its place in the new book; non-zero places no further
    /// bookmarks of the running sequence. Default 0.
    virtual int OnSetBookmark(CPhraseInfo* position, int index);

    virtual ~IDaisyConvert();
};
