/*
 * Lets the user choose the byte position where a phrase is cut, by mouse or keys, with a waveform
 * drawn and audio played from that point. Positions are kept in bytes: SetSplit rounds them to
 * whole sample frames, and CalcScrollParams and ScrollTo map the scroll bar onto the view start.
 * Moves follow the order stop, set the split, scroll, play. Player call-backs are posted to the
 * window, whose handlers advance the play line and restore the view at the end. The player is
 * taken in OnInitDialog and given back in OnDestroy.
 */
#include "app/dialogs/PhraseSplitDlg.h"

#include <algorithm>
#include <cmath>

#include "app/dialogs/MessageDialogs.h"
#include "app/shellbase/ShellAudio.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

BEGIN_MESSAGE_MAP(CPhraseSplitDlg, CSettingDlg)
    ON_WM_DESTROY()
    ON_WM_HSCROLL()
    ON_WM_LBUTTONDOWN()
    ON_MESSAGE(WM_RBUTTONDOWN, OnRButtonDown)
    ON_BN_CLICKED(IDC_PLAY, OnPlayButton)
    ON_MESSAGE(CPhraseSplitDlg::kPlayState, OnPlayStateMessage)
    ON_MESSAGE(CPhraseSplitDlg::kPlayData, OnPlayDataMessage)
END_MESSAGE_MAP()

CPhraseSplitDlg::CPhraseSplitDlg(CHrdAudioFile* pAudioFile, kelm::shell::IShellPlayer* pPlayer, CWnd* parent)
    : CSettingDlg(IDD_PHRASE_SPLITTING, parent),
      m_pAudioFile(pAudioFile),
      m_pPlayer(pPlayer),
      m_pPrepare(std::make_unique<CWavePrepare>()),
      m_pPainter(std::make_unique<CSplitWavePaint>(this))
{
}

CPhraseSplitDlg::~CPhraseSplitDlg()
{
    // The painter's thread reads the preparer: it ends first.
    m_pPainter.reset();
    m_pPrepare.reset();
}

HWND CPhraseSplitDlg::GetOwnerWindow()
{
    return GetSafeHwnd();
}

BOOL CPhraseSplitDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    m_dwSplitPos = m_dwPlayPos = 0;
    if (m_scroll.GetSafeHwnd() || SubclassDlgItem(IDC_SPLIT_POSITION, &m_scroll))
        m_scroll.SetText(LoadText(IDS_NAME_SPLIT_POSITION));
    if (!m_play.GetSafeHwnd()) SubclassDlgItem(IDC_PLAY, &m_play);

    // The frame: its top 24 pixels hold the ruler, the rest the waveform, cut to whole
    // groups of 8 pixels.
    CRect frame;
    if (CWnd* item = GetDlgItem(IDC_SPLIT_WAVE)) {
        item->GetWindowRect(&frame);
        // GetWindowRect gives screen coordinates; the painter and the mouse tests work in the
        // dialog's client coordinates, so both corners are converted.
        POINT corners[2] = {{frame.left, frame.top}, {frame.right, frame.bottom}};
        ::MapWindowPoints(nullptr, GetSafeHwnd(), corners, 2);
        frame = CRect(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
    }
    m_rectRuler = CRect(frame.left, frame.top, frame.right, std::min(frame.bottom, frame.top + kRulerHeight));
    // Integer division cuts the width: a frame 500 pixels wide gives 500 / 8 * 8 = 496. A negative
    // width counts as 0.
    m_rectWave = CRect(frame.left, m_rectRuler.bottom, frame.left + std::max<LONG>(frame.Width(), 0) / 8 * 8, frame.bottom);

    if (m_pPlayer) {
        // The old speed has to be read before the normal speed is set; OnDestroy puts it back.
        m_nOldSpeed = m_pPlayer->SetPlaySpeed(-1, 0);
        m_pPlayer->SetPlaySpeed(kNormalSpeed, 0);
        // The relay gets its window before the player gets this dispatcher, because a call-back
        // may come as soon as the dispatcher is set.
        m_relay.Open(GetSafeHwnd());
        m_pPlayer->SetAPDispatcher(this);
        m_bPlayerTaken = true;
        m_pPlayer->SetOutputFrequency(0);
    }

    if (m_scroll.GetSafeHwnd()) m_scroll.SetScrollRange(0, kScrollMax);
    // Anything but 1 leaves the dialog unprepared: the total is then 0 bytes, the block 1 byte,
    // and the painter gets no preparer.
    m_bPrepared = m_pAudioFile && m_pPrepare->SetAudioFile(m_pAudioFile) == 1;
    const KELMSOUNDINFO format = m_bPrepared ? m_pPrepare->GetSoundInfo() : KELMSOUNDINFO{};
    // A notch is the number of bytes the view counts and scrolls by. With a block of 4 bytes and 2
    // channels it is 4 * 128 * 2 = 1024; without a format it is 128, so it is never 0.
    m_nDetailNotch = static_cast<int>(std::max<DWORD>(1, format.dwBlockAlign) * 128 * std::max<DWORD>(1, format.dwChannels));
    m_nNotchBytes = m_nDetailNotch;
    m_pPainter->CreateWithRuler(m_bPrepared ? m_pPrepare.get() : nullptr, &m_rectWave, &m_rectRuler, m_nNotchBytes, 8);
    m_nVisibleNotches = static_cast<int>(m_pPainter->GetMappingRate() * m_rectWave.Width());
    // A page is a little shorter than the view, so that neighbouring pages overlap: 200 visible
    // notches give a page of 160.
    m_nPage = static_cast<int>(0.8 * m_nVisibleNotches);
    CalcScrollParams();
    SetButtonCaption(m_play, IDS_PLAY_F5);
    m_pPainter->PaintRequire();
    return TRUE;
}

DWORD CPhraseSplitDlg::TotalBytes()
{
    return m_bPrepared ? m_pPrepare->GetTotalBytes() : 0;
}

DWORD CPhraseSplitDlg::BlockAlign()
{
    return m_bPrepared ? std::max<DWORD>(1, m_pPrepare->GetSoundInfo().dwBlockAlign) : 1;
}

DWORD CPhraseSplitDlg::StepBytes()
{
    const DWORD block = BlockAlign();
    const DWORD tenth = m_bPrepared ? m_pPrepare->GetSoundInfo().dwAvgBytesPerSec / 10 : 0;
    // A tenth of a second, rounded down to whole blocks: 44100 bytes a second with 4-byte blocks
    // gives 4410 / 4 * 4 = 4408. At least one block is returned, so the moves can divide by it.
    return std::max(block, tenth / block * block);
}

// Works out the scroll scale and steps from the notch size, so it must run again whenever that
// size changes. A last, partly filled notch counts as a whole one.
void CPhraseSplitDlg::CalcScrollParams()
{
    const DWORD total = TotalBytes();
    const DWORD notch = static_cast<DWORD>(std::max(1, m_nNotchBytes));
    m_dwTotalNotches = total / notch + (total % notch ? 1 : 0);
    // When the whole phrase fits in the view nothing can scroll; a page count of 0 tells ScrollTo
    // and OnPlayDataMessage so.
    if (m_dwTotalNotches <= static_cast<DWORD>(std::max(0, m_nVisibleNotches)) || m_nPage <= 0) {
        m_nPageCount = m_nPageStep = m_nLineStep = m_nFastStep = 0;
        m_dNotchesPerUnit = 0;
    } else {
        // The far end of the bar stands for the last full view, not the last notch: with 1000
        // notches and 200 visible, the range covers notches 0 to 800.
        m_dNotchesPerUnit = static_cast<double>(m_dwTotalNotches - static_cast<DWORD>(m_nVisibleNotches)) / kScrollMax;
        m_nPageCount = static_cast<int>(m_dwTotalNotches / static_cast<DWORD>(m_nPage));
        m_nPageStep = std::max(1, kScrollMax / std::max(1, m_nPageCount));
        m_nLineStep = std::max(1, m_nPageStep / 3);
        // Long phrases get a larger fast step, by page count: 60 pages multiply the page step by
        // 5, and 20 or fewer leave it as it is.
        m_nFastStep = m_nPageStep * (m_nPageCount > 100 ? 10 : m_nPageCount > 50 ? 5 : m_nPageCount > 20 ? 2 : 1);
    }
    m_dwPlayPos = 0;
}

void CPhraseSplitDlg::ScrollTo(int position)
{
    if (m_nPageCount == 0) position = 0;
    position = std::clamp(position, 0, kScrollMax);
    if (m_scroll.GetSafeHwnd()) m_scroll.SetScrollPos(position);
    // Rounding down makes the view start on a whole notch. The byte product is capped at the
    // largest DWORD before the cast, which could not hold more.
    const double notches = std::floor(position * m_dNotchesPerUnit);
    m_dwViewStart = static_cast<DWORD>(std::min(notches * std::max(1, m_nNotchBytes), 4294967295.0));
    m_pPainter->SetPaintStartBytes(m_dwViewStart);
    m_pPainter->PaintRequire();
}

void CPhraseSplitDlg::OnHScroll(UINT code, UINT position, CWnd*)
{
    // Steps are added to the bar's present position without a check, since ScrollTo clamps the sum
    // to the range.
    const int now = m_scroll.GetSafeHwnd() ? m_scroll.GetScrollPos() : 0;
    switch (code) {
    case SB_LINELEFT: ScrollTo(now - m_nLineStep); break;
    case SB_LINERIGHT: ScrollTo(now + m_nLineStep); break;
    case SB_PAGELEFT: ScrollTo(now - m_nPageStep); break;
    case SB_PAGERIGHT: ScrollTo(now + m_nPageStep); break;
    case SB_LEFT: ScrollTo(0); break;
    case SB_RIGHT: ScrollTo(kScrollMax); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: ScrollTo(static_cast<int>(position)); break;
    default: break;  // the end of a scroll changes nothing
    }
}

void CPhraseSplitDlg::Stop()
{
    if (m_pPlayer && m_pPlayer->IsMidstPlay()) m_pPlayer->ClearAudio(0, 0);
}

void CPhraseSplitDlg::SetSplit(DWORD bytes)
{
    // A cut inside a sample frame would shift every later sample of the phrase.
    const DWORD block = BlockAlign();
    // The position is first limited to the phrase, then rounded down: 4411 with 4-byte blocks
    // becomes 4408.
    m_dwSplitPos = std::min(bytes, TotalBytes()) / block * block;
    m_pPainter->SetCurLineBytes(m_dwSplitPos);
    m_pPainter->PaintRequire();
}

void CPhraseSplitDlg::PlayFrom(DWORD bytes)
{
    // This is the starting point to which OnPlayDataMessage adds the length of each piece of data
    // played.
    m_dwPlayPos = bytes;
    m_pPainter->SetCurLineBytes(m_dwSplitPos);
    m_pPainter->SetPlayLineBytes(bytes);
    m_pPainter->PaintRequire();
    // The lines are already placed and painted at this point, so without a player or a file the
    // position still shows.
    if (!m_pPlayer || !m_pAudioFile) return;
    const CString path = m_pAudioFile->GetFileName();
    // The file is played from a time, not a byte offset, hence the conversion of the start.
    m_pPlayer->PlayAudioFile(path, m_pPainter->BytesToMills(bytes), kPlayToEnd, 0);
}

void CPhraseSplitDlg::OnPlayButton()
{
    // While something plays the button only stops it; the next press starts again from the split.
    if (m_pPlayer && m_pPlayer->IsMidstPlay()) {
        m_pPlayer->ClearAudio(0, 0);
        return;
    }
    PlayFrom(m_dwSplitPos);
}

void CPhraseSplitDlg::OnLButtonDown(UINT, POINT point)
{
    if (point.x < m_rectWave.left || point.x >= m_rectWave.right || point.y <= m_rectWave.top ||
        point.y >= m_rectWave.bottom)
        return;
    Stop();
    // Pixels become notches through the mapping rate, and notches become bytes: at a rate of 0.5
    // and 1024 bytes a notch, a click 100 pixels in lies 51200 bytes after the view start.
    const double offset = std::floor(m_pPainter->GetMappingRate() * m_nNotchBytes * (point.x - m_rectWave.left));
    SetSplit(static_cast<DWORD>(std::min(m_dwViewStart + offset, 4294967295.0)));
    PlayFrom(m_dwSplitPos);
    // The arrow, Home and End keys are handled only while the scroll bar has the focus, so a click
    // makes them ready for fine adjustment.
    if (m_scroll.GetSafeHwnd()) m_scroll.SetFocus();
}

LRESULT CPhraseSplitDlg::OnRButtonDown(WPARAM, LPARAM lParam)
{
    // The coordinates are signed 16-bit values; the casts keep a negative one negative instead of
    // turning it into a large positive number.
    const POINT point{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    if (point.x >= m_rectWave.left && point.x < m_rectWave.right && point.y > m_rectWave.top &&
        point.y < m_rectWave.bottom)
        Zoom();
    return 0;
}

void CPhraseSplitDlg::Zoom()
{
    Stop();
    const DWORD width = static_cast<DWORD>(std::max<LONG>(1, m_rectWave.Width()));
    // The wide notch size is a multiple of 8 and at least 8, which keeps it above 0 for a short
    // phrase. For 1024000 bytes and 496 pixels: 512000 / 496 = 1032, 1032 / 8 + 1 = 130, times 8
    // gives 1040.
    const int whole = static_cast<int>((TotalBytes() / 2 / width) / 8 + 1) * 8;
    if (m_nNotchBytes == whole) {
        m_nNotchBytes = m_nDetailNotch;
        m_pPainter->SetNotchBytes(m_nNotchBytes);
        m_pPainter->SetRulerStep(1000);
    } else {
        m_nNotchBytes = whole;
        m_pPainter->SetNotchBytes(m_nNotchBytes);
        m_pPainter->SetRulerStep(-1);
    }
    // The scale is recalculated for the new notch size before the view goes back to the start; the
    // split itself stays where it was.
    CalcScrollParams();
    ScrollTo(0);
}

void CPhraseSplitDlg::MoveRight(bool second)
{
    Stop();
    const DWORD total = TotalBytes();
    if (m_dwSplitPos >= total) return;
    const DWORD step = StepBytes();
    // A split off the step grid goes to the next grid point first, whatever `second` says. With a
    // step of 4408, 10000 goes to 13224, then to 17632, or to 57304 with `second`. The 64-bit sum
    // cannot wrap near the top of the DWORD range.
    const unsigned long long next = m_dwSplitPos % step ? (m_dwSplitPos / step + 1ull) * step
                                                        : m_dwSplitPos + static_cast<unsigned long long>(step) * (second ? 10 : 1);
    SetSplit(static_cast<DWORD>(std::min<unsigned long long>(next, total)));
    const unsigned long long visibleEnd =
        m_dwViewStart + static_cast<unsigned long long>(std::max(0, m_nNotchBytes)) * std::max(0, m_nVisibleNotches);
    // The view scrolls on when less than one step is left before its right edge, so the next move
    // is still visible.
    if (static_cast<unsigned long long>(m_dwSplitPos) + step > visibleEnd) OnHScroll(SB_LINERIGHT, 0, nullptr);
    PlayFrom(m_dwSplitPos);
}

void CPhraseSplitDlg::MoveLeft(bool second)
{
    Stop();
    if (m_dwSplitPos == 0) return;
    const DWORD step = StepBytes();
    const long long back = static_cast<long long>(step) * (second ? 10 : 1);
    // Off the grid the split drops to the grid point below: with a step of 4408, 10000 goes to
    // 8816 and then to 4408. The signed 64-bit subtraction can go below 0 and is held there.
    const long long next = m_dwSplitPos % step ? m_dwSplitPos / step * step : std::max(0LL, static_cast<long long>(m_dwSplitPos) - back);
    SetSplit(static_cast<DWORD>(next));
    // Mirrors MoveRight: the view goes back once the split is less than one step from its left
    // edge.
    if (static_cast<long long>(m_dwSplitPos) - static_cast<long long>(step) < static_cast<long long>(m_dwViewStart))
        OnHScroll(SB_LINELEFT, 0, nullptr);
    PlayFrom(m_dwSplitPos);
}

BOOL CPhraseSplitDlg::PreTranslateMessage(MSG* message)
{
    if (message->message == WM_KEYDOWN) {
        const auto key = static_cast<UINT>(message->wParam);
        // F5 and A work from whichever control has the focus; the position keys below need it on
        // the scroll bar.
        if (key == VK_F5) {
            OnPlayButton();
            return TRUE;
        }
        if (key == 'A') {
            Zoom();
            return TRUE;
        }
        const bool onScroll = m_scroll.GetSafeHwnd() && ::GetFocus() == m_scroll.GetSafeHwnd();
        const bool shift = ::GetKeyState(VK_SHIFT) < 0;
        if (onScroll) {
            switch (key) {
            case VK_END:
                Stop();
                OnHScroll(SB_RIGHT, 0, nullptr);
                // No play follows, as nothing is left to hear after the end; Home does play, from
                // 0.
                SetSplit(TotalBytes());
                return TRUE;
            case VK_HOME:
                Stop();
                OnHScroll(SB_LEFT, 0, nullptr);
                SetSplit(0);
                PlayFrom(0);
                return TRUE;
            case VK_RIGHT:
            case VK_DOWN: MoveRight(shift); return TRUE;
            case VK_LEFT:
            case VK_UP: MoveLeft(shift); return TRUE;
            default: break;
            }
        }
    }
    return CSettingDlg::PreTranslateMessage(message);
}

void CPhraseSplitDlg::OnPlayMessage(int kind, AS_AUDIOINFO* info)
{
    // The second dispatcher is served first and gets each message, while the dialog passes on only
    // start and end.
    if (m_pSecondDispatcher) m_pSecondDispatcher->OnPlayMessage(kind, info);
    if (kind != AS_MSG_START && kind != AS_MSG_END) return;
    m_relay.Post(kPlayState, static_cast<WPARAM>(kind));
}

void CPhraseSplitDlg::OnPlayData(UCHAR* data, ULONG length)
{
    if (m_pSecondDispatcher) m_pSecondDispatcher->OnPlayData(data, length);
    // Only the length is posted, not the data: the window needs just the amount played to move its
    // line.
    m_relay.Post(kPlayData, static_cast<WPARAM>(length));
}

LRESULT CPhraseSplitDlg::OnPlayStateMessage(WPARAM kind, LPARAM)
{
    if (static_cast<int>(kind) == AS_MSG_START) {
        // Playing moves the view without moving the scroll bar, so both are kept at the start and
        // put back at the end.
        m_dwSavedViewStart = m_dwViewStart;
        m_nSavedScrollPos = m_scroll.GetSafeHwnd() ? m_scroll.GetScrollPos() : 0;
        SetButtonCaption(m_play, IDS_STOP_F5);
    } else if (static_cast<int>(kind) == AS_MSG_END) {
        m_dwViewStart = m_dwSavedViewStart;
        if (m_scroll.GetSafeHwnd()) m_scroll.SetScrollPos(m_nSavedScrollPos);
        m_pPainter->SetPaintStartBytes(m_dwViewStart);
        m_pPainter->SetCurLineBytes(m_dwSplitPos);
        // The play line returns to the split, from which the next play starts.
        m_dwPlayPos = m_dwSplitPos;
        m_pPainter->SetPlayLineBytes(m_dwPlayPos);
        m_pPainter->PaintRequire();
        SetButtonCaption(m_play, IDS_PLAY_F5);
    }
    return 0;
}

LRESULT CPhraseSplitDlg::OnPlayDataMessage(WPARAM length, LPARAM)
{
    // The sum is made in 64 bits and held at the phrase's end, so the line cannot run past the
    // waveform.
    m_dwPlayPos = static_cast<DWORD>(std::min<unsigned long long>(m_dwPlayPos + static_cast<unsigned long long>(length),
                                                                  TotalBytes()));
    m_pPainter->SetPlayLineBytes(m_dwPlayPos);
    // The play line stays in view: past the visible span the view starts at it.
    const unsigned long long span =
        static_cast<unsigned long long>(std::max(0, m_nNotchBytes)) * std::max(0, m_nVisibleNotches);
    if (m_nPageCount > 0 && (m_dwPlayPos < m_dwViewStart || m_dwPlayPos >= m_dwViewStart + span)) {
        // The new view start is rounded down to a whole notch: position 1000000 with 1024-byte
        // notches gives 999424.
        m_dwViewStart = m_dwPlayPos / static_cast<DWORD>(m_nNotchBytes) * static_cast<DWORD>(m_nNotchBytes);
        m_pPainter->SetPaintStartBytes(m_dwViewStart);
    }
    m_pPainter->PaintRequire();
    return 0;
}

void CPhraseSplitDlg::OnOK()
{
    Stop();
    // A cut at either end would leave one part empty, so it closes as a cancel and no question is
    // asked.
    if (m_dwSplitPos == 0 || m_dwSplitPos >= TotalBytes()) {
        EndDialog(IDCANCEL);
        return;
    }
    CConfirmDlg question(CMessageDlg::kModeNormal, this);
    question.SetMessage(IDS_SPLIT_THE_PHRASE_ARE_YOU, IDS_SPLIT_THE_PHRASE_LINE1, IDS_SPLIT_THE_PHRASE_LINE2,
                        IDS_BLANK_SPLIT_PHRASE);
    // The question is queued behind what is being said instead of cutting it off.
    question.m_bSpeakNow = FALSE;
    // The controls stay quiet while the question is open and when the focus comes back; the scroll
    // bar is switched separately. Speech returns below only if the user refuses, since the dialog
    // then stays open.
    SilenceControls();
    m_scroll.EnableSpeech(FALSE);
    if (question.DoModal() == IDOK) {
        EndDialog(IDOK);
        return;
    }
    GiveControlsSpeech();
    m_scroll.EnableSpeech(TRUE);
}

void CPhraseSplitDlg::OnCancel()
{
    Stop();
    CSettingDlg::OnCancel();
}

// Adds the scroll bar's own text to what the base says. If the base is still waiting for the first
// focus, the bar is left alone for this call.
void CPhraseSplitDlg::SpeakInformation(BOOL now)
{
    const bool postponed = !IsFirstSayingPosted();  // the base waits for the first focus
    CSettingDlg::SpeakInformation(now);
    if (postponed || !m_scroll.GetSafeHwnd()) return;
    m_scroll.EnableSpeech(TRUE);
    if (::GetFocus() == m_scroll.GetSafeHwnd()) m_scroll.SpeakTextQueued();
}

void CPhraseSplitDlg::OnDestroy()
{
    // The flag limits the hand-back to a player this dialog really took, and to one time.
    if (m_pPlayer && m_bPlayerTaken) {
        Stop();
        // Given back before the window goes: no call-back reaches the dialog after this.
        m_pPlayer->SetAPDispatcher(m_pSecondDispatcher);
        if (m_nOldSpeed >= 0) m_pPlayer->SetPlaySpeed(m_nOldSpeed, 0);
        m_pPlayer->CloseAudioFile();
        m_bPlayerTaken = false;
    }
    // Closed after the dispatcher has been given back, since the call-backs post through the
    // relay.
    m_relay.Close();
    m_pPainter->Delete();
}
