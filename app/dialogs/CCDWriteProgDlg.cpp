/*
 * Takes a built book from the OK button to a written disc and a closing notice. OnOK starts a
 * thread on PrepareWrite, which chooses the book's files and names them to the writer; its posted
 * result brings OnStartWrite, which starts the write. The writer's callbacks post messages too, so
 * phases, questions and endings are handled on the dialog's thread. The threads share the request,
 * the book's texts, two events and a few atomics. A run that has started ends in FinishWrite,
 * which joins the thread before the writer is released.
 */
#include "app/dialogs/CCDWriteProgDlg.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/shellbase/CMyBook.h"
#include "app/shellbase/DiscInfoPages.h"
#include "app/shellbase/RecordLog.h"
#include "lib/disc/CNormalCDWrite.h"
#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/ui/Menus.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("CDWriteProgDlg");

namespace ncw = kelm::disc;

/// Cache blocks and their size for the write.
constexpr int kCacheBlocks = 100;
constexpr int kCacheBlockBytes = 30 * 2048;  // 30 blocks of 2,048 bytes

// Ties a phase number to the string shown in the status field and the one spoken.
struct PhaseText {
    int phase;
    UINT shown;
    UINT spoken;
};
// Phase 3 has no row, so FindPhase gives null for it and SetPhase leaves the display alone. The
// row for 0 must stay: OnInitDialog uses it without a null test.
constexpr PhaseText kPhases[] = {
    {0, IDS_RUN_CD_WRITING_ARE_YOU, IDS_SAY_RUN_CD_WRITING},
    {1, IDS_PREPARING_FOR_FILES, IDS_SAY_PREPARING_FOR_FILES},
    {2, IDS_PREPARING_FOR_CD_WRITING, IDS_SAY_PREPARING_FOR_CD_WRITING},
    {4, IDS_RUNNING_CD_WRITING, IDS_SAY_RUNNING_CD_WRITING},
    {5, IDS_CLOSING_SESSION, IDS_SAY_CLOSING_SESSION},
    {-1, IDS_CANCELING_CD_WRITING, IDS_SAY_CANCELING_CD_WRITING},
};

const PhaseText* FindPhase(int phase)
{
    const auto found = std::find_if(std::begin(kPhases), std::end(kPhases), [phase](const PhaseText& p) { return p.phase == phase; });
    return found == std::end(kPhases) ? nullptr : found;
}

bool EndsWithNoCase(const std::string& name, std::string_view ending)
{
    // The name must be longer than the ending, so a file called just ".mp3" is refused; the test
    // also keeps the subtraction from wrapping.
    return name.size() > ending.size() &&
           kelm::platform::EqualsNoCase(std::string_view(name).substr(name.size() - ending.size()), ending);
}

/// A file of a book that goes onto the disc: its audio, SMIL and HTML files, and for a
/// master project the project's own three files.
bool TakenForDisc(const std::string& name, bool masterProject)
{
    for (const char* ending : {".mp3", ".wav", ".smil", ".html"})
        if (EndsWithNoCase(name, ending)) return true;
    if (!masterProject) return false;
    // These are compared as whole names, so "oldNcc.imdn" is not taken.
    for (const char* own : {"Ncc.imdn", "ImdTxtTabl.imtt", "ImdPhrInfo.imph"})
        if (kelm::platform::EqualsNoCase(name, own)) return true;
    return false;
}

/// The values of every `attribute`="..." (or '...') in `text`, fragments cut off; only
/// those naming a file beside the page (no ":", not empty) are kept.
std::vector<std::string> NamedFiles(const std::string& text, std::string_view attribute)
{
    // Goes from one '=' to the next, reading the attribute's name backwards and its value
    // forwards. For "href", href = "s1.smil#t3" gives "s1.smil", while "#top" is empty once cut
    // and "mailto:x" holds a colon, so both are dropped. Repeated names are kept.
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = text.find('=', at)) != std::string::npos) {
        size_t nameEnd = at;
        while (nameEnd > 0 && (text[nameEnd - 1] == ' ' || text[nameEnd - 1] == '\t')) --nameEnd;
        // Only letters and digits belong to the name, so "xlink:href" is read as "href". The cast
        // is needed because isalnum is undefined for negative char values.
        size_t nameStart = nameEnd;
        while (nameStart > 0 && (std::isalnum(static_cast<unsigned char>(text[nameStart - 1])) != 0)) --nameStart;
        size_t value = at + 1;
        while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
        // Moving on before the tests means each `continue` makes progress; at the end of the text
        // the next find gives npos and the loop ends.
        at = value;
        if (value >= text.size() || (text[value] != '"' && text[value] != '\'')) continue;
        if (!kelm::platform::EqualsNoCase(std::string_view(text).substr(nameStart, nameEnd - nameStart), attribute))
            continue;
        // The value ends at the same kind of quote that opened it. If none follows, the scan stops
        // with the names found so far.
        const size_t close = text.find(text[value], value + 1);
        if (close == std::string::npos) break;
        std::string named = text.substr(value + 1, close - value - 1);
        at = close + 1;
        named = named.substr(0, named.find('#'));
        if (!named.empty() && named.find(':') == std::string::npos) names.push_back(named);
    }
    return names;
}

bool ReadWhole(const std::string& cp932Path, std::string& text)
{
    // The stream gets the path in UTF-8, while callers keep names in code page 932. An empty file
    // counts as read; false means it could not be opened.
    std::ifstream in(kelm::platform::Cp932ToUtf8(cp932Path), std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

/// True when ncc.html is among `taken` and every SMIL file it names, and every file those
/// name, is among them too.
bool BookIsWhole(const std::string& folder, const std::vector<std::string>& taken)
{
    // Looks in the list of files to be written, not in the folder: a SMIL file naming "a.jpg"
    // fails even when that picture lies beside it.
    const auto holds = [&](const std::string& name) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& file) { return kelm::platform::EqualsNoCase(file, name); });
    };
    std::string ncc;
    // Names are appended directly, so `folder` must end in a separator.
    if (!holds("ncc.html") || !ReadWhole(folder + "ncc.html", ncc)) return false;
    for (const std::string& smil : NamedFiles(ncc, "href")) {
        // Links to other kinds of file are not checked. A SMIL file linked ten times, with
        // different fragments, is read and checked ten times.
        if (!EndsWithNoCase(smil, ".smil")) continue;
        std::string text;
        if (!holds(smil) || !ReadWhole(folder + smil, text)) {
            kTrace("ncc.html names %s, which the book folder does not hold", smil.c_str());
            return false;
        }
        for (const std::string& named : NamedFiles(text, "src"))
            if (!holds(named)) {
                kTrace("%s names %s, which the book folder does not hold", smil.c_str(), named.c_str());
                return false;
            }
    }
    return true;
}

}  // namespace

BEGIN_MESSAGE_MAP(CCDWriteProgDlg, CImportProg)
    ON_WM_DESTROY()
    ON_MESSAGE(CCDWriteProgDlg::kWriteStatus, OnWriteStatusMessage)
    ON_MESSAGE(CCDWriteProgDlg::kWriteEnded, OnWriteEnded)
    ON_MESSAGE(CCDWriteProgDlg::kPrepared, OnStartWrite)
    ON_MESSAGE(CCDWriteProgDlg::kAskOverwrite, OnAskOverwrite)
    ON_MESSAGE(CCDWriteProgDlg::kFinishLater, OnFinishLater)
END_MESSAGE_MAP()

CCDWriteProgDlg::CCDWriteProgDlg(BOOL bSpeakPhases, CWnd* parent)
    : CImportProg(IDD_CD_WRITING, parent), m_bSpeakPhases(bSpeakPhases)
{
}

CCDWriteProgDlg::~CCDWriteProgDlg()
{
    // The order matters: late reports lose their window first, then the thread is joined, and only
    // then are the events it waits on closed. Destroying a std::thread that is still joinable
    // would end the program.
    m_hNotify.store(nullptr);
    JoinPreparation();
    if (m_hCancel) ::CloseHandle(m_hCancel);
    if (m_hAnswer) ::CloseHandle(m_hAnswer);
}

void CCDWriteProgDlg::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = 0;
    topTextId = 0;
}

BOOL CCDWriteProgDlg::OnInitDialog()
{
    const BOOL result = CImportProg::OnInitDialog();
    if (m_pBook) {
        // Kept now because OnOK closes the book: PrepareWrite needs the path and the texts
        // afterwards, and OnDestroy opens the book again from the path.
        m_strBookPath = m_pBook->GetBookPath();
        IMDBOOK_PRJ_INFO info;
        if (m_pBook->IsMidstParse() && m_pBook->GetProjectInfo(&info) == 0) {
            m_strTitle = info.strTitle;
            m_strLanguage = info.strLanguage;
            m_strCharset = info.strCharset;
        } else {
            kTrace("the information of %s cannot be read", static_cast<LPCSTR>(m_strBookPath));
        }
    }
    if (CWnd* top = GetDlgItem(IDC_PROGRESS_TITLE)) top->SetFocus();
    m_nPhase = 0;
    m_nLastPercent = -1;
    m_nPostedPhase = 0;
    m_nPostedPercent = -1;
    // Until the handle is stored, Post drops what it is given.
    m_hNotify.store(GetSafeHwnd());
    // Cancel is manual reset, so once set it is seen by each later check on either thread. The
    // answer is auto reset, so it releases one wait and a further question waits afresh.
    if (!m_hCancel) m_hCancel = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_hAnswer) m_hAnswer = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const PhaseText* start = FindPhase(0);
    SetStatusIds(start->spoken, start->shown, FALSE);
    return result;
}

void CCDWriteProgDlg::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Posting does not wait for the dialog's thread. That matters because this thread may be
    // blocked joining the very thread that posts; a SendMessage there would deadlock.
    if (const HWND window = m_hNotify.load()) ::PostMessageA(window, message, wParam, lParam);
}

// Code 0 is what FinishWrite takes as success.
void CCDWriteProgDlg::OnWriteComplete() { Post(kWriteEnded, 0, 0); }

void CCDWriteProgDlg::OnWriteStatus(int phase, int done, int total, int)
{
    // A total of 0 gives 0 instead of a division by zero. MulDiv uses a 64-bit product and rounds
    // to nearest: 2 of 3 gives 67.
    const int percent = phase == ncw::kNcwPhaseClose ? 100 : total == 0 ? 0 : MulDiv(100, done, total);
    {
        // Both the writer and the preparation thread report here. Dropping repeats keeps the
        // message queue short: 1,000 files in one phase give at most 101 messages, one for each
        // percentage from 0 to 100.
        std::lock_guard<std::mutex> lock(m_statusLock);
        if (phase == m_nPostedPhase && percent == m_nPostedPercent) return;
        m_nPostedPhase = phase;
        m_nPostedPercent = percent;
    }
    Post(kWriteStatus, static_cast<WPARAM>(phase), percent);
}

void CCDWriteProgDlg::OnSendErrorEvent(int code) { Post(kWriteEnded, static_cast<WPARAM>(code), 0); }

LRESULT CCDWriteProgDlg::OnWriteStatusMessage(WPARAM wParam, LPARAM lParam)
{
    // Reports may still be queued when the run ends; they must not change the phase shown by then.
    if (m_bFinished) return 0;
    m_nLastPercent = static_cast<int>(lParam);
    SetProgress(std::clamp(m_nLastPercent, 0, 100));
    SetPhase(static_cast<int>(wParam));
    return 0;
}

LRESULT CCDWriteProgDlg::OnWriteEnded(WPARAM wParam, LPARAM)
{
    FinishWrite(static_cast<int>(wParam), FALSE);
    return 0;
}

void CCDWriteProgDlg::SetPhase(int phase)
{
    // Percentages keep arriving within a phase, and this return has its text loaded and spoken
    // just once.
    if (phase == m_nPhase) return;
    const PhaseText* text = FindPhase(phase);
    if (!text) return;  // a test pass, which this dialog never asks for
    m_nPhase = phase;
    CString shown;
    if (m_pGuidance) {
        m_pGuidance->LoadString(text->shown, shown);
        m_pGuidance->LoadString(text->spoken, m_strSpeechStatus);
    }
    ::SetDlgItemTextA(GetSafeHwnd(), IDC_PROGRESS_STATUS, shown);
    if (phase == ncw::kNcwPhaseWrite) {
        // From here the disc is being written: nothing may stop it.
        if (CWnd* top = GetDlgItem(IDC_PROGRESS_TITLE)) top->SetFocus();
        // Posted, not sent, so that the question's own modal loop ends it after this handler has
        // returned.
        if (m_pConfirm && m_pConfirm->GetSafeHwnd()) m_pConfirm->PostMessage(WM_COMMAND, IDCANCEL, 0);
        // OnCancel tests this button first, so disabling it also turns away a cancel that arrives
        // by another way.
        if (m_cancel.GetSafeHwnd()) m_cancel.EnableWindow(FALSE);
        if (const HMENU menu = ::GetSystemMenu(GetSafeHwnd(), FALSE))
            ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    }
    if (m_bSpeakPhases) SpeakPhase(phase, FALSE);
}

void CCDWriteProgDlg::SpeakPhase(int phase, BOOL withPercent)
{
    const PhaseText* text = FindPhase(phase);
    if (!m_pGuidance || !text) return;
    m_pGuidance->SpeakQueuedString(text->spoken);
    if (withPercent) {
        // Taken from the bar, so the spoken figure is the one on the screen.
        const int position = m_progress.GetSafeHwnd() ? m_progress.GetPos() : 0;
        m_pGuidance->SpeakQueued(m_pGuidance->FormatString(IDS_PERCENT_FINISHED, position));
    }
}

void CCDWriteProgDlg::OnOK()
{
    if (CWnd* top = GetDlgItem(IDC_PROGRESS_TITLE)) top->SetFocus();
    // A second OK during or after a run does no more than move the focus.
    if (m_bRunning || m_bFinished) return;
    if (!m_pRequest || !m_pRequest->pWriter) {
        kTrace("no writer was handed to the dialog");
        return;
    }
    if (m_pBook && m_pBook->IsMidstParse()) m_pBook->CloseBook();
    CImportProg::OnOK();
    // Such a disc is refused only while its earlier sessions are to be kept; with nSessionInvalid
    // set the run goes on. In the call below, 0 makes ReleaseWriter eject the disc and TRUE
    // chooses the error notice.
    if (m_pRequest->pWriter->IsNormalCDWriteMedia() == 0 && m_pRequest->nSessionInvalid == 0) {
        FinishWrite(0, TRUE);
        return;
    }
    SetPhase(ncw::kNcwPhaseFileSystem);
    WriteRecordLog("##### CD Write start #####\n", TRUE);
    ::ResetEvent(m_hCancel);
    // The lambda holds a bare `this`, so the dialog must join the thread before its members go.
    // The cancel event is reset before this, since a set one would end the preparation at its
    // first check.
    m_preparation = std::thread([this] {
        const int result = PrepareWrite();
        Post(kPrepared, 100, result);
    });
}

bool CCDWriteProgDlg::AskOverwrite()
{
    // Cleared before asking, so that an earlier yes cannot count for this question.
    m_bOverwrite.store(false);
    Post(kAskOverwrite, 0, 0);
    const HANDLE waits[] = {m_hAnswer, m_hCancel};
    // The endless wait is sound because JoinPreparation sets the cancel event before it joins. If
    // both events are set, the lower index wins and the answer counts.
    const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    return woken == WAIT_OBJECT_0 && m_bOverwrite.load();
}

LRESULT CCDWriteProgDlg::OnAskOverwrite(WPARAM, LPARAM)
{
    // m_hAnswer stays unset here, so the preparation thread goes on waiting until OnCancel posts
    // the question again.
    if (m_pConfirm && m_pConfirm->GetSafeHwnd() && !m_bFinished) {
        // The cancel question is open: this one is asked once it has been answered.
        m_bAskHeld = true;
        return 0;
    }
    bool overwrite = false;
    if (!m_bFinished && !m_pConfirm && ::WaitForSingleObject(m_hCancel, 0) != WAIT_OBJECT_0) {
        // Held in a member because DoModal handles messages: FinishWrite may run meanwhile and
        // must find the question to close it.
        m_pConfirm = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
        m_pConfirm->SetMessage(IDS_THE_SAME_BOOK_EXISTS_OVERWRITE, IDS_SAME_BOOK_EXISTS_LINE1,
                               IDS_SAME_BOOK_EXISTS_LINE2);
        if (m_cancel.GetSafeHwnd()) m_cancel.EnableSpeech(FALSE);
        overwrite = m_pConfirm->DoModal() == IDOK;
        m_pConfirm.reset();
        if (m_cancel.GetSafeHwnd()) m_cancel.EnableSpeech(TRUE);
    }
    // Stored before the event is set, as the waiting thread reads it on waking. A question that
    // was not shown is answered with no.
    m_bOverwrite.store(overwrite);
    ::SetEvent(m_hAnswer);
    return 0;
}

int CCDWriteProgDlg::PrepareWrite()
{
    CNormalCDWrite* writer = m_pRequest->pWriter;
    // A look without waiting; the event is manual reset, so looking does not clear it.
    const auto cancelled = [this] { return ::WaitForSingleObject(m_hCancel, 0) == WAIT_OBJECT_0; };
    // A millisecond's pause before each file, cut short by a cancel.
    const auto pauseCancelled = [this] { return ::WaitForSingleObject(m_hCancel, 1) == WAIT_OBJECT_0; };

    // The image goes where the writer keeps its other work files: the program's folder
    // need not be writable.
    char temp[MAX_PATH] = {};
    char image[MAX_PATH] = {};
    // GetTempPathA returns the size it needs when the buffer is too short, hence the comparison.
    // With 0 as its number, GetTempFileNameA picks an unused name and creates the file.
    if (::GetTempPathA(sizeof temp, temp) >= sizeof temp || ::GetTempFileNameA(temp, "CDW", 0, image) == 0) {
        kTrace("no image file can be made in %s", temp);
        return ncw::kNcwLocalFile;
    }
    writer->SetImagePath(image);

    const std::string bookPath(m_strBookPath);
    const std::string folder = kelm::platform::WithForwardSlashes(kelm::platform::FolderOfPath(bookPath));
    std::string folderName(folder);
    // NameOfPath needs the folder without its last separator: "C:/Books/Trip/" becomes "Trip", and
    // the files go to "/Trip/" on the disc.
    if (!folderName.empty() && kelm::platform::EndsWithPathSeparator(folderName)) folderName.pop_back();
    folderName = std::string(kelm::platform::NameOfPath(folderName));
    const std::string discFolder = "/" + folderName + "/";

    std::vector<std::string> taken;
    bool anyFile = false;
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((folder + "*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return ncw::kNcwFailed;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        // Set ahead of the filter: a folder holding only unsuitable files passes the test after
        // the loop and ends as kIncorrectBook, while one without files gives kNcwFailed.
        anyFile = true;
        if (pauseCancelled()) {
            ::FindClose(search);
            return ncw::kNcwCancelled;
        }
        if (TakenForDisc(found.cFileName, m_pRequest->nMasterProject != 0)) taken.emplace_back(found.cFileName);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    if (!anyFile) return ncw::kNcwFailed;
    if (!BookIsWhole(folder, taken)) return kIncorrectBook;

    // The page lists the books of the disc as well unless its earlier sessions are given up.
    std::string discBase;
    if (m_pRequest->nSessionInvalid == 0) {
        // The length is bounded because the four bytes need not hold a terminator. "E:" becomes
        // "E:/"; an empty letter leaves discBase empty, and null is passed on.
        const size_t length = strnlen(m_pRequest->szDriveLetter, sizeof m_pRequest->szDriveLetter);
        if (length > 0) discBase = std::string(1, m_pRequest->szDriveLetter[0]) + ":/";
    }
    // Goes in as the book's path and is then named to the writer as the local page, so the call is
    // relied on to put the page's path in it.
    CString page(m_strBookPath);
    if (WriteDiscInfoHtml(page, m_strTitle, m_pRequest->nPostEditing, m_strLanguage, m_strCharset,
                          discBase.empty() ? nullptr : discBase.c_str(), writer) != 1) {
        kTrace("the disc's page for %s was not written", bookPath.c_str());
        return ncw::kNcwLocalFile;
    }
    int error = 0;
    // The 1 lets the page replace one already on the disc without a question.
    if (!writer->SetWriteFile(page, "/discinfo.html", nullptr, 1, &error)) return error;

    // Turns to 1 with the user's first yes and stays so, which is why the question comes at most
    // once in a run.
    int overwrite = 0;
    const int count = static_cast<int>(taken.size());
    for (int index = 0; index < count; ++index) {
        if (pauseCancelled()) return ncw::kNcwCancelled;
        OnWriteStatus(ncw::kNcwPhaseFileSystem, index, count, 0);
        const std::string local = folder + taken[static_cast<size_t>(index)];
        const std::string onDisc = discFolder + taken[static_cast<size_t>(index)];
        // A yes tries the same file again with overwriting on. If that fails too, its error is
        // returned, so no file is tried more than twice.
        while (!writer->SetWriteFile(local.c_str(), onDisc.c_str(), nullptr, overwrite, &error)) {
            if (error != ncw::kNcwExists || overwrite != 0) return error;
            // AskOverwrite gives false for both a no and a cancel; the event tells them apart.
            if (!AskOverwrite()) return cancelled() ? ncw::kNcwCancelled : ncw::kNcwExists;
            overwrite = 1;
        }
    }
    return 0;
}

LRESULT CCDWriteProgDlg::OnStartWrite(WPARAM wParam, LPARAM lParam)
{
    // One preparation can arrive twice, since a held result is posted again by OnCancel. By then
    // the thread has been joined and joinable() is false.
    if (wParam != 100 || m_bFinished) return 0;
    // The thread posted as its last act.
    if (m_preparation.joinable()) m_preparation.join();
    int code = static_cast<int>(lParam);
    if (m_pConfirm && m_pConfirm->GetSafeHwnd()) {
        // The user is being asked whether to cancel: nothing starts before the answer.
        m_bPreparedHeld = true;
        m_nHeldResult = code;
        return 0;
    }
    // Looked at again because a cancel may come after the thread's last check.
    if (::WaitForSingleObject(m_hCancel, 0) == WAIT_OBJECT_0) {
        code = ncw::kNcwCancelled;
    } else if (code == 0) {
        CNormalCDWrite* writer = m_pRequest->pWriter;
        // Once started, the write ends through OnWriteComplete or OnSendErrorEvent, not here.
        if (writer->StartWrite(&m_pRequest->info, kCacheBlocks, kCacheBlockBytes)) return 0;
        code = writer->TAOGetLastError();
    }
    FinishWrite(code, FALSE);
    return 0;
}

void CCDWriteProgDlg::OnCancel()
{
    if (m_cancel.GetSafeHwnd() && !m_cancel.IsWindowEnabled()) return;
    if (!m_bRunning) {
        if (!m_bFinished) CImportProg::OnCancel();
        return;
    }
    auto question = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
    question->SetMessage(IDS_CANCEL_CD_WRITING_ARE_YOU, IDS_CANCEL_CD_WRITING_LINE1, IDS_CANCEL_CD_WRITING_LINE2,
                         IDS_STOP_2, IDS_CONTINUE);
    const bool stop = ConfirmStop(std::move(question));
    if (stop) {
        ::SetEvent(m_hCancel);
        StartRepeat(IDS_CANCELING);
        // The event stops the preparation and this call the writer, as either may be the one at
        // work.
        if (m_pRequest && m_pRequest->pWriter && !m_bWriterReleased) m_pRequest->pWriter->StopWrite();
    }
    // After a stop, OnAskOverwrite finds the cancel event set and answers no unseen; after
    // "Continue" it asks.
    if (m_bAskHeld) {
        m_bAskHeld = false;
        ::PostMessageA(GetSafeHwnd(), kAskOverwrite, 0, 0);
    }
    if (m_bPreparedHeld) {
        // The preparation ended while the question was open: taken now, as answered.
        m_bPreparedHeld = false;
        ::PostMessageA(GetSafeHwnd(), kPrepared, 100, m_nHeldResult);
    }
}

void CCDWriteProgDlg::JoinPreparation()
{
    // Setting the event also wakes a thread waiting in AskOverwrite. Calling this again does no
    // harm: OnOK resets the event before it starts a thread.
    if (m_hCancel) ::SetEvent(m_hCancel);
    if (m_preparation.joinable()) m_preparation.join();
}

void CCDWriteProgDlg::ReleaseWriter(bool eject)
{
    // The flag makes this a single release, though both FinishWrite and OnDestroy call it.
    if (m_bWriterReleased || !m_pRequest || !m_pRequest->pWriter) return;
    m_bWriterReleased = true;
    CNormalCDWrite* writer = m_pRequest->pWriter;
    writer->CloseWriteDisc();
    // Unlocked before the eject, since a locked drive refuses to open.
    if (m_pRequest->nDriveLocked != 0) {
        writer->DriveUnlock();
        m_pRequest->nDriveLocked = 0;
    }
    if (eject) writer->DiscEject();
    writer->DisconnectDrive();
    writer->CloseInterface();
}

LRESULT CCDWriteProgDlg::OnFinishLater(WPARAM wParam, LPARAM lParam)
{
    // If the question still has its window, FinishWrite posts this message once more.
    FinishWrite(static_cast<int>(wParam), static_cast<BOOL>(lParam));
    return 0;
}

void CCDWriteProgDlg::FinishWrite(int code, BOOL notOwnDisc)
{
    if (m_bFinished) return;
    if (m_pConfirm && m_pConfirm->GetSafeHwnd()) {
        // The question is answered as Cancel would; the end is taken once it has gone.
        m_pConfirm->SendMessage(WM_COMMAND, IDCANCEL, 0);
        ::PostMessageA(GetSafeHwnd(), kFinishLater, static_cast<WPARAM>(code), notOwnDisc);
        return;
    }
    // Set before the dialog's state is taken down, so that messages still queued find the run
    // over.
    m_bFinished = TRUE;
    // Nothing is released while the preparation thread may still read it.
    JoinPreparation();
    StopRepeat();
    if (m_pGuidance) m_pGuidance->Stop();
    // A disc of another program is ejected too, so that the user can change it.
    ReleaseWriter(code == 0);
    if (m_cancel.GetSafeHwnd()) m_cancel.EnableWindow(FALSE);
    const bool onTheFly = m_pRequest && m_pRequest->info.nOnTheFly != 0;

    std::unique_ptr<CNoticeDlg> notice;
    const auto error = [this](int speech, int line1, int line2) {
        return MakeNotice(CMessageDlg::kModeError, speech, line1, line2, IDS_CHECK);
    };
    // Tested ahead of the code, which is 0 here as well and would otherwise bring the success
    // notice.
    if (notOwnDisc) {
        notice = error(IDS_THE_DISC_WHICH_WAS_WRITTEN, IDS_OTHER_APPLICATION_DISC_LINE1, IDS_OTHER_APPLICATION_DISC_LINE2);
        EndRun(IDCANCEL, std::move(notice));
        return;
    }
    switch (code) {
    case 0:
        EndRun(IDOK, MakeNotice(CMessageDlg::kModeNormal, IDS_FINISHED_CD_WRITING, IDS_FINISHED_CD_WRITING_LINE1,
                                IDS_FINISHED_CD_WRITING_LINE2, IDS_CHECK));
        return;
    // Declining to overwrite ends like a cancel: one spoken word and no notice.
    case ncw::kNcwCancelled:
    case ncw::kNcwExists:
        if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_CANCELLED);
        EndRun(IDCANCEL, nullptr);
        return;
    // Without on-the-fly writing the message needs a third line, which CWriteResultDlg holds in
    // m_strLine3.
    case ncw::kNcwNoImageSpace:
        if (onTheFly) {
            notice = error(IDS_NOT_ENOUGH_SPACE_AVAILABLE_2, IDS_NOT_ENOUGH_SPACE_AVAILABLE_3, IDS_NOT_ENOUGH_SPACE_LINE2);
        } else {
            auto result = std::make_unique<CWriteResultDlg>(CMessageDlg::kModeError, this);
            result->SetMessage(IDS_NOT_ENOUGH_SPACE_AVAILABLE_POSSIBLE, IDS_NOT_ENOUGH_SPACE_IMAGE_LINE1,
                               IDS_NOT_ENOUGH_SPACE_IMAGE_LINE2, IDS_CHECK);
            if (m_pGuidance) m_pGuidance->LoadString(IDS_NOT_ENOUGH_SPACE_IMAGE_LINE3, result->m_strLine3);
            notice = std::move(result);
        }
        break;
    case ncw::kNcwNoRoom:
        notice = error(IDS_NOT_ENOUGH_SPACE_AVAILABLE, IDS_NOT_ENOUGH_SPACE_DISC_LINE1, IDS_NOT_ENOUGH_SPACE_DISC_LINE2);
        break;
    case ncw::kNcwNotWritable:
    case ncw::kNcwAppendableOther:
    case ncw::kNcwUnusableDisc:
        notice = error(IDS_IMPROPER_OR_DAMAGED_DISC, IDS_DAMAGED_DISC_LINE1, IDS_DAMAGED_DISC_LINE2);
        break;
    case ncw::kNcwBlockRefused:
        notice = error(IDS_CD_WRITING_ERROR, IDS_CD_WRITING_ERROR_LINE1, IDS_CD_WRITING_ERROR_LINE2);
        break;
    case ncw::kNcwCopyFailed:
        notice = error(IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3);
        break;
    case ncw::kNcwNoDisc:
        notice = error(IDS_NO_DISC, IDS_NO_DISC_LINE1, IDS_NO_DISC_LINE2);
        break;
    case kIncorrectBook:
        notice = error(IDS_INCORRECT_PROJECT_DATA, IDS_INCORRECT_PROJECT_DATA_LINE1, IDS_INCORRECT_PROJECT_DATA_LINE2);
        break;
    // Failures without a case, such as kNcwLocalFile from PrepareWrite, end here.
    default:
        notice = error(IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, IDS_UNKNOWN_ERROR_LINE2);
        break;
    }
    kTrace("the write of %s ended with %d", static_cast<LPCSTR>(m_strBookPath), code);
    EndRun(IDCANCEL, std::move(notice));
}

void CCDWriteProgDlg::OnDestroy()
{
    // No report may reach the dialog from here on; the thread stops before anything it
    // reads is freed, and a writer still open is released before its sink goes.
    m_hNotify.store(nullptr);
    JoinPreparation();
    ReleaseWriter(false);
    CImportProg::OnDestroy();
    // Only a book that OnOK closed is opened again; after a cancel before the start it is still
    // open.
    if (m_pBook && !m_strBookPath.IsEmpty() && !m_pBook->IsMidstParse() &&
        m_pBook->Open(m_strBookPath, nullptr) == -1)
        kTrace("the book %s does not open again", static_cast<LPCSTR>(m_strBookPath));
}
