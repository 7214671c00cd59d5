/*
 * Exports a book as a series of audio files, one for each tape side, and lists them in a CSV file.
 * The dialog first renders and measures the announcements in turn, lays out the sides and checks
 * the disk, then lets the user start. A worker thread, created early but held back until then,
 * encodes the phrases through its own book. When it needs an announcement it posts a request and
 * waits on m_changed for the dialog's answer. m_mutex guards the start and cancel flags, the
 * requested tape and that answer; progress and the end of the run come back as posted messages.
 */
#include "app/dialogs/CTapeExportDlg.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/dialogs/MessageDialogs.h"
#include "app/dialogs/TapeExportAudio.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/RecordLog.h"
#include "app/shellbase/Settings.h"
#include "lib/audio/CKelmAudioEncoder.h"
#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/Trace.h"
#include "platform/VoicePluginAbi.h"
#include "platform/WinFile.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("TapeExportDlg");

/// Mark bits 0-29: the side's running time; not 0 on the phrase that ends a side.
constexpr DWORD kMarkTimeBits = 0x3FFFFFFF;
/// SideTop's answer when the top guide is off: the title is then played as a phrase.
constexpr int kNoTopGuide = -6;

void Log(LPCSTR text) { WriteRecordLog(text); }

// `format` must hold exactly one int insert; a result longer than 127 characters is cut.
void LogFormat(const char* format, int value)
{
    char line[128];
    std::snprintf(line, sizeof line, format, value);
    Log(line);
}

/// An encoder that counts the PCM it is given, so a side's playing time is known exactly
/// whatever the output's coding.
class CountingEncoder : public CKelmAudioEncoder {
public:
    explicit CountingEncoder(std::unique_ptr<CKelmAudioEncoder> inner) : m_inner(std::move(inner)) {}
    int InitAudioEncode(const char* path, const KELMSOUNDINFO* format) override
    {
        m_pcmBytes = 0;
        // Without an inner encoder this fails with -1, and the caller must then not go on to
        // Encode, which uses m_inner unchecked.
        return m_inner ? m_inner->InitAudioEncode(path, format) : -1;
    }
    int Encode(const BYTE* data, DWORD bytes) override
    {
        // The null call that ends the stream adds nothing to the count.
        if (data) m_pcmBytes += bytes;
        return m_inner->Encode(data, bytes);
    }
    ULONGLONG PcmBytes() const noexcept { return m_pcmBytes; }

private:
    std::unique_ptr<CKelmAudioEncoder> m_inner;
    ULONGLONG m_pcmBytes = 0;
};

bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

/// The plain files of `folder` (ending in a separator), directories left alone.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    WIN32_FIND_DATAA found;
    // The pattern is appended directly, which is why the folder has to end in a separator.
    const HANDLE find = FindFirstFileA((folder + "*.*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return files;
}

/// A text with numbered inserts ("over %1!d! minutes %2!d! seconds"): each "%n!d!" (or a
/// bare "%n") takes number n of `numbers`; "%%" is a percent sign.
std::string FillInserts(LPCSTR pattern, std::initializer_list<int> numbers)
{
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        const char* q = p + 1;
        size_t n = 0;
        while (*q >= '0' && *q <= '9') n = n * 10 + static_cast<size_t>(*q++ - '0');
        // A number with no matching insert leaves the percent sign in place and the digits follow
        // as plain text: "%3" with two numbers stays "%3".
        if (n == 0 || n > numbers.size()) {
            out += *p;
            continue;
        }
        if (q[0] == '!' && q[1] == 'd' && q[2] == '!') q += 3;
        // Inserts count from 1. "over %1!d! minutes %2!d! seconds" with 46 and 5 becomes "over 46
        // minutes 5 seconds".
        out += std::to_string(numbers.begin()[n - 1]);
        // Steps back to the last character used, since the loop moves on by one.
        p = q - 1;
    }
    return out;
}

}  // namespace

/// The worker's run over its own book: one side file at a time.
class CTapeExportDlg::Export {
public:
    explicit Export(CTapeExportDlg& dialog) : m_dlg(dialog), m_output(dialog.m_SoundInfo) {}

    /// The finish kind; `code` the error.
    int Run(int& code);

private:
    int CloseSide();
    int SideTop();
    int SideTail();
    /// Asks the dialog to render guide `kind` and waits for that request or cancel.
    int Guide(int kind);
    int Silence(DWORD ms);
    int Span(LPCSTR path, DWORD start, DWORD end);
    bool Cancelled();
    /// The side under way is deleted; the finished ones stay.
    void DropSide();

    CTapeExportDlg& m_dlg;
    // A copy of the output format, so the run does not depend on the dialog's member while it
    // encodes.
    const KELMSOUNDINFO m_output;
    CAudioSourceReader m_reader;
    std::unique_ptr<CountingEncoder> m_encoder;
    std::string m_sidePath;
    std::string m_sideName;
    // Raised before each side, so the first side has 2. Even values are A sides and half the value
    // is the tape: 2 is tape 1 A, 3 is tape 1 B, 4 is tape 2 A.
    int m_sideCounter = 1;
    bool m_sideA = true;
    int m_tape = 0;
    // Playing time in ms of the side closed last; the B side's opening silence is worked out from
    // it.
    ULONGLONG m_previousLength = 0;
    // Section and phrase number, each from 1, of the side's first phrase; m_last holds the same
    // for its last one.
    int m_first[2] = {0, 0};
    int m_last[2] = {0, 0};
    int m_finished = 0;
    int m_requests = 0;
};

bool CTapeExportDlg::Export::Cancelled()
{
    std::lock_guard lock(m_dlg.m_mutex);
    return m_dlg.m_bCancel;
}

int CTapeExportDlg::Export::Guide(int kind)
{
    // Numbers start at 1 because the dialog keeps 0 for the renders it makes to measure the
    // announcements.
    const int request = ++m_requests;
    {
        // The tape is stored before the request is posted, so the handler finds the value that
        // belongs to it.
        std::lock_guard lock(m_dlg.m_mutex);
        m_dlg.m_nRequestTape = m_tape;
    }
    m_dlg.Post(kRenderGuide, static_cast<WPARAM>(kind), static_cast<LPARAM>(request));
    std::unique_lock lock(m_dlg.m_mutex);
    // Waiting for this exact number ignores the answer to an earlier request as well as spurious
    // wake-ups. A cancel also ends the wait, so the worker is not stuck when the dialog goes away.
    m_dlg.m_changed.wait(lock, [&] { return m_dlg.m_bCancel || m_dlg.m_nGuideDone == request; });
    // If the answer and a cancel are both there, the answer counts; Run sees the cancel at its
    // next phrase.
    if (m_dlg.m_nGuideDone != request) return kUserCancel;
    return m_dlg.m_nGuideError;
}

int CTapeExportDlg::Export::Silence(DWORD ms)
{
    if (kelm::dialogs::EncodeSilence(*m_encoder, m_output, ms) == 0) return 0;
    Log("  NG : Encode Top NoVoc!!!\n");
    return kAccessError;
}

int CTapeExportDlg::Export::Span(LPCSTR path, DWORD start, DWORD end)
{
    if (kelm::dialogs::EncodeSpan(m_reader, *m_encoder, path, m_output, start, end) == 0) return 0;
    Log("  NG : Encode!!!\n");
    return kAccessError;
}

int CTapeExportDlg::Export::SideTop()
{
    const CTapeLayout& layout = m_dlg.m_Layout;
    // The layout's silence is multiplied up from seconds to ms.
    DWORD silence = static_cast<DWORD>(layout.GetSilenceBegin(m_sideA)) * 1000;
    if (!m_sideA) {
        // On a B side the previous side is the A side of the same tape. The layout turns its real
        // length into extra silence, and only a positive result is added.
        const int bStart = layout.GetBStart(static_cast<DWORD>(std::min<ULONGLONG>(m_previousLength, 0xFFFFFFFF)));
        if (bStart > 0) silence += static_cast<DWORD>(bStart);
    }
    if (int r = Silence(silence)) return r;
    // Tested after the silence has been written, so a side without an announcement still opens
    // with it.
    if (layout.IsGuideOff(CTapeLayout::kGuideTop)) return kNoTopGuide;
    if (Span(layout.GetTitleFile(), layout.GetTitleStart(), layout.GetTitleEnd()) != 0) {
        Log("  NG : title insert!!!\n");
        return kAccessError;
    }
    // The announcement must be fully rendered before it is encoded, since it goes through the one
    // work wave that every request overwrites.
    if (int r = Guide(m_sideA ? kGuideSideA : kGuideSideB)) return r;
    if (int r = Silence(1000)) return r;
    if (int r = Span(m_dlg.m_strWorkWave.c_str(), 0, 0)) return r;
    return Silence(1000);
}

int CTapeExportDlg::Export::SideTail()
{
    const CTapeLayout& layout = m_dlg.m_Layout;
    const bool guideOff = layout.IsGuideOff(m_sideA ? CTapeLayout::kGuideTail : CTapeLayout::kGuideTail2);
    // The counter runs one ahead of the file number: with three files the last side has counter 4,
    // which exceeds 3. That side gets no closing announcement, as nothing follows it.
    const bool lastFile = static_cast<DWORD>(m_sideCounter) > layout.GetFileCount();
    if (!guideOff && !lastFile) {
        if (int r = Guide(m_sideA ? kGuideAEnd : kGuideContinues)) return r;
        if (int r = Silence(2000)) return r;
        if (int r = Span(m_dlg.m_strWorkWave.c_str(), 0, 0)) return r;
    }
    // The closing silence is written whether or not an announcement was played.
    return Silence(static_cast<DWORD>(layout.GetSilenceEnd(m_sideA)) * 1000);
}

int CTapeExportDlg::Export::CloseSide()
{
    if (int r = SideTail()) return r;
    // A null block ends the stream, so the encoder can finish its output before it is destroyed
    // below.
    if (m_encoder->Encode(nullptr, 0) != 0) return kAccessError;
    // Despite the name this is the number of bytes in a second of 16-bit sound: 44,100 Hz stereo
    // gives 176,400, so 1,764,000 counted bytes are 10,000 ms.
    const ULONGLONG frameBytes = ULONGLONG{m_output.dwChannels} * 2 * m_output.dwSamplesPerSec;
    m_previousLength = frameBytes ? m_encoder->PcmBytes() * 1000 / frameBytes : 0;
    m_encoder.reset();
    const std::string line =
        kelm::dialogs::TapeCsvLine(m_sideName, m_first[0], m_first[1], m_last[0], m_last[1], m_previousLength);
    Log(line.c_str());
    // Opened in append mode and closed again for each side, so the rows of finished sides are
    // already written if a later side fails.
    FILE* csv = std::fopen(m_dlg.m_strCsv.c_str(), "ab");
    if (!csv) return kAccessError;
    const bool written = std::fwrite(line.data(), 1, line.size(), csv) == line.size();
    // Buffered data may fail to reach the disk only at fclose, so its result counts too; it stands
    // first so that the file is closed even after a short write.
    if (std::fclose(csv) != 0 || !written) {
        Log("  NG : csv write!!!\n");
        return kAccessError;
    }
    // Clearing the path marks the side as finished. Until then a failure, the CSV row included,
    // makes DropSide delete the audio file.
    m_sidePath.clear();
    ++m_finished;
    return 0;
}

void CTapeExportDlg::Export::DropSide()
{
    // Must come before the deletion, because Windows normally refuses to delete a file that is
    // still open for writing.
    m_encoder.reset();  // closes the file
    if (m_sidePath.empty()) return;
    DeleteFileA(m_sidePath.c_str());
    char line[512];
    std::snprintf(line, sizeof line, "Side %s removed; %d finished side(s) kept\n", m_sideName.c_str(), m_finished);
    Log(line);
    m_sidePath.clear();
}

int CTapeExportDlg::Export::Run(int& code)
{
    code = 0;
    // A stop drops the side under way: a cancel (also one that came during an
    // announcement) ends as cancelled, anything else as that error.
    auto fail = [&](int error) {
        DropSide();
        code = error == kUserCancel ? kAccessError : error;
        return static_cast<int>(error == kUserCancel ? kCancelled : kError);
    };
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    if (book.Open(m_dlg.m_strProjectPath.c_str(), &info) != 1) {
        // A failed open can leave the book partly open; the Closer below does not exist yet, so it
        // is closed here.
        if (book.IsMidstParse()) book.CloseBook();
        kTrace("the project %s does not open", m_dlg.m_strProjectPath.c_str());
        return fail(kAccessError);
    }
    // Closes the book on every way out from here, the many early returns included.
    struct Closer {
        CMyBook& book;
        ~Closer() { book.CloseBook(); }
    } closer{book};
    if (book.OpenSection(0, nullptr) != 0) return fail(kAccessError);
    const std::string audioDir(book.GetAudioDir());
    // At least 1, as it is the divisor of the progress percentage.
    const DWORD total = std::max<DWORD>(m_dlg.m_Layout.GetPhraseCount(), 1);
    // Set for the book's first phrase only. SideTop plays that phrase as the title, unless the top
    // announcement is off.
    bool skipNext = true;
    // Any value but 0 will do: it makes the first phrase open the first side.
    DWORD previousMark = 0xFFFFFFFF;
    DWORD done = 0;
    int lastPercent = -1;
    int sectionNo = 0;
    IMDBOOK_SEC_INFO section;
    int stepped = 0;
    while ((stepped = book.RequestNextSection(&section)) == 0) {
        ++sectionNo;
        // A section whose phrases cannot be opened is passed over, but it has been counted, so
        // later sections keep their numbers in the CSV and the log.
        if (book.OpenPhrase(0, nullptr) != 0) continue;
        int phraseNo = 0;
        IMDBOOK_PHR_INFO phrase;
        int next = 0;
        while ((next = book.RequestNextPhrase(&phrase)) == 0) {
            ++phraseNo;
            std::this_thread::yield();
            if (Cancelled()) return fail(kUserCancel);
            const int percent = MulDiv(100, static_cast<int>(++done), static_cast<int>(total));
            // Posts only when the whole percentage changes, so a long book does not flood the
            // dialog's queue. Phrase 50 of 200 is 25.
            if (percent != lastPercent) {
                m_dlg.Post(kRunProgress, static_cast<WPARAM>(std::clamp(percent, 0, 100)), 0);
                lastPercent = percent;
            }
            // A mark on the previous phrase means that this one begins a new side. Closing waits
            // for the next phrase, so a mark on the book's last phrase does not open an empty
            // side.
            if (previousMark != 0) {
                if (!m_sidePath.empty()) {
                    if (const int r = CloseSide()) {
                        if (r != kUserCancel) LogFormat("SecPos : %d-d no add tail!!!\n", sectionNo);
                        return fail(r);
                    }
                }
                ++m_sideCounter;
                m_sideA = m_sideCounter % 2 == 0;
                m_tape = m_sideCounter / 2;
                m_sideName = kelm::dialogs::TapeSideFileName(m_sideA, m_tape, static_cast<LPCSTR>(m_dlg.m_strPrefix),
                                                             m_output.dwCodingKind);
                // Set before the encoder opens the file, so DropSide also removes what a failed
                // start left behind.
                m_sidePath = std::string(static_cast<LPCSTR>(m_dlg.m_strOutputFolder)) + m_sideName;
                m_encoder = std::make_unique<CountingEncoder>(
                    CreateAudioEncoder(m_output.dwCodingKind == KELM_CODING_PCM ? 0 : KELM_CODING_MP3));
                if (m_encoder->InitAudioEncode(m_sidePath.c_str(), &m_output) == -1) {
                    LogFormat("SecPos : %d-d no InitAudioEncode!!!\n", sectionNo);
                    return fail(kAccessError);
                }
                // A side of one phrase names it as both its first and its last.
                m_first[0] = m_last[0] = sectionNo;
                m_first[1] = m_last[1] = phraseNo;
                const int top = SideTop();
                // Not an error: the title was not played at the top, so the first phrase must be
                // encoded like the others.
                if (top == kNoTopGuide) {
                    skipNext = false;
                } else if (top != 0) {
                    if (top != kUserCancel) LogFormat("SecPos : %d-d no add top!!!\n", sectionNo);
                    return fail(top);
                }
            } else {
                m_last[0] = sectionNo;
                m_last[1] = phraseNo;
            }
            if (skipNext) {
                skipNext = false;  // the book's first phrase is the title, played at the top
            } else {
                const std::string path = audioDir + static_cast<LPCSTR>(phrase.strAudioName);
                if (Span(path.c_str(), phrase.dwStart, phrase.dwEnd) != 0) {
                    LogFormat("SecPos : %d-d no ConvertAudio!!!\n", sectionNo);
                    return fail(kAccessError);
                }
            }
            // Bits 30 and 31 are dropped, so a mark with only those set does not end a side.
            previousMark = phrase.dwMark & kMarkTimeBits;
        }
        // Only -1 is an error; any other non-zero answer is the normal end of the section. The
        // section loop reads its result the same way.
        if (next == -1) {
            LogFormat("SecPos : %d-d no next phrase!!!\n", sectionNo);
            return fail(kAccessError);
        }
    }
    if (stepped == -1) {
        LogFormat("SecPos : %d not opened!!!\n", sectionNo + 1);
        return fail(kAccessError);
    }
    // The last side has no following phrase to close it. A book without phrases has no open side
    // and still ends as done.
    if (!m_sidePath.empty()) {
        if (const int r = CloseSide()) {
            if (r != kUserCancel) LogFormat("SecPos : %d-d no add tail last!!!\n", sectionNo);
            return fail(r);
        }
    }
    m_dlg.Post(kRunProgress, 100, 0);
    return kDone;
}

// ---- CTapeExportDlg ----

BEGIN_MESSAGE_MAP(CTapeExportDlg, CImportProg)
    ON_WM_DESTROY()
    ON_MESSAGE(CTapeExportDlg::kRunFinished, OnRunFinished)
    ON_MESSAGE(CTapeExportDlg::kRunProgress, OnRunProgress)
    ON_MESSAGE(CTapeExportDlg::kRenderGuide, OnRenderGuide)
    ON_MESSAGE(CTapeExportDlg::kNextStep, OnNextStep)
    ON_MESSAGE(kText2AudioMessage, OnText2Audio)
END_MESSAGE_MAP()

CTapeExportDlg::CTapeExportDlg(CWnd* parent) : CImportProg(parent), m_strPrefix("TAPE") {}

// Destroying a thread that is still joinable would end the program. If OnDestroy has already
// joined it, the call changes nothing.
CTapeExportDlg::~CTapeExportDlg() { StopWorker(); }

void CTapeExportDlg::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = IDS_TAPE_EXPORT_CAPTION;
    topTextId = IDS_TAPE_EXPORT;
}

void CTapeExportDlg::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Posting never waits for the dialog's thread. Once StopWorker has cleared the handle, late
    // messages are dropped.
    if (const HWND window = m_hNotify.load()) ::PostMessageA(window, message, wParam, lParam);
}

BOOL CTapeExportDlg::OnInitDialog()
{
    const BOOL result = CImportProg::OnInitDialog();
    Log("##### Tape export start #####\n");
    std::string folder(static_cast<LPCSTR>(m_strOutputFolder));
    // File names are appended directly to this folder later on, so it gets its trailing separator
    // here.
    if (!folder.empty() && !kelm::platform::EndsWithPathSeparator(folder)) folder = kelm::platform::JoinPath(folder, "");
    m_strOutputFolder = folder.c_str();
    // The output as the encoder takes it: 16-bit PCM of the output's rate and channels.
    m_SoundInfo.dwBytesPerSample = 2;
    // Two channels at 44,100 Hz give a block of 4 bytes and 176,400 bytes per second.
    m_SoundInfo.dwBlockAlign = m_SoundInfo.dwChannels * 2;
    m_SoundInfo.dwAvgBytesPerSec = m_SoundInfo.dwSamplesPerSec * m_SoundInfo.dwBlockAlign;
    m_Layout.LoadSettings();
    if (!m_pBook || m_Layout.LoadTitlePhrase(*m_pBook) < 0) {
        kTrace("no book or no title phrase");
        EndDialog(IDCANCEL);
        return FALSE;
    }
    m_strProjectPath = static_cast<LPCSTR>(m_pBook->GetBookPath());
    // Lets the guidance finish what it is doing before its voice is opened for rendering to audio.
    if (m_pGuidance) m_pGuidance->Wait();
    const HMODULE resources = m_pGuidance ? CResourcePlugin::GetSafeHandle(m_pGuidance->GetResourcePlugin()) : nullptr;
    if (!m_pGuidance || m_pGuidance->OpenText2AudioTape(m_start.GetSafeHwnd(), resources) != 0) {
        kTrace("the voice cannot render to audio");
        EndDialog(IDCANCEL);
        return FALSE;
    }
    m_bText2AudioOpen = TRUE;
    m_strCsv = std::string(static_cast<LPCSTR>(m_strOutputFolder)) + "OUTPUT.CSV";
    const std::string audioDir(m_pBook->GetAudioDir());
    m_strGuideText = audioDir + "GUIDE.TXT";
    m_strWorkWave = audioDir + "WORK.WAV";
    DeleteFileA(m_strGuideText.c_str());
    DeleteFileA(m_strWorkWave.c_str());
    m_nTape = kMeasuringTape;
    m_nGuideStep = 0;
    // Has to come before the first Post, which would otherwise be dropped for want of a window.
    m_hNotify.store(GetSafeHwnd());
    Post(kNextStep, 0, 0);
    // The worker starts now but waits in WorkerMain until OnOK or a cancel signals it.
    if (!m_worker.joinable()) m_worker = std::thread([this] { WorkerMain(); });
    // Both buttons stay disabled while the announcements are measured; LayOut enables them when a
    // layout is ready.
    m_start.EnableWindow(FALSE);
    m_cancel.EnableWindow(FALSE);
    SetStatusIds(IDS_CAPACITY_CALCULATION, IDS_CAPACITY_CALCULATION, FALSE);
    return result;
}

int CTapeExportDlg::RenderGuide(int kind, int tape)
{
    // The old files go first, so a failed render cannot leave an earlier announcement to be taken
    // for the new one.
    DeleteFileA(m_strGuideText.c_str());
    DeleteFileA(m_strWorkWave.c_str());
    if (!m_pGuidance) return -1;
    CString text;
    switch (kind) {
    case kGuideSideA: text = m_pGuidance->FormatString(IDS_TAPE_GUIDE_A_SIDE, tape); break;
    case kGuideAEnd: m_pGuidance->LoadString(IDS_TAPE_GUIDE_A_FINISHED, text); break;
    case kGuideSideB: text = m_pGuidance->FormatString(IDS_TAPE_GUIDE_B_SIDE, tape); break;
    // Names the tape to put in next: at the end of tape 3 it says 4.
    case kGuideContinues: text = m_pGuidance->FormatString(IDS_TAPE_GUIDE_CONTINUES, tape + 1); break;
    default: return -1;
    }
    FILE* file = std::fopen(m_strGuideText.c_str(), "wb");
    if (!file) return -1;
    const size_t length = std::strlen(text);
    const bool written = std::fwrite(static_cast<LPCSTR>(text), 1, length, file) == length;
    if (std::fclose(file) != 0 || !written) return -1;
    // This only starts the render, and a negative result means that it did not start. Its progress
    // arrives as messages at OnText2Audio.
    return m_pGuidance->StartText2Audio(GetSafeHwnd(), m_strGuideText.c_str(), m_strWorkWave.c_str());
}

void CTapeExportDlg::GuideDone(int request, int error)
{
    {
        // Number and error change under one lock, so the waiting worker cannot pair its request
        // with another one's error.
        std::lock_guard lock(m_mutex);
        m_nGuideDone = request;
        m_nGuideError = error;
    }
    m_changed.notify_all();
}

LRESULT CTapeExportDlg::OnRenderGuide(WPARAM wParam, LPARAM lParam)
{
    const int request = static_cast<int>(lParam);
    // There is one work wave, so only one render can run at a time. A refused request is still
    // answered, or the worker would go on waiting for it.
    if (m_bFinished || m_nRendering >= 0) {
        GuideDone(request, kAccessError);
        return 0;
    }
    int tape = 0;
    {
        std::lock_guard lock(m_mutex);
        tape = m_nRequestTape;
    }
    // Set before the start, because OnText2Audio ignores reports while no render is marked as
    // running.
    m_nRendering = request;
    const int started = RenderGuide(static_cast<int>(wParam), tape);
    if (started < 0) {
        m_nRendering = -1;
        GuideDone(request, kAccessError);
    }
    return 0;
}

LRESULT CTapeExportDlg::OnText2Audio(WPARAM wParam, LPARAM)
{
    if (wParam != kText2AudioLineDone || m_nRendering < 0 || !m_pGuidance) return 0;
    // Asks for the next line after each finished one; 0 means that none is left, and only then is
    // the wave complete.
    if (m_pGuidance->NextText2Audio() != 0) return 0;
    m_pGuidance->CloseFileText2Audio();
    const int request = m_nRendering;
    // Cleared before the result is passed on, since the receiver may ask for the next render at
    // once and OnRenderGuide refuses while one is marked.
    m_nRendering = -1;
    // Request 0 is a measuring render and moves OnNextStep on; other numbers come from the worker
    // and wake it.
    if (request == 0)
        Post(kNextStep, 0, 0);
    else
        GuideDone(request, 0);
    return 0;
}

int CTapeExportDlg::MeasureGuide(CTapeLayout::Guide guide, LPCSTR setting)
{
    const DWORD played = m_reader.GetPlayTime(m_strWorkWave.c_str());
    if (played == 0) {
        kTrace("the announcement rendered for %s has no length", setting);
        return kAccessError;
    }
    // A margin of 2 is added to the play time: 7 is stored as 9, in the layout and in the user's
    // settings alike.
    m_Layout.SetGuideTime(guide, played + 2);
    WriteUserRegDword(setting, played + 2);
    return 0;
}

LRESULT CTapeExportDlg::OnNextStep(WPARAM, LPARAM)
{
    if (m_bFinished) return 0;
    // Each step measures the announcement rendered by the one before and renders the next.
    auto render = [&](int kind) {
        // Marks a measuring render, so its completion posts kNextStep instead of answering the
        // worker.
        m_nRendering = 0;
        if (RenderGuide(kind, m_nTape) >= 0) return 0;
        m_nRendering = -1;
        return kAccessError;
    };
    int result = 0;
    for (;;) {
        // The step is advanced before its work is done, so the next message carries on behind it.
        // Returning means that a render is under way; `continue` goes straight to the next step
        // because there was nothing to render.
        const int step = m_nGuideStep++;
        if (step == 0) {
            if (m_Layout.IsGuideOff(CTapeLayout::kGuideTop)) continue;
            result = render(kGuideSideA);
            if (result == 0) return 0;
        } else if (step == 1) {
            // Measured under the same condition as step 0 rendered it; otherwise the work wave
            // would be missing. Steps 2 and 3 pair up with their predecessors in the same way.
            if (!m_Layout.IsGuideOff(CTapeLayout::kGuideTop))
                result = MeasureGuide(CTapeLayout::kGuideTop, kelm::shell::reg::kTapeGuideTimeTop);
            if (result == 0 && !m_Layout.IsGuideOff(CTapeLayout::kGuideTail)) {
                result = render(kGuideAEnd);
                if (result == 0) return 0;
            }
            if (result == 0) continue;
        } else if (step == 2) {
            if (!m_Layout.IsGuideOff(CTapeLayout::kGuideTail))
                result = MeasureGuide(CTapeLayout::kGuideTail, kelm::shell::reg::kTapeGuideTimeTail);
            if (result == 0 && !m_Layout.IsGuideOff(CTapeLayout::kGuideTail2)) {
                result = render(kGuideContinues);
                if (result == 0) return 0;
            }
            if (result == 0) continue;
        } else if (step == 3) {
            if (!m_Layout.IsGuideOff(CTapeLayout::kGuideTail2))
                result = MeasureGuide(CTapeLayout::kGuideTail2, kelm::shell::reg::kTapeGuideTimeTail2);
            if (result == 0) result = LayOut();
        } else {
            return 0;
        }
        break;
    }
    // No render is pending at this point, so a failure has to be reported here or the dialog would
    // stay with both buttons disabled.
    if (result < 0) Post(kRunFinished, kError, result);
    return 0;
}

int CTapeExportDlg::LayOut()
{
    const int side = m_Layout.GetSideLength();
    // Silences and announcements alone already fill a side, so no phrase could fit and asking
    // about the marks would not help.
    if (m_Layout.GetSideOverhead(TRUE) >= side || m_Layout.GetSideOverhead(FALSE) >= side) return kSideTooLong;
    m_nTape = 1;
    int result = m_Layout.LayoutSides(*m_pBook);
    // The capacity test needs the total time, which only a successful layout provides.
    if (result == 0) result = CheckCapacity();
    // The book's own marks make a side too long. The user may have the sides laid out
    // automatically instead; a refusal ends as a cancel.
    if (result == kSideTooLong || result == kSideOver) {
        // The side length is in ms: 2,765,000 is 46 minutes and 5 seconds.
        const int minutes = side / 60000;
        const int seconds = side / 1000 % 60;
        CCheckDlg ask(CMessageDlg::kModeNormal, this);
        if (m_pGuidance) {
            CString text;
            m_pGuidance->LoadString(IDS_THERE_IS_THE_MARKED_POSITION, text);
            ask.SetSpokenMessage(FillInserts(text, {minutes, seconds}).c_str());
            m_pGuidance->LoadString(IDS_MARKED_POSITION_OVER_LINE1, text);
            ask.m_strLine1 = FillInserts(text, {minutes, seconds}).c_str();
            m_pGuidance->LoadString(IDS_MARKED_POSITION_OVER_LINE2, ask.m_strLine2);
            m_pGuidance->LoadString(IDS_MARKED_POSITION_OVER_LINE3, ask.m_strLine3);
        }
        if (ask.DoModal() == IDOK) {
            result = m_Layout.LayoutSidesAuto(*m_pBook);
            if (result == 0) result = CheckCapacity();
        } else {
            result = kUserCancel;
        }
    }
    if (result < 0) return result;
    m_Layout.ClearOverflowPhrase();
    if (m_pGuidance) {
        const CString time = m_pGuidance->FormatDuration(m_Layout.GetTotalTime());
        m_strSummary = m_pGuidance->FormatString(IDS_FILES_TAPES, static_cast<int>(m_Layout.GetFileCount()),
                                                 static_cast<int>(m_Layout.GetTapeCount()), static_cast<LPCSTR>(time));
        CString run;
        m_pGuidance->LoadString(IDS_RUN_TAPE_EXPORT_ARE_YOU, run);
        const std::string display = std::string(static_cast<LPCSTR>(m_strSummary)) + "\r\n" + static_cast<LPCSTR>(run);
        const std::string speech = std::string(static_cast<LPCSTR>(m_strSummary)) + " " + static_cast<LPCSTR>(run);
        SetStatus(speech.c_str(), display.c_str(), FALSE);
    }
    // OnOK checks that this button is enabled, so the export cannot be started before this point.
    m_start.EnableWindow(TRUE);
    m_cancel.EnableWindow(TRUE);
    m_start.SetFocus();
    return 0;
}

int CTapeExportDlg::CheckCapacity()
{
    const std::string folder(static_cast<LPCSTR>(m_strOutputFolder));
    const std::vector<std::string> old = FilesIn(folder);
    if (!old.empty()) {
        CConfirmDlg ask(CMessageDlg::kModeNormal, this);
        ask.SetMessage(IDS_DELETE_ALL_FILES_IN_THE, IDS_DELETE_OUTPUT_FILES_LINE1, IDS_DELETE_OUTPUT_FILES_LINE2);
        if (ask.DoModal() != IDOK) return kUserCancel;
        // Deleted before the free space is read, so the room they took counts as available.
        for (const std::string& file : old) DeleteFileA(file.c_str());
    }
    // Dividing and multiplying by 1,000 cuts the time to whole seconds: 3,725,400 ms count as
    // 3,725,000.
    const ULONGLONG needed = SoundMsToBytes(&m_SoundInfo, m_Layout.GetTotalTime() / 1000 * 1000, FALSE);
    ULARGE_INTEGER freeBytes{};
    if (GetDiskFreeSpaceExA(folder.c_str(), &freeBytes, nullptr, nullptr) && needed > freeBytes.QuadPart) {
        kTrace("%llu bytes needed, %llu free", static_cast<unsigned long long>(needed),
               static_cast<unsigned long long>(freeBytes.QuadPart));
        return kNoSpace;
    }
    return 0;
}

void CTapeExportDlg::OnOK()
{
    if (m_bRunning || m_bFinished || !m_start.IsWindowEnabled()) return;
    CImportProg::OnOK();
    SetStatusIds(IDS_RUNNING_EXPORT_TAPE_FILE, IDS_RUNNING_EXPORT_TAPE_FILE, FALSE);
    // The marks the layout wrote are on disk once the book is closed; the worker reads
    // them through its own book.
    if (m_pBook) m_pBook->CloseBook();
    {
        std::lock_guard lock(m_mutex);
        // Set last, after the book is closed, because the worker may open its own book as soon as
        // it sees the flag.
        m_bStart = true;
    }
    m_changed.notify_all();
}

void CTapeExportDlg::OnCancel()
{
    // Before the run starts there is nothing to ask about: the worker is released and the dialog
    // closes at once.
    if (!m_bRunning) {
        {
            std::lock_guard lock(m_mutex);
            m_bCancel = true;
        }
        m_changed.notify_all();
        CImportProg::OnCancel();
        return;
    }
    if (m_bFinished) return;
    auto question = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
    question->SetMessage(IDS_CANCEL_TAPE_EXPORT_ARE_YOU, IDS_CANCEL_TAPE_EXPORT_ARE_YOU, -1, IDS_STOP_2, IDS_CONTINUE);
    // The export goes on while the question is open, and a refusal leaves it untouched.
    if (!ConfirmStop(std::move(question))) return;
    {
        std::lock_guard lock(m_mutex);
        // The dialog stays open after this. The worker drops the side under way and reports, and
        // OnRunFinished then closes the dialog.
        m_bCancel = true;
    }
    m_changed.notify_all();
}

LRESULT CTapeExportDlg::OnRunProgress(WPARAM wParam, LPARAM)
{
    if (!m_bFinished) SetProgress(static_cast<int>(wParam));
    return 0;
}

LRESULT CTapeExportDlg::OnRunFinished(WPARAM wParam, LPARAM lParam)
{
    if (m_bFinished) return 0;
    // If the run ends while the stop question is open, the message is put off, and nothing below
    // may happen yet.
    if (DeferWhileQuestionOpen(kRunFinished, wParam, lParam)) return 0;
    // From here on the other handlers ignore late progress and step messages and refuse new render
    // requests.
    m_bFinished = TRUE;
    m_nFinishKind = static_cast<int>(wParam);
    m_nFinishCode = static_cast<int>(lParam);
    if (m_bText2AudioOpen && m_pGuidance) m_pGuidance->CloseText2Audio();
    m_bText2AudioOpen = FALSE;
    m_nRendering = -1;
    DeleteFileA(m_strGuideText.c_str());
    DeleteFileA(m_strWorkWave.c_str());
    if (m_start.GetSafeHwnd()) m_start.EnableWindow(FALSE);
    if (m_nFinishKind == kDone) {
        SetProgress(100);
        EndRun(IDOK, MakeNotice(CMessageDlg::kModeNormal, IDS_FINISHED_TAPE_EXPORT, IDS_FINISHED_TAPE_EXPORT, -1));
        return 0;
    }
    // A cancel arrives in two forms: kCancelled from the worker, or kUserCancel as the code of an
    // error when a question was refused during the layout. Both close the dialog without an error
    // notice.
    if (m_nFinishKind == kCancelled || m_nFinishCode == kUserCancel) {
        StopRepeat();
        if (m_pGuidance) m_pGuidance->SpeakNowString(m_nFinishKind == kCancelled ? IDS_CANCELLED : IDS_CANCEL);
        EndDialog(IDCANCEL);
        return 0;
    }
    kTrace("the export ended with code %d", m_nFinishCode);
    std::unique_ptr<CNoticeDlg> notice;
    switch (m_nFinishCode) {
    case kNoSpace:
        notice = MakeNotice(CMessageDlg::kModeError, IDS_NOT_ENOUGH_SPACE_AVAILABLE_2, IDS_NOT_ENOUGH_SPACE_AVAILABLE_2,
                            IDS_NOT_ENOUGH_SPACE_AVAILABLE_3);
        break;
    case kSideOver:
    case kSideTooLong:
        notice = MakeNotice(CMessageDlg::kModeError, IDS_IMPOSSIBLE_OUTPUT_PHRASE, IDS_IMPOSSIBLE_OUTPUT_PHRASE_LINE1,
                            IDS_IMPOSSIBLE_OUTPUT_PHRASE_LINE2);
        break;
    case kAccessError:
        notice = MakeNotice(CMessageDlg::kModeError, IDS_ACCESS_ERROR, IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2);
        break;
    default:
        notice = MakeNotice(CMessageDlg::kModeError, IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2);
        break;
    }
    EndRun(IDCANCEL, std::move(notice));
    return 0;
}

void CTapeExportDlg::WorkerMain()
{
    {
        std::unique_lock lock(m_mutex);
        // The predicate also covers a flag set before the worker got here, so an early start or
        // cancel is not missed.
        m_changed.wait(lock, [&] { return m_bStart || m_bCancel; });
        if (m_bCancel) {
            lock.unlock();
            Post(kRunFinished, kCancelled, static_cast<LPARAM>(kAccessError));
            return;
        }
    }
    // CloseSide appends to this file, so rows from an earlier export have to go first.
    DeleteFileA(m_strCsv.c_str());
    int code = 0;
    // The Export object is a temporary: its reader and encoder are destroyed before the finish is
    // posted below.
    const int kind = Export(*this).Run(code);
    Post(kRunFinished, static_cast<WPARAM>(kind), static_cast<LPARAM>(code));
}

void CTapeExportDlg::StopWorker()
{
    // Cleared first, so the worker posts nothing more to a window that is going away. The cancel
    // flag then wakes it from either of its waits, and join returns once it has dropped its side.
    m_hNotify.store(nullptr);
    {
        std::lock_guard lock(m_mutex);
        m_bCancel = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

void CTapeExportDlg::OnDestroy()
{
    // The plug-in stops rendering before the worker is joined: the worker never waits on
    // this thread, and no report reaches the dialog from here on.
    if (m_pGuidance) {
        m_pGuidance->Stop();
        if (m_bText2AudioOpen) m_pGuidance->CloseText2Audio();
    }
    m_bText2AudioOpen = FALSE;
    // Joined before the book is opened again below, so the worker's own book is closed by then.
    StopWorker();
    CImportProg::OnDestroy();
    // Closing the dialog early does not pass through OnRunFinished, so the work files are removed
    // here as well.
    if (!m_strGuideText.empty()) DeleteFileA(m_strGuideText.c_str());
    if (!m_strWorkWave.empty()) DeleteFileA(m_strWorkWave.c_str());
    // OnOK closed the caller's book for the run; it is opened again here unless it is still open.
    if (m_pBook && !m_strProjectPath.empty() && !m_pBook->IsMidstParse() &&
        m_pBook->Open(m_strProjectPath.c_str(), nullptr) == -1)
        kTrace("the project %s does not open again", m_strProjectPath.c_str());
}
