/*
 * Plays queued file ranges on a device that pulls sound block by block, and tells a listener about
 * it. SetAudioFile queues an entry, and the list thread opens the head entry in PlayFromQueue and
 * starts the device. RequestAudioProcess then books the bytes just played and hands out the next
 * block, decoded and converted on the data thread or the caller's. EndPlayProcess works out the
 * offset reached, and queued notices go out on the message thread. m_csPlay guards lists and play
 * state, m_csHandoff the prepared block. A stopping thread keeps m_csPlay while it waits, so the
 * threads it waits for must not block on it.
 */
#include "lib/audio/CAudioSupply.h"

#include <algorithm>
#include <tuple>
#include <climits>
#include <cstring>
#include <new>

#include "lib/audio/CDigitalFilter.h"
#include "lib/audio/CKelmAudioDecoder.h"
#include "lib/audio/CSConvert.h"
#include "platform/Trace.h"

using kelm::platform::CriticalSectionGuard;
using kelm::platform::TraceFormat;

namespace {

// The neutral step of the 0 to 10 that SetPlaySpeed accepts; simple mode and fast play force it.
constexpr int kNormalSpeed = 2;
// The middle of the 0 to 12 that SetToneLevel accepts, forced in the same cases as the normal
// speed.
constexpr int kFlatTone = 6;
constexpr DWORD kMaxChunkBytes = 17640;
// How far apart two ranges of one file may lie and still count as joined. With an entry ending at
// 5000 ms, a next one beginning anywhere from 4991 to 5009 ms continues in the same stream.
constexpr DWORD kJoinSlackMs = 9;

/// Milliseconds of `bytes` at `bytesPerSec` (0 for no rate).
uint64_t BytesToMs(uint64_t bytes, DWORD bytesPerSec)
{
    // Multiplying first, in 64 bits, keeps the milliseconds; the result is rounded down. 1000
    // bytes at 176400 bytes per second give 1000000 / 176400 = 5 ms.
    return bytesPerSec == 0 ? 0 : bytes * 1000 / bytesPerSec;
}

/// The play lock taken by a thread that must not wait for it while a stop is asked.
class OptionalLock {
public:
    // Does not enter the section itself: `locked` says whether the caller already has, as
    // LockPlayUnlessStopping reports. With false the object does nothing.
    OptionalLock(CRITICAL_SECTION& section, bool locked) : m_section(section), m_bLocked(locked) {}
    ~OptionalLock()
    {
        if (m_bLocked) LeaveCriticalSection(&m_section);
    }
    // A copy would leave the section twice for one entry.
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
    bool m_bLocked;
};

}  // namespace

// --- CASPlayInfo ---------------------------------------------------------------------------

CASPlayInfo::CASPlayInfo(const CASPlayInfo& other) : CProtoElement(other)
{
    *this = other;
}

// The order counts: SetInfo copies the path into this object's own buffer but also resets kind,
// list, offset, volume, speed, tone, flags and info, so the other fields must be copied after it.
CASPlayInfo& CASPlayInfo::operator=(const CASPlayInfo& other)
{
    if (this == &other) return *this;
    CProtoElement::operator=(other);
    const char* path = other.GetPath();
    SetInfo(path, other.m_info.dwUserData);
    m_pDecoder = other.m_pDecoder;
    m_fVolumeRate = other.m_fVolumeRate.load();
    m_sSpeed = other.m_sSpeed.load();
    m_sTone = other.m_sTone.load();
    m_sKind = other.m_sKind;
    m_bSingle = other.m_bSingle;
    m_dwStart = other.m_dwStart;
    m_dwEnd = other.m_dwEnd;
    m_dwOffset = other.m_dwOffset;
    m_dwSavedOffset = other.m_dwSavedOffset;
    m_lByteCount = other.m_lByteCount;
    m_lList = other.m_lList;
    m_dwFlags = other.m_dwFlags;
    m_info = other.m_info;
    m_pTarget = other.m_pTarget;
    return *this;
}

// Sets path and user data and puts the play fields back to defaults. Decoder, start, end, saved
// offset and the single flag are left as they were, so an element from a pool still carries old
// values there until its user writes them.
void CASPlayInfo::SetInfo(const char* path, DWORD userData)
{
    if (!path) {
        m_pszPath.reset();
        m_dwPathCapacity = 0;
    } else {
        const size_t length = std::strlen(path);
        if (length + 1 > m_dwPathCapacity) {
            // The buffer only grows and is used again when the new path fits. A path of 5
            // characters gets 7 bytes, so a later one of 6 characters plus its terminator needs no
            // new buffer.
            m_dwPathCapacity = static_cast<DWORD>(length + 2);
            m_pszPath = std::make_unique<char[]>(m_dwPathCapacity);
        }
        std::memcpy(m_pszPath.get(), path, length + 1);
    }
    // An ordinary entry carries this kind; the joined-entry handling tells entries from start
    // notices by it.
    m_sKind = AS_MSG_END;
    m_lList = 0;
    m_dwOffset = 0;
    m_lByteCount = 0;
    m_fVolumeRate = 1.0f;
    m_sSpeed = kNormalSpeed;
    m_sTone = kFlatTone;
    m_dwFlags = AS_ADD_TAIL;
    m_info = {AS_STATUS_STOPPED, 0, userData};
}

// --- ReleaseBatch --------------------------------------------------------------------------

/// Entries removed at offset 0 under the play lock: their AS_MSG_RELEASE goes out when the
/// batch ends, which the callers place outside the lock (design note 5).
class CAudioSupply::ReleaseBatch {
public:
    // Declare the batch ahead of the lock guard: locals are destroyed in reverse order, so the
    // lock is left before the listener is called. The other way round, a listener that waits for a
    // thread needing the play lock would hang.
    explicit ReleaseBatch(CAudioSupply& supply) : m_supply(supply) {}
    ~ReleaseBatch()
    {
        for (CASPlayInfo* entry : m_entries) {
            AS_AUDIOINFO info = entry->m_info;
            info.dwPosition = entry->m_dwOffset;
            {
                // Registers the call before the dispatcher is read, so that SetASDispatcher can
                // wait for a call that may still use the old one.
                const kelm::audio::ListenerCalls::Call call(m_supply.m_listenerCalls);
                if (IAudioSupplyDispatcher* dispatcher = entry->m_pTarget->pDispatcher.load())
                    dispatcher->OnPlayMessage(AS_MSG_RELEASE, &info);
            }
            // Last use of the entry: once back in its pool it can be handed out again by
            // NewElement.
            entry->m_pTarget->AddEmptyElement(entry);
        }
        // List empty follows the releases it sums up.
        if (m_pEmptyTarget) m_supply.SendEmptyCallback(m_pEmptyTarget, m_iEmptyList);
    }
    ReleaseBatch(const ReleaseBatch&) = delete;
    ReleaseBatch& operator=(const ReleaseBatch&) = delete;

    // The entry must already be out of its queue, as ReleaseEntry sees to; the batch then holds it
    // until it goes back to the pool.
    void Add(CASPlayInfo* entry) { m_entries.push_back(entry); }
    /// List empty for `target` once the releases are sent.
    void AnnounceEmpty(AS_TARGETINFO* target, int list)
    {
        // One target is remembered, so a second call replaces the first.
        m_pEmptyTarget = target;
        m_iEmptyList = list;
    }

private:
    CAudioSupply& m_supply;
    std::vector<CASPlayInfo*> m_entries;
    AS_TARGETINFO* m_pEmptyTarget = nullptr;
    int m_iEmptyList = 0;
};

// --- Construction ------------------------------------------------------------------------

CAudioSupply::CAudioSupply(IAudioSupplyDispatcher* dispatcher, int threadStack)
    : m_iThreadStack(threadStack), m_normalTarget(dispatcher)
{
    // This is the order the sound runs through. The resampler comes first because the filters and
    // the tone stage are set up for the output rate, not for the source's.
    for (kelm::audio::IAudioStage* stage :
         std::initializer_list<kelm::audio::IAudioStage*>{&m_resample, &m_highPass, &m_lowPass, &m_volume, &m_speed,
                                                          &m_tone, &m_thin})
        m_chain.Append(*stage);
    // All events are manual-reset. Stop and ready start signalled, since nothing plays and no
    // block is on order; the three wake-up events start unsignalled, so that the threads sleep
    // until there is work.
    m_hStopEvent.Reset(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    m_hPlayListEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hMessageEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hPrepareEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hReadyEvent.Reset(CreateEventA(nullptr, TRUE, TRUE, nullptr));
}

CAudioSupply::~CAudioSupply()
{
    // Does nothing if the supply was ended before. The two lists are emptied after it because the
    // worker threads and the device side move elements through them.
    EndSupply();
    m_inFlight.RemoveAll(1);
    m_messages.RemoveAll(1);
}

// Stops the play, empties the normal list and then ends the threads. The inner block closes first
// for two reasons: the batch sends its releases, and the play lock is free again, which the list
// thread may need to reach its quit check.
void CAudioSupply::EndSupply()
{
    if (m_bSupplyEnded) return;
    // Set before anything is torn down: from here StartThread refuses to start threads that do not
    // run yet.
    m_bSupplyEnded = true;
    {
        ReleaseBatch batch(*this);
        CriticalSectionGuard lock(m_csPlay);
        assert((m_bThreadsStarted || !m_bPlaying) && "playing without threads");
        WaitForStopPlay(false, m_iCurTarget);
        RemoveAllEx(&m_normalTarget, batch);
    }
    StopThread();
}

// Called by the public operations that need the workers, so the threads start on first use. True
// at once when they run, false after EndSupply; if one of the three cannot be created, those that
// were are ended again.
bool CAudioSupply::StartThread()
{
    CriticalSectionGuard lock(m_csPlay);
    if (m_bThreadsStarted) return true;
    if (m_bSupplyEnded) return false;
    m_hSendThread = kelm::audio::StartWorkerThread(SendCallBackThread, this, m_iThreadStack);
    m_hListThread = kelm::audio::StartWorkerThread(PlayListThread, this, m_iThreadStack);
    m_hPrepareThread = kelm::audio::StartWorkerThread(DataPrepareThread, this, m_iThreadStack);
    m_bThreadsStarted = m_hSendThread && m_hListThread && m_hPrepareThread;
    if (!m_bThreadsStarted) {
        TraceFormat("CAudioSupply: the threads could not be started");
        StopThread();
    }
    return m_bThreadsStarted;
}

void CAudioSupply::StopThread()
{
    // Must be set before the events: a thread resets its event and then reads this flag, so a
    // wake-up that came first could be used up while the flag is still false.
    m_bQuit = true;
    // The list thread first, so that nothing new starts; the message thread last, so that
    // every message queued before the end is delivered.
    SetEvent(m_hPlayListEvent.Get());
    kelm::audio::EndWorkerThread(m_hListThread, "PlayListThread not end\r\n", 3000);
    SetEvent(m_hPrepareEvent.Get());
    kelm::audio::EndWorkerThread(m_hPrepareThread, "DataPrepareThread not end\r\n", 10000);
    SetEvent(m_hMessageEvent.Get());
    kelm::audio::EndWorkerThread(m_hSendThread, "SendCBThread not end\r\n", 3000);
}

// --- Threads -----------------------------------------------------------------------------

DWORD WINAPI CAudioSupply::SendCallBackThread(LPVOID self)
{
    static_cast<CAudioSupply*>(self)->SendCallBackImplement();
    return 0;
}

DWORD WINAPI CAudioSupply::PlayListThread(LPVOID self)
{
    static_cast<CAudioSupply*>(self)->PlayListImplement();
    return 0;
}

DWORD WINAPI CAudioSupply::DataPrepareThread(LPVOID self)
{
    static_cast<CAudioSupply*>(self)->DataPrepareImplement();
    return 0;
}

// Delivers queued messages in order, one at a time. The event is reset before the queue is
// emptied, so a message added after the last RemoveHead signals again. The quit flag is read after
// the emptying, which lets messages queued before the end still go out.
void CAudioSupply::SendCallBackImplement()
{
    for (;;) {
        WaitForSingleObject(m_hMessageEvent.Get(), INFINITE);
        ResetEvent(m_hMessageEvent.Get());
        while (auto* element = static_cast<CASPlayInfo*>(m_messages.RemoveHead(0))) {
            // The listener gets a copy, with the element's stored offset in milliseconds as the
            // position.
            AS_AUDIOINFO info = element->m_info;
            info.dwPosition = element->m_dwOffset;
            {
                const kelm::audio::ListenerCalls::Call call(m_listenerCalls);
                if (IAudioSupplyDispatcher* dispatcher = element->m_pTarget->pDispatcher.load()) {
                    dispatcher->OnPlayMessage(element->m_sKind, &info);
                    // The end of an entry is followed at once by its release with the same data,
                    // so queueing one AS_MSG_END element is enough for both.
                    if (element->m_sKind == AS_MSG_END) dispatcher->OnPlayMessage(AS_MSG_RELEASE, &info);
                }
            }
            // Runs without a dispatcher too, else elements would be lost to the pool.
            element->m_pTarget->AddEmptyElement(element);
        }
        if (m_bQuit) break;
    }
}

void CAudioSupply::PlayListImplement()
{
    bool again = false;
    for (;;) {
        if (!again) WaitForSingleObject(m_hPlayListEvent.Get(), INFINITE);
        // Reset before looking at the quit flag: a quit set between a look and a reset would
        // have its wake-up cleared and the thread would wait for ever.
        ResetEvent(m_hPlayListEvent.Get());
        if (m_bQuit) break;
        // Held for one pass, so other threads get a chance at the lists between two entries.
        CriticalSectionGuard lock(m_csPlay);
        const StartResult result = PlayFromQueue();
        // An entry released without playing lets the next one start at once.
        AS_TARGETINFO* target = TargetFor(static_cast<ULONG>(m_iCurTarget));
        // After PlayedOut or Failed nobody will signal the event, so the loop goes round by
        // itself: three entries already at their end are used up in three passes. After Started
        // the next wake-up comes from EndPlayProcess. DeviceFailed waits for a new signal, so a
        // refusing device is not tried again without pause.
        again = (result == StartResult::PlayedOut || result == StartResult::Failed) && target &&
                target->GetQueueCount() > 0;
    }
}

void CAudioSupply::DataPrepareImplement()
{
    for (;;) {
        WaitForSingleObject(m_hPrepareEvent.Get(), INFINITE);
        ResetEvent(m_hPrepareEvent.Get());  // before the quit flag is read, as above
        if (m_bQuit) break;
        bool pending;
        {
            CriticalSectionGuard lock(m_csHandoff);
            pending = m_bPending;
        }
        // A wake-up without an order, such as one whose request was cleared meanwhile, produces
        // nothing.
        if (!pending) continue;
        ULONG sourceBytes = 0;
        ULONG length = 0;
        // Runs outside m_csHandoff, so the device side can look at the flags and give up waiting
        // while a block is being decoded. m_bPending stays true all this time, which is what
        // WaitForDataIdle watches.
        if (!m_bEnded) length = RequestAudioData(m_prepared.data(), &sourceBytes);
        CriticalSectionGuard lock(m_csHandoff);
        // Length, source bytes and flags change under one lock. A block of length 0 is published
        // as well, since the waiting side needs an answer at the end of the data.
        m_dwPreparedLength = length;
        m_dwPreparedSource = sourceBytes;
        m_bReady = true;
        m_bPending = false;
        SetEvent(m_hReadyEvent.Get());
    }
}

// WaitForStopPlay keeps m_csPlay while it waits for the play to end. A thread needed for that end
// would deadlock if it simply entered the section, so it polls and gives up once a stop is asked.
// False means the lock is not held by this call.
bool CAudioSupply::LockPlayUnlessStopping()
{
    for (;;) {
        // Critical sections are recursive: a thread that already owns the section succeeds at
        // once, and has to leave it one time more.
        if (TryEnterCriticalSection(&m_csPlay)) return true;
        if (m_bStopRequest) return false;
        Sleep(0);
    }
}

// --- Lists -------------------------------------------------------------------------------

AS_TARGETINFO* CAudioSupply::TargetFor(ULONG list) const
{
    // List 0 is the normal list, 1 the other. A negative list number cast to ULONG becomes a large
    // value and gives null like any number from 2 up, so callers have to check the result.
    return list < 2 ? m_pTargets[list] : nullptr;
}

// Takes a used element from the target's pool before allocating. It may still hold old data, so
// callers fill it by SetInfo or by copying an entry. m_pTarget records the pool it goes back to.
CASPlayInfo* CAudioSupply::NewElement(AS_TARGETINFO* target)
{
    // Every element of a pool is a CASPlayInfo: only this class puts any there.
    auto* element = static_cast<CASPlayInfo*>(target->GetSetElement(1));
    if (!element) element = new CASPlayInfo;
    element->m_pTarget = target;
    return element;
}

// Queues a copy of the request. Returns 0 when it is refused: no info, neither add flag, no
// threads or no such list. With both flags set the tail wins.
int CAudioSupply::SetAudioFile(AS_AUDIO_FILE_INFO* info)
{
    if (!info || (info->dwFlags & (AS_ADD_TAIL | AS_ADD_HEAD)) == 0) return 0;
    if (!StartThread()) return 0;
    ReleaseBatch batch(*this);
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(static_cast<ULONG>(info->lList));
    if (!target) return 0;
    CASPlayInfo* entry = NewElement(target);
    entry->SetInfo(info->pszPath, info->dwUserData);
    entry->m_pDecoder = info->pDecoder;
    entry->m_dwStart = info->dwStart;
    entry->m_dwOffset = info->dwOffset;
    // Kept beside the current offset so that an entry decoded ahead but not heard can be put back
    // to where it began.
    entry->m_dwSavedOffset = info->dwOffset;
    entry->m_dwEnd = info->dwEnd;
    entry->m_dwFlags = info->dwFlags;
    entry->m_lList = info->lList;
    entry->m_bSingle = info->bSingle != 0;
    entry->m_sSpeed = info->sSpeed;
    entry->m_sTone = info->sTone;
    // Negative means "use the list's rate", read in ConvertSound for each chunk. Negative speed
    // and tone from the caller work the same way.
    entry->m_fVolumeRate = -1.0f;
    if (info->dwFlags & AS_ADD_TAIL) return Add2Tail(entry);
    return Add2Head(entry, info->dwFlags, batch);
}

int CAudioSupply::Add2Tail(CASPlayInfo* entry)
{
    CriticalSectionGuard lock(m_csPlay);
    const int count = static_cast<int>(entry->m_pTarget->AddElement(entry));
    ResumePlayListThread(entry->m_lList);
    return count;
}

// Puts the entry in front. Clearing and stopping come before the insertion, else RemoveAllEx would
// take out the new entry too. With AS_STOP_CURRENT the stopped entry stays in the queue behind the
// new one and later goes on from the offset it reached.
int CAudioSupply::Add2Head(CASPlayInfo* entry, DWORD flags, ReleaseBatch& batch)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = entry->m_pTarget;
    if (flags & AS_CLEAR_LIST) {
        WaitForStopPlay(false, entry->m_lList);
        RemoveAllEx(target, batch);
    } else if (flags & AS_STOP_CURRENT) {
        WaitForStopPlay(false, entry->m_lList);
    }
    const int count = static_cast<int>(target->AddTopElement(entry));
    ResumePlayListThread(entry->m_lList);
    return count;
}

void CAudioSupply::ResumePlayListThread(int list)
{
    // A list that is not current is left alone; its entries wait until StartNormalPlayList or
    // StartOtherPlayList switches to it. A wake-up during play does no harm, as PlayFromQueue then
    // returns Idle.
    if (list == m_iCurTarget) SetEvent(m_hPlayListEvent.Get());
}

// The entry need not be at the head: when B is put in front of A while A plays, the queue is B, A,
// and at A's end B is lifted, A taken out and B put back. The caller holds the play lock so nobody
// sees the queue in between.
void CAudioSupply::UnlinkEntry(AS_TARGETINFO* target, CASPlayInfo* entry)
{
    // The queue removes only at its ends: lift the entries in front and put them back.
    std::vector<CProtoElement*> front;
    for (;;) {
        CProtoElement* head = target->ReleaseElement(0, 0);
        if (!head || head == entry) break;
        front.push_back(head);
    }
    // Last lifted goes back first: A and B lifted in that order return as B, then A on top of it,
    // so the order is kept.
    for (auto it = front.rbegin(); it != front.rend(); ++it) target->AddTopElement(*it);
}

// Takes the entry out of its queue and hands it to the batch or to the message thread; from then
// on it belongs to them. Without a batch it goes out as AS_MSG_END whatever its offset.
void CAudioSupply::ReleaseEntry(AS_TARGETINFO* target, CASPlayInfo* entry, LONG status, ReleaseBatch* batch,
                                bool announceEmpty)
{
    UnlinkEntry(target, entry);
    // An entry at offset 0 gets a release without an end message. When a list is cleared with A
    // stopped at 1200 ms and B not begun, A is reported ended and released, B just released.
    if (batch && entry->m_dwOffset == 0) {
        batch->Add(entry);
    } else {
        entry->m_info.lStatus = status;
        entry->m_sKind = AS_MSG_END;
        AddToCBList(entry);
    }
    if (announceEmpty && target->GetQueueCount() == 0) SendEmptyCallback(target, entry->m_lList);
}

void CAudioSupply::RemoveAllEx(AS_TARGETINFO* target, ReleaseBatch& batch)
{
    // Callers stop the play first, as the entry being decoded is one of those removed. No empty
    // message is sent from here: ClearAudio announces it through the batch, and Add2Head is about
    // to add an entry.
    if (!target) return;
    while (auto* entry = static_cast<CASPlayInfo*>(target->GetTopElement()))
        ReleaseEntry(target, entry, AS_STATUS_STOPPED, &batch, false);
}

// Stops the play of `list` and returns when it has ended; does nothing when another list is
// current or nothing plays. Call it with m_csPlay held. `remove` decides whether the entry heard
// leaves the queue or stays with its offset.
void CAudioSupply::WaitForStopPlay(bool remove, int list)
{
    if (list != m_iCurTarget || !m_bPlaying) return;
    // Written before the stop flag, because whoever sees the stop goes on to read it in
    // ManageCallBackInfo. The stop flag stays up until PlayFromQueue prepares the next play.
    m_bRemoveRequest = remove;
    m_bStopRequest = true;
    OnPlayStop();
    if (WaitForSingleObject(m_hStopEvent.Get(), kStopWaitMs) == WAIT_TIMEOUT) {
        TraceFormat("The device did not end its play: ended without it");
        // EndPlayProcess closes the decoder and the source, so the data thread must have finished
        // its block first.
        WaitForDataIdle();
        EndPlayProcess();
    }
    SetEvent(m_hStopEvent.Get());
}

// --- Messages ----------------------------------------------------------------------------

void CAudioSupply::AddToCBList(CASPlayInfo* element)
{
    m_messages.AddTail(element);
    SetEvent(m_hMessageEvent.Get());
}

void CAudioSupply::SendPlayMessage(CASPlayInfo* entry, short kind)
{
    // Sends a copy, which freezes the state at this moment and lets the entry itself stay in its
    // queue.
    CASPlayInfo* element = NewElement(entry->m_pTarget);
    *element = *entry;
    element->m_sKind = kind;
    AddToCBList(element);
}

void CAudioSupply::SendEmptyCallback(AS_TARGETINFO* target, int list)
{
    CASPlayInfo* element = NewElement(target);
    // Clears path and user data of an element from the pool: an empty message speaks for the list,
    // not for an entry.
    element->SetInfo(nullptr, 0);
    element->m_sKind = AS_MSG_EMPTY;
    element->m_lList = list;
    AddToCBList(element);
}

// --- Starting an entry -------------------------------------------------------------------

CAudioSupply::StartResult CAudioSupply::PlayFromQueue()
{
    // Starts the head entry of the current list. The list thread calls it with the play lock held.
    // The entry stays in the queue while it plays and is taken out when it ends, fails or is
    // joined to the next.
    const int list = m_iCurTarget;
    AS_TARGETINFO* target = TargetFor(static_cast<ULONG>(list));
    if (!target || m_bPlaying || target->iPause) return StartResult::Idle;
    auto* entry = static_cast<CASPlayInfo*>(target->GetTopElement());
    if (!entry) {
        SendEmptyCallback(target, list);
        return StartResult::Idle;
    }
    // Counters of one play. ManageCallBackInfo derives the offset reached from m_ullPlayedSource,
    // so a remainder of an earlier play would shift it.
    m_ullPlayedSource = 0;
    m_ullSourceTotal = 0;
    m_ullPlayedOutput = 0;
    m_iDoublings = 0;
    m_iThinFactor = m_iInitialFactor.load();
    m_iSilenceCalls = 0;
    m_volume.Reset();

    // An entry already at its end is done, except in rewind, which plays the part before the
    // offset. With start 0, offset 30000 and end 30000 it counts as played out in normal play, but
    // has a range of 30000 ms in rewind.
    if (!m_iRewind && uint64_t(entry->m_dwStart) + entry->m_dwOffset >= entry->m_dwEnd) {
        ReleaseEntry(target, entry, AS_STATUS_PLAYED, nullptr, true);
        return StartResult::PlayedOut;
    }
    m_pCurPlay = entry;
    // Has to be set before Seek2StartPos, which writes the bit rate to it.
    m_pPlayTarget = target;
    m_iPlayList = list;
    const DWORD bytes = Seek2StartPos(entry, true);
    const auto fail = [&](LONG status, StartResult result) {
        // Read before the release, after which the entry belongs to the message thread; m_pCurPlay
        // is cleared first for the same reason. A failed single entry gives Idle, so the list
        // thread does not move on to the next by itself.
        const bool single = entry->m_bSingle;
        m_pCurPlay = nullptr;
        ReleaseEntry(target, entry, status, nullptr, true);
        return single ? StartResult::Idle : result;
    };
    if (bytes == 0) return fail(entry->m_info.lStatus, StartResult::Failed);
    if (target->iPause) {
        entry->m_pDecoder->EndDecode();
        return fail(AS_STATUS_STOPPED, StartResult::Idle);
    }
    m_lCurByteCount = static_cast<LONG>(bytes);
    entry->m_lByteCount = m_lCurByteCount;
    m_ullBytesRead = 0;
    m_bRangeEnd = false;
    // Computed from channels and sample size; ConvertSetting divides by it and must run after this
    // line.
    m_srcInfo.dwBlockAlign = m_srcInfo.dwChannels * m_srcInfo.dwBytesPerSample;
    ConvertSetting();
    // No converted frames means ConvertSetting gave up, because the chain refused the size or
    // memory ran out.
    if (!m_source.Open(*entry->m_pDecoder, m_srcInfo, m_nChunkFrames) || m_nConvertedFrames == 0) {
        TraceFormat("CAudioSupply: a format that cannot be played");
        entry->m_pDecoder->EndDecode();
        return fail(AS_STATUS_DECODER, StartResult::Failed);
    }
    // Output bytes that make up one step of fast play: at 176400 bytes per second and 5000 ms,
    // 882000 bytes.
    m_dwFastStepBytes = static_cast<DWORD>(uint64_t(m_outInfo.dwAvgBytesPerSec) * m_iFastStepMs / 1000);
    SendPlayMessage(entry, AS_MSG_FILECHANGE);
    SendPlayMessage(entry, AS_MSG_START);
    OnJustPlayStart(&m_outInfo, entry);
    // From here a stop has something to wait for. The returns above leave the event signalled, its
    // state while nothing plays.
    ResetEvent(m_hStopEvent.Get());
    m_bStopRequest = false;
    m_bRemoveRequest = false;
    // Cleared after the seek, which can set it when opening fails; left set, the first block
    // request would end the play.
    m_bEnded = false;
    {
        CriticalSectionGuard lock(m_csHandoff);
        m_bPending = false;
        m_bReady = false;
    }
    // Set before the device starts, since a device may ask for data at once and
    // RequestAudioProcess answers with nothing while this is false.
    m_bPlaying = true;
    if (OnPlayStart(&m_outInfo) != 1) {
        // Undoes the start: the flag falls, the event is signalled again and the decoder is closed
        // before the entry is released. DeviceFailed is returned for single entries too.
        m_bPlaying = false;
        SetEvent(m_hStopEvent.Get());
        entry->m_pDecoder->EndDecode();
        m_source.Close();
        fail(AS_STATUS_DEVICE, StartResult::DeviceFailed);
        return StartResult::DeviceFailed;
    }
    return StartResult::Started;
}

// Works out the range to play and opens the decoder, or with `reopen` false goes on in the stream
// already open. Returns the range's bytes, or 0 with the reason in m_info.lStatus. Times are in
// milliseconds.
DWORD CAudioSupply::Seek2StartPos(CASPlayInfo* entry, bool reopen)
{
    DWORD begin = entry->m_dwStart + entry->m_dwOffset;
    DWORD end = entry->m_dwEnd;
    // Rewind covers the part before the offset: start 10000 and offset 4000 give the range 10000
    // to 14000. An offset of 0 leaves the full range.
    if (m_iRewind && entry->m_dwOffset != 0) {
        begin = entry->m_dwStart;
        end = entry->m_dwStart + entry->m_dwOffset;
        entry->m_dwOffset = 0;
    }
    CKelmAudioDecoder* decoder = entry->m_pDecoder;
    if (!decoder) {
        entry->m_info.lStatus = AS_STATUS_NOTHING;
        return 0;
    }
    if (!reopen) {
        if (decoder->IsMidstDecode()) {
            m_pPlayTarget->iBitRate = static_cast<int>(m_srcInfo.dwBitRate);
            const DWORD align = std::max<DWORD>(m_srcInfo.dwBlockAlign, 1);
            // The open stream is not asked for a length, so it is computed: 2000 ms at 176400
            // bytes per second are 352800 bytes. Rounding to whole frames and a cap keep it within
            // a signed 32-bit count.
            const uint64_t bytes = uint64_t(end > begin ? end - begin : 0) * m_srcInfo.dwAvgBytesPerSec / 1000;
            return static_cast<DWORD>(std::min<uint64_t>(bytes - bytes % align, INT32_MAX - INT32_MAX % align));
        }
        TraceFormat("Seek2StartPos: the decoder is not decoding; opened again");
    }
    const char* path = entry->GetPath();
    if (!path || !*path || begin >= end) {
        entry->m_info.lStatus = AS_STATUS_NOTHING;
        return 0;
    }
    decoder->EndDecode();
    KELMSOUNDINFO format{};
    const DWORD bytes = decoder->InitAudioDecode(path, begin, end, &format);
    if (bytes == CKelmAudioDecoder::kDecodeFailed) {
        TraceFormat("InitAudioDecode Error");
        // Nothing more can be read, so the data side must not try. The listener hears of a read
        // error as a message of its own; other decoding faults show in the status alone.
        m_bEnded = true;
        if (decoder->GetLastReadError() != 0) SendPlayMessage(entry, AS_MSG_READERROR);
        entry->m_info.lStatus = AS_STATUS_DECODER;
        return 0;
    }
    if (bytes == 0 || format.dwAvgBytesPerSec == 0) {
        decoder->EndDecode();
        entry->m_info.lStatus = AS_STATUS_NOTHING;
        return 0;
    }
    // Replaced only after a successful open, and shared with the running play: Continue2Next keeps
    // a copy to restore when the new format does not fit.
    m_srcInfo = format;
    const DWORD align = std::max<DWORD>(format.dwChannels * format.dwBytesPerSample, 1);
    // Byte counts are signed 32-bit: a longer range is played to that many bytes.
    DWORD playable = bytes;
    if (playable > DWORD(INT32_MAX)) {
        // Cut to whole frames: for 4-byte frames 2147483647 becomes 2147483644 bytes, about 3
        // hours 22 minutes at 176400 bytes per second.
        playable = DWORD(INT32_MAX) - DWORD(INT32_MAX) % align;
        TraceFormat("Seek2StartPos: range cut to %u bytes (%u ms)", playable,
                    static_cast<unsigned>(BytesToMs(playable, format.dwAvgBytesPerSec)));
    }
    // Whole blocks per second, at least one: a block time of 300 ms gives 3, so 176400 bytes per
    // second make blocks of 58800 bytes. A time above a second is treated as one second.
    const DWORD blocksPerSecond = std::max<DWORD>(1000 / std::max<ULONG>(m_dwBlockMs, 1), 1);
    m_dwSrcBlockLength = format.dwAvgBytesPerSec / blocksPerSecond;
    // Whole frames, and at least one of them.
    m_dwSrcBlockLength = std::max(m_dwSrcBlockLength - m_dwSrcBlockLength % align, align);
    m_pPlayTarget->iBitRate = static_cast<int>(format.dwBitRate);
    return playable;
}

// Derives the 16-bit output format, the chunk and block sizes, the stages and the buffers from the
// source format. m_nConvertedFrames stays 0 if the chain or the memory fails, which is how
// PlayFromQueue learns of it.
void CAudioSupply::ConvertSetting()
{
    const KELMSOUNDINFO& src = m_srcInfo;
    KELMSOUNDINFO out = src;
    const int frequency = m_iOutputFrequency;
    if (frequency > 0 && DWORD(frequency) != src.dwSamplesPerSec) out.dwSamplesPerSec = DWORD(frequency);
    DWORD block = m_dwSrcBlockLength;
    if (out.dwSamplesPerSec > src.dwSamplesPerSec) {
        // A higher output rate needs a longer block for the same time: 8820 bytes at 22050 Hz
        // become 17640 at 44100 Hz. For a lower rate the size is kept, so the block lasts longer.
        block = static_cast<DWORD>(double(out.dwSamplesPerSec) / src.dwSamplesPerSec * m_dwSrcBlockLength);
        block -= block % src.dwBlockAlign;
    }
    // 8-bit samples double in size on the way to 16 bits.
    if (src.dwBytesPerSample == 1) block *= 2;
    out.dwBytesPerSample = 2;
    out.dwBlockAlign = out.dwChannels * 2;
    out.dwAvgBytesPerSec = out.dwSamplesPerSec * out.dwBlockAlign;
    out.dwBlockLength = std::max(block - block % out.dwBlockAlign, out.dwBlockAlign);
    m_outInfo = out;

    // A chunk is a tenth of a second up to the limit: 176400 bytes per second give 17640 bytes,
    // 192000 would give 19200 and are held to 17640. The next line keeps whole frames, at least
    // one.
    DWORD chunk = std::min<DWORD>(src.dwAvgBytesPerSec / 10 / 4 * 4, kMaxChunkBytes);
    chunk = std::max(chunk - chunk % src.dwBlockAlign, src.dwBlockAlign);
    m_dwChunkBytes = chunk;
    m_nChunkFrames = chunk / src.dwBlockAlign;
    // Twice the play time of a block: 17640 bytes at 176400 bytes per second last 100 ms, so the
    // wait is 200 ms.
    m_dwHandoffWaitMs =
        std::max<DWORD>(static_cast<DWORD>(uint64_t(out.dwBlockLength) * 2000 / out.dwAvgBytesPerSec), 1);
    {
        CriticalSectionGuard lock(m_csHandoff);
        // Grows but does not shrink; the lock is needed because the device side copies out of this
        // buffer.
        if (m_prepared.size() < out.dwBlockLength) m_prepared.resize(out.dwBlockLength);
    }
    const int rate = static_cast<int>(out.dwSamplesPerSec);
    const int channels = static_cast<int>(out.dwChannels);
    if (!m_bSimpleMode) (void)m_speed.Initialize(static_cast<int>(out.dwBlockLength) / 2 / channels, rate);
    m_tone.Initialize(rate);
    m_thin.Reset();
    m_resample.Initialize(rate, static_cast<int>(src.dwSamplesPerSec));
    ApplyFilterDesigns();
    // Zero first, so that the early returns below leave the sign of failure behind.
    m_nConvertedFrames = 0;
    if (!m_chain.Prepare(m_nChunkFrames)) return;
    // A stream's last chunk and what the stages hold back at its end.
    const size_t frames = m_chain.MaxOutputFrames(m_nChunkFrames) + m_chain.MaxFlushFrames();
    try {
        // Two planes in one buffer: the second channel starts m_nChunkFrames samples in. The
        // converted planes are laid out alike.
        if (m_chunkPlanes.size() < 2 * m_nChunkFrames) m_chunkPlanes.resize(2 * m_nChunkFrames);
        if (m_convertedPlanes.size() < 2 * frames) m_convertedPlanes.resize(2 * frames);
        // Four bytes per frame: two channels of 16 bits.
        if (m_converted.size() < 4 * frames) m_converted.resize(4 * frames);
    } catch (const std::bad_alloc&) {
        return;
    }
    m_nConvertedFrames = frames;
    m_nConvertedPos = 0;
    m_nConvertedLen = 0;
    m_ullConvertedSource = 0;
}

namespace {

/// A Butterworth design of the setting for `rate`, the cut-off held strictly inside
/// (0, 0.49 x rate), where a design keeps its poles off the unit circle.
FilterCoefficient FilterDesign(int cutoffHz, int order, bool highPass, DWORD rate)
{
    FilterCoefficient design;
    const double limit = 0.49 * rate;
    // At 44100 Hz the limit is 21609, so a cut-off of 30000 becomes 21608 and one of 0 becomes 1.
    // Halving the limit for tiny rates keeps the lower bound from passing the upper: at rate 2
    // both are 0.49.
    design.dFirstFreq = std::clamp(double(cutoffHz), std::min(1.0, limit / 2), limit - std::min(1.0, limit / 2));
    design.dSampleRate = rate;
    design.iOrder = order;
    design.iIirDesign = IIR_DESIGN_BUTTERWORTH;
    design.dIirDirection = highPass ? IIR_HIGH_PASS : IIR_LOW_PASS;
    return design;
}

}  // namespace

// Loads both filter stages with the current settings for the output rate; false if a design was
// refused.
bool CAudioSupply::ApplyFilterDesigns()
{
    FilterSetting high;
    FilterSetting low;
    {
        CriticalSectionGuard lock(m_csFilter);
        high = m_highPassSetting;
        low = m_lowPassSetting;
        // Taken together with the settings under the lock. A change made later raises the
        // generation again, and PrepareAudioData then comes back here before the next chunk.
        m_nFilterApplied = m_nFilterGeneration;
    }
    const DWORD rate = m_outInfo.dwSamplesPerSec;
    bool designed = true;
    for (const auto& [setting, stage, highPass] :
         {std::tuple{high, &m_highPass, true}, std::tuple{low, &m_lowPass, false}}) {
        if (!setting.bOn || rate == 0) {
            stage->SetFilter(nullptr);
            continue;
        }
        const FilterCoefficient design = FilterDesign(setting.iCutoffHz, setting.iOrder, highPass, rate);
        // SetFilter stands left of && so that the second stage is still loaded when the first was
        // refused.
        designed = stage->SetFilter(&design) != 0 && designed;
    }
    return designed;
}

// Checks the order on a throwaway filter and stores the setting only if it is accepted; on 0 the
// old one stays in force. The stages are not touched here but by the play, which sees the new
// generation.
int CAudioSupply::SetFilterSetting(FilterSetting& setting, bool highPass, int on, int cutoffHz, int order)
{
    const FilterSetting next{on != 0, cutoffHz, order};
    if (next.bOn) {
        // The cut-off is always held to the band: what a filter can refuse is the order.
        CDigitalFilter probe(FILTER_TYPE_IIR);
        // A fixed rate is enough for the check, as FilterDesign fits the cut-off to whatever rate
        // is used.
        const FilterCoefficient design = FilterDesign(cutoffHz, order, highPass, 44100);
        if (!probe.SetFilter(&design)) return 0;
    }
    CriticalSectionGuard lock(m_csFilter);
    setting = next;
    ++m_nFilterGeneration;
    return 1;
}

// --- Decoding and converting (data thread) -----------------------------------------------

bool CAudioSupply::PrepareAudioData(size_t& frames)
{
    // Reads the next chunk of the current range into m_chunkPlanes. False means the data is over,
    // and `frames` is then 0. The loop goes round when a following entry was joined after the file
    // ran out.
    frames = 0;
    const DWORD align = m_srcInfo.dwBlockAlign;
    for (;;) {
        // A pause ends the data here as well, so the play runs out even before the device is
        // stopped.
        if (m_pPlayTarget->iPause || m_bRangeEnd) return false;
        // Lets a changed filter setting take effect between two chunks of a running play.
        if (m_nFilterApplied != m_nFilterGeneration) ApplyFilterDesigns();
        const kelm::audio::Frames chunk(m_chunkPlanes.data(), m_srcInfo.dwChannels == 2 ? m_chunkPlanes.data() + m_nChunkFrames : nullptr,
                                        m_nChunkFrames);
        const size_t read = m_source.ReadFrames(chunk);
        if (read == 0) {
            if (m_pCurPlay->m_pDecoder->GetLastReadError() != 0) {
                SendPlayMessage(m_pCurPlay, AS_MSG_READERROR);
                return false;
            }
            // The file ended before the range: the next entry may carry on.
            if (Continue2Next(true) != Continuation::None) continue;
            return false;
        }
        frames = read;
        m_ullBytesRead += uint64_t(read) * align;
        const uint64_t rangeBytes = uint64_t(m_lCurByteCount);
        if (m_ullBytesRead >= rangeBytes) {
            const uint64_t over = m_ullBytesRead - rangeBytes;
            // The surplus can be no more than part of the chunk just read; a whole chunk or more
            // beyond the range is dropped and ends the data.
            if (over >= m_dwChunkBytes) {
                TraceFormat("Too much read ");
                frames = 0;
                return false;
            }
            m_bRangeEnd = true;
            // With a range of 100000 bytes, 4-byte frames and chunks of 4410 frames, the sixth
            // chunk brings the count to 105840. The 5840 bytes over are 1460 frames, which leaves
            // 2950 in the range.
            const size_t inRange = read - static_cast<size_t>(over / align);
            // Carried on in the same stream, the chunk stays whole and its surplus is the next
            // entry's; else what lies past the range is dropped.
            if (Continue2Next(false) != Continuation::SameStream) frames = inRange;
        }
        return true;
    }
}

// Runs one chunk through the chain into m_converted as interleaved 16-bit samples. Called only
// when the converted data is used up, since it writes from the buffer's beginning. `sourceBytes`
// is what this output will count for in positions.
void CAudioSupply::ConvertSound(size_t frames, uint64_t sourceBytes, bool streamEnd)
{
    using namespace kelm::audio;
    const int channels = static_cast<int>(m_srcInfo.dwChannels);
    const CASPlayInfo& entry = *m_pCurPlay;
    const AS_TARGETINFO& target = *m_pPlayTarget;
    // Rewind and forward act on the normal list; list 1 plays at its usual pace meanwhile.
    const bool fast = (m_iRewind || m_iForward) && m_iPlayList == 0;
    const bool simple = m_bSimpleMode;
    float gain = 1.0f;
    if (!simple && m_bConvertVolume) {
        const float own = entry.m_fVolumeRate;
        // The entry's own rate goes before the list's; 0 is a valid own rate and means silence, a
        // negative one hands over to the list.
        gain = own >= 0.0f ? own : target.fVolumeRate.load();
    }
    m_volume.SetGain(gain);
    const short speed = entry.m_sSpeed;
    const short tone = entry.m_sTone;
    m_speed.SetStep(simple || fast ? kNormalSpeed : speed >= 0 ? speed : target.iSpeed.load());
    m_tone.SetLevel(simple || fast ? kFlatTone : tone >= 0 ? tone : target.iTone.load());
    m_thin.SetFactor(fast ? m_iThinFactor.load() : 1);

    const ConstFrames in(m_chunkPlanes.data(), channels == 2 ? m_chunkPlanes.data() + m_nChunkFrames : nullptr, frames);
    const Frames out(m_convertedPlanes.data(), channels == 2 ? m_convertedPlanes.data() + m_nConvertedFrames : nullptr,
                     m_nConvertedFrames);
    // Settings above are read anew for each chunk, so a change is heard from the next chunk on.
    size_t written = m_chain.ProcessFrames(in, out);
    // Without this the resampler's held-back frames, the last of the range, would be lost.
    if (streamEnd) written += m_chain.FlushFrames(out.From(written));
    auto* samples = reinterpret_cast<short*>(m_converted.data());
    if (channels == 1) {
        std::copy(out.Plane(0), out.Plane(0) + written, samples);
    } else {
        CSConvert::ChannelLRto2(samples, out.Plane(0), out.Plane(1), static_cast<int>(2 * written));
    }
    m_nConvertedPos = 0;
    m_nConvertedLen = written * static_cast<size_t>(channels) * 2;
    m_ullConvertedSource += sourceBytes;
}

ULONG CAudioSupply::RequestAudioData(BYTE* buffer, ULONG* sourceBytes)
{
    // Fills one block, across chunk borders if needed. The block is short only when the data is
    // over. Also counts the source bytes it stands for, since output bytes alone say nothing about
    // the position after resampling, speed change or thinning.
    const size_t block = m_outInfo.dwBlockLength;
    size_t filled = 0;
    uint64_t source = 0;
    while (filled < block) {
        if (m_nConvertedLen == 0) {
            if (m_ullConvertedSource != 0) {
                // Source bytes whose sound the converter holds back: they count with this
                // block, so that positions stay true.
                TraceFormat("RequestAudioData: %llu source bytes without output",
                            static_cast<unsigned long long>(m_ullConvertedSource));
                source += m_ullConvertedSource;
                m_ullConvertedSource = 0;
            }
            if (m_bEnded) break;
            size_t frames = 0;
            const bool streamEnd = !PrepareAudioData(frames);
            if (streamEnd) m_bEnded = true;
            if (frames == 0 && !streamEnd) continue;
            const uint64_t bytes = uint64_t(frames) * m_srcInfo.dwBlockAlign;
            m_ullSourceTotal += bytes;
            // Called at the stream's end even with no frames, to bring out what the stages still
            // hold.
            ConvertSound(frames, bytes, streamEnd);
            continue;
        }
        const size_t take = std::min(block - filled, m_nConvertedLen);
        // Source bytes are shared out in proportion: of 17640 with 35280 output bytes left, a take
        // of 8820 counts for 4410. The last take gets all that remains, so rounding loses nothing.
        const uint64_t share =
            take == m_nConvertedLen ? m_ullConvertedSource : m_ullConvertedSource * take / m_nConvertedLen;
        std::memcpy(buffer + filled, m_converted.data() + m_nConvertedPos, take);
        filled += take;
        source += share;
        m_nConvertedPos += take;
        m_nConvertedLen -= take;
        m_ullConvertedSource -= share;
    }
    *sourceBytes = static_cast<ULONG>(source);
    return static_cast<ULONG>(filled);
}

// Joins the next entry to the running play without stopping the device. SameStream reads on in the
// open file, Reopened has opened the next range, None leaves the current entry as the last.
// `afterEnd` says that the file ran out before its range.
CAudioSupply::Continuation CAudioSupply::Continue2Next(bool afterEnd)
{
    AS_TARGETINFO* target = m_pPlayTarget;
    CASPlayInfo* entry = m_pCurPlay;
    if (!target->iContinue || entry->m_bSingle) return Continuation::None;
    // The queue may be changed only under the play lock. If a stop is asked, joining is pointless
    // and waiting would block the stop.
    if (!LockPlayUnlessStopping()) return Continuation::None;
    OptionalLock lock(m_csPlay, true);
    const bool seamless = m_bSeamless;
    // The first entry behind the current one that has something to play; under seamless
    // play the ones before it without are passed over.
    std::vector<CASPlayInfo*> passed;
    CASPlayInfo* next = nullptr;
    // Searched from the current entry on, so entries put in front of it during the play are not
    // taken.
    for (auto* e = static_cast<CASPlayInfo*>(entry->m_pNext); e; e = static_cast<CASPlayInfo*>(e->m_pNext)) {
        const char* path = e->GetPath();
        if (e->m_pDecoder && path && *path && uint64_t(e->m_dwStart) + e->m_dwOffset < e->m_dwEnd) {
            next = e;
            break;
        }
        if (!seamless) return Continuation::None;
        passed.push_back(e);
    }
    if (!next) return Continuation::None;

    const bool sameFile = next->m_pDecoder == entry->m_pDecoder && std::strcmp(next->GetPath(), entry->GetPath()) == 0;
    const uint64_t nextBegin = uint64_t(next->m_dwStart) + next->m_dwOffset;
    const bool adjacent = nextBegin + kJoinSlackMs >= entry->m_dwEnd && nextBegin <= uint64_t(entry->m_dwEnd) + kJoinSlackMs;
    const KELMSOUNDINFO before = m_srcInfo;
    Continuation how;
    DWORD bytes;
    // The stream already stands at the right place, so nothing is closed; rewind moves to another
    // range and has to open it.
    if (sameFile && adjacent && !m_iRewind) {
        bytes = Seek2StartPos(next, false);
        how = Continuation::SameStream;
    } else {
        if (!sameFile && !seamless) return Continuation::None;
        if (!sameFile) entry->m_pDecoder->EndDecode();
        bytes = Seek2StartPos(next, true);
        // Converter and device are set up for one format and are not changed during a play. An
        // entry of another format stays queued and gets a start of its own from PlayFromQueue.
        const bool sameFormat = m_srcInfo.dwSamplesPerSec == before.dwSamplesPerSec &&
                                m_srcInfo.dwChannels == before.dwChannels &&
                                m_srcInfo.dwBytesPerSample == before.dwBytesPerSample;
        if (bytes == 0 || !sameFormat) {
            if (bytes != 0) next->m_pDecoder->EndDecode();
            // The current entry's remaining sound and its position still depend on the old format.
            m_srcInfo = before;
            return Continuation::None;
        }
        m_srcInfo.dwBlockAlign = m_srcInfo.dwChannels * m_srcInfo.dwBytesPerSample;
        if (!sameFile) SendPlayMessage(next, AS_MSG_FILECHANGE);
        (void)m_source.Open(*next->m_pDecoder, m_srcInfo, m_nChunkFrames);
        how = Continuation::Reopened;
    }
    if (bytes == 0) return Continuation::None;

    // The current entry is decoded: heard once the device has played its bytes.
    const uint64_t readOfEntry = std::min<uint64_t>(m_ullBytesRead, uint64_t(m_lCurByteCount));
    // Bytes read past the range belong to the next entry: 105840 read of a 100000-byte range give
    // it a start of 5840.
    const uint64_t surplus = how == Continuation::SameStream && !afterEnd ? m_ullBytesRead - readOfEntry : 0;
    const uint64_t rangeMs = entry->m_dwEnd > entry->m_dwStart ? entry->m_dwEnd - entry->m_dwStart : 0;
    entry->m_dwOffset = static_cast<DWORD>(
        std::min<uint64_t>(entry->m_dwOffset + BytesToMs(readOfEntry, before.dwAvgBytesPerSec), rangeMs));
    // Now the bytes really read, the amount ManagePlayedData waits for before reporting the entry
    // as played.
    entry->m_lByteCount = static_cast<LONG>(readOfEntry);
    entry->m_info.lStatus = AS_STATUS_PLAYED;
    UnlinkEntry(target, entry);
    // The order in this list is the order of the messages: the finished entry, those passed over
    // with 0 bytes, then the start notice of the next one.
    m_inFlight.AddTail(entry);
    for (CASPlayInfo* skipped : passed) {
        skipped->m_lByteCount = 0;
        skipped->m_info.lStatus = AS_STATUS_NOTHING;
        UnlinkEntry(target, skipped);
        m_inFlight.AddTail(skipped);
    }
    // A copy that is not an AS_MSG_END, so it needs no bytes and leaves as soon as the entries
    // before it have been heard.
    CASPlayInfo* notice = NewElement(target);
    *notice = *next;
    notice->m_sKind = AS_MSG_START;
    notice->m_lByteCount = 0;
    m_inFlight.AddTail(notice);

    m_pCurPlay = next;
    m_lCurByteCount = static_cast<LONG>(bytes);
    next->m_lByteCount = m_lCurByteCount;
    m_ullBytesRead = surplus;
    m_bRangeEnd = false;
    return how;
}

// --- The device side ---------------------------------------------------------------------

int CAudioSupply::RequestAudioProcess(UCHAR* buffer, ULONG* length, ULONG* sourceBytes, int prepared, int silence)
{
    // The device calls this for each block. On entry `length` and `sourceBytes` tell what it has
    // just played, on return they describe the new block. 1 means go on, 0 that there is nothing
    // more to play.
    if (!m_bPlaying) {
        if (length) *length = 0;
        return 0;
    }
    // A null buffer is the device's sign that its play has ended.
    if (!buffer) {
        WaitForDataIdle();
        EndPlayProcess();
        return 0;
    }
    if (!length || !sourceBytes) return 0;
    // Booked before the stop flag is looked at, so the last block played still counts toward the
    // offset kept.
    ManagePlayedData(*sourceBytes, *length);
    *length = 0;
    *sourceBytes = 0;
    if (m_bStopRequest) return 0;
    if (silence) return SilenceRequest(buffer, length, sourceBytes);
    if (!prepared) {
        if (m_bEnded) return 0;
        *length = RequestAudioData(buffer, sourceBytes);
        return *length != 0 ? 1 : 0;
    }
    for (;;) {
        {
            CriticalSectionGuard lock(m_csHandoff);
            // Looked at before m_bEnded, because the data thread sets that flag while it makes the
            // last block, which must still be delivered.
            if (m_bReady) {
                std::memcpy(buffer, m_prepared.data(), m_dwPreparedLength);
                *length = m_dwPreparedLength;
                *sourceBytes = m_dwPreparedSource;
                m_bReady = false;
                break;
            }
            if (m_bEnded && !m_bPending) return 0;
            if (!m_bPending) {
                m_bPending = true;
                // Reset before the order is given and under the lock: done later, it could wipe
                // out the data thread's signal.
                ResetEvent(m_hReadyEvent.Get());
                SetEvent(m_hPrepareEvent.Get());
            }
        }
        // The order stays pending after a timeout, and a later call picks the block up.
        if (WaitForSingleObject(m_hReadyEvent.Get(), m_dwHandoffWaitMs) == WAIT_TIMEOUT) return 1;  // an empty block
    }
    return *length != 0 ? 1 : 0;
}

// Gives a block of zeros that counts for no source bytes, so silence does not move the position.
int CAudioSupply::SilenceRequest(UCHAR* buffer, ULONG* length, ULONG* sourceBytes)
{
    std::memset(buffer, 0, m_outInfo.dwBlockLength);
    *length = m_outInfo.dwBlockLength;
    *sourceBytes = 0;
    const bool fast = m_iRewind || m_iForward;
    // Acts on every sixth silent block of a play; fast play is not counted and keeps its settings.
    if (fast || ++m_iSilenceCalls % 6 != 0 || m_bRangeEnd || !m_pCurPlay) return 1;
    // A device that keeps asking for silence is behind: step the sound back toward normal,
    // the tone first, then the speed.
    CASPlayInfo& entry = *m_pCurPlay;
    AS_TARGETINFO& target = *m_pPlayTarget;
    int result = 1;
    // One change per round, the entry's own value if it has one, else the list's. With flat tone,
    // a speed of 5 needs three rounds to reach 2, that is 18 silent blocks.
    if (entry.m_sTone >= 0 && entry.m_sTone != kFlatTone) {
        entry.m_sTone = kFlatTone;
    } else if (entry.m_sTone < 0 && target.iTone != kFlatTone) {
        target.iTone = kFlatTone;
    } else if (entry.m_sSpeed > kNormalSpeed) {
        entry.m_sSpeed = static_cast<short>(entry.m_sSpeed - 1);
    } else if (entry.m_sSpeed < 0 && target.iSpeed > kNormalSpeed) {
        // The result is 0 only when the list's speed arrives at normal here; the block is filled
        // all the same.
        if (--target.iSpeed == kNormalSpeed) result = 0;
    }
    TraceFormat("^+");
    return result;
}

void CAudioSupply::ManagePlayedData(ULONG sourceBytes, ULONG outputBytes)
{
    // Source bytes the device has played and that no finished entry has claimed yet.
    m_ullPlayedSource += sourceBytes;
    if ((m_iRewind || m_iForward) && m_iAccelerate && m_iPlayList == 0 && m_dwFastStepBytes > 0) {
        m_ullPlayedOutput += outputBytes;
        while (m_ullPlayedOutput >= m_dwFastStepBytes) {
            m_ullPlayedOutput -= m_dwFastStepBytes;
            // Goes on subtracting at the limit, so the count stays below one step.
            if (m_iDoublings >= m_iMaxDoublings) continue;
            ++m_iDoublings;
            // With an initial factor of 2 and three doublings allowed the factor runs 2, 4, 8, 16.
            // The listener is told directly on the calling thread, not through the message queue.
            m_iThinFactor = m_iThinFactor * 2;
            const kelm::audio::ListenerCalls::Call call(m_listenerCalls);
            if (IAudioSupplyDispatcher* dispatcher = m_normalTarget.pDispatcher.load())
                dispatcher->OnChangeFastPlay(m_iThinFactor);
        }
    }
    // Entries joined by continuation are heard once the device has played their bytes;
    // the start notice of the next one, and entries without bytes, follow at once.
    bool moved = false;
    while (auto* first = static_cast<CASPlayInfo*>(m_inFlight.GetHead())) {
        if (first->m_sKind == AS_MSG_END) {
            if (m_ullPlayedSource < uint64_t(first->m_lByteCount)) break;
            // What remains counts for the entry after it: 117640 bytes played against an entry of
            // 100000 leave 17640 for the next one.
            m_ullPlayedSource -= uint64_t(first->m_lByteCount);
        }
        m_inFlight.RemoveHead(0);
        m_messages.AddTail(first);
        moved = true;
    }
    if (moved) SetEvent(m_hMessageEvent.Get());
}

// Returns once no block is on order. Do not call it with m_csHandoff held, as the data thread
// needs that lock to finish.
void CAudioSupply::WaitForDataIdle()
{
    for (;;) {
        {
            CriticalSectionGuard lock(m_csHandoff);
            if (!m_bPending) return;
        }
        WaitForSingleObject(m_hReadyEvent.Get(), INFINITE);
    }
}

// Closes the play and settles the offset. The data thread must be idle, since decoder and source
// are closed here.
void CAudioSupply::EndPlayProcess()
{
    bool expected = false;
    // The device and a stopping thread whose wait timed out can both arrive here; the first one
    // does the work.
    if (!m_bEnding.compare_exchange_strong(expected, true)) return;
    if (!m_bPlaying) {
        m_bEnding = false;
        return;
    }
    if (m_pCurPlay && m_pCurPlay->m_pDecoder) m_pCurPlay->m_pDecoder->EndDecode();
    m_source.Close();
    // During a stop the lock may stay untaken, as the stopping thread holds it and waits for this
    // function.
    OptionalLock lock(m_csPlay, LockPlayUnlessStopping());
    // Read once, so that the bookkeeping and the restart below agree.
    const bool stopped = m_bStopRequest;
    ManageCallBackInfo(stopped);
    AS_TARGETINFO* target = m_pPlayTarget;
    m_pCurPlay = nullptr;
    m_bPlaying = false;
    m_bEnding = false;
    // Signalled last of the state changes: WaitForStopPlay goes on from here and relies on the
    // play being over.
    SetEvent(m_hStopEvent.Get());
    // Data that ran out leads to the next entry; after a stop the caller that asked for it
    // decides.
    if (!stopped && target && !target->iPause && target->GetQueueCount() > 0) ResumePlayListThread(m_iPlayList);
}

void CAudioSupply::ManageCallBackInfo(bool stopped)
{
    AS_TARGETINFO* target = m_pPlayTarget;
    CASPlayInfo* entry = m_pCurPlay;
    if (!target || !entry) return;
    // Bytes played since the last entry was reported, so they belong to the entry being heard,
    // which need not be the one being decoded.
    const uint64_t played = m_ullPlayedSource.exchange(0);
    // Entries handed over but not yet heard: after a stop they go back to the head of the
    // list at the offset they started from, and the first of them is the one being heard;
    // at the end of the data they were played.
    std::vector<CASPlayInfo*> unheard;
    while (auto* element = static_cast<CASPlayInfo*>(m_inFlight.RemoveHead(0))) {
        if (element->m_sKind != AS_MSG_END) {
            // Start notices of entries that were not heard are dropped after a stop and sent at
            // the end of the data.
            if (stopped) {
                element->m_pTarget->AddEmptyElement(element);
            } else {
                m_messages.AddTail(element);
            }
        } else if (stopped) {
            element->m_info.lStatus = AS_STATUS_STOPPED;
            unheard.push_back(element);
        } else {
            m_messages.AddTail(element);
        }
    }
    // From last to first, so the queue gets its old order back, ahead of the entry that was being
    // decoded. The offset returns to the saved one because Continue2Next had moved it to the end
    // of what was read.
    for (auto it = unheard.rbegin(); it != unheard.rend(); ++it) {
        (*it)->m_dwOffset = (*it)->m_dwSavedOffset;
        target->AddTopElement(*it);
    }
    CASPlayInfo* heard = unheard.empty() ? entry : unheard.front();
    const uint64_t rangeMs = heard->m_dwEnd > heard->m_dwStart ? heard->m_dwEnd - heard->m_dwStart : 0;
    uint64_t offset;
    if (m_iRewind && heard == entry) {
        // In rewind the position counts down: of 705600 bytes at 176400 per second, 176400 played
        // leave 529200, an offset of 3000 ms.
        const uint64_t left = uint64_t(heard->m_lByteCount) > played ? uint64_t(heard->m_lByteCount) - played : 0;
        offset = BytesToMs(left, m_srcInfo.dwAvgBytesPerSec);
    } else {
        // Otherwise played time is added: an offset of 2000 ms and 176400 bytes at that rate give
        // 3000 ms.
        offset = heard->m_dwOffset + BytesToMs(played, m_srcInfo.dwAvgBytesPerSec);
    }
    if (offset > rangeMs) {
        TraceFormat("!!Play time is misspatched. %llu %llu", static_cast<unsigned long long>(offset),
                    static_cast<unsigned long long>(rangeMs));
        offset = rangeMs;  // played out, not played again from the start
    }
    heard->m_dwOffset = static_cast<DWORD>(offset);
    if (!m_iRewind) heard->m_dwSavedOffset = heard->m_dwOffset;
    if (stopped) {
        heard->m_info.lStatus = AS_STATUS_STOPPED;
        // SkipToNext asks for this; it takes out the entry heard, not one that was merely decoded
        // ahead.
        if (m_bRemoveRequest) ReleaseEntry(target, heard, AS_STATUS_STOPPED, nullptr, true);
    } else {
        // Queued behind the in-flight entries above, so the listener gets the ends in play order.
        ReleaseEntry(target, entry, AS_STATUS_PLAYED, nullptr, true);
    }
    if (m_messages.GetCount() > 0) SetEvent(m_hMessageEvent.Get());
}

// --- Settings and queries ----------------------------------------------------------------

void CAudioSupply::OnJustPlayStart(KELMSOUNDINFO*, CASPlayInfo*) {}

void CAudioSupply::SetSimpleMode(int on)
{
    // ConvertSound then uses gain 1, normal speed and flat tone; filters and fast play still
    // apply.
    m_bSimpleMode = on != 0;
}

int CAudioSupply::IsRewind()
{
    return m_iRewind;
}

int CAudioSupply::IsForward()
{
    return m_iForward;
}

int CAudioSupply::SetRewind(int on)
{
    return SwitchFastPlay(m_iRewind, m_iForward, on);
}

int CAudioSupply::SetForward(int on)
{
    return SwitchFastPlay(m_iForward, m_iRewind, on);
}

// Shared by rewind and forward, which exclude each other: with one on, a call for the other
// changes nothing and returns its present state. A real change starts the acceleration again from
// the initial factor.
int CAudioSupply::SwitchFastPlay(std::atomic<int>& mode, const std::atomic<int>& other, int on)
{
    CriticalSectionGuard lock(m_csPlay);
    on = on ? 1 : 0;
    if (other || mode == on) return mode;
    mode = on;
    m_iDoublings = 0;
    m_iThinFactor = m_iInitialFactor.load();
    m_ullPlayedOutput = 0;
    ResumePlayListThread(m_iCurTarget);
    return mode;
}

int CAudioSupply::IsPause(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    const AS_TARGETINFO* target = TargetFor(list);
    return target ? target->iPause.load() : 0;
}

int CAudioSupply::IsMidstPlayAudio(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    if (!target) return 0;
    // Counts waiting entries too; IsMidstPlayAudioNow asks just for a running play.
    return (int(list) == m_iCurTarget && m_bPlaying) || target->GetQueueCount() > 0 ? 1 : 0;
}

int CAudioSupply::IsMidstPlayAudioNow(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    return TargetFor(list) && int(list) == m_iCurTarget && m_bPlaying ? 1 : 0;
}

int CAudioSupply::GetCurTarget()
{
    CriticalSectionGuard lock(m_csPlay);
    return m_iCurTarget;
}

int CAudioSupply::StartNormalPlayList()
{
    if (!StartThread()) return 0;
    CriticalSectionGuard lock(m_csPlay);
    // The other list gives way only once it is empty; an entry of it is still playing or
    // waiting otherwise.
    if (m_pTargets[1] && m_pTargets[1]->GetQueueCount() > 0) return 0;
    // Before m_iCurTarget changes, as WaitForStopPlay ignores a list that is not current.
    WaitForStopPlay(false, 1);
    m_iCurTarget = 0;
    if (!m_normalTarget.iPause) ResumePlayListThread(0);
    return 1;
}

int CAudioSupply::GetListSize(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    return target ? static_cast<int>(target->GetQueueCount()) : 0;
}

int CAudioSupply::StartOtherPlayList(AS_TARGETINFO* target)
{
    if (!target || !StartThread()) return 0;
    CriticalSectionGuard lock(m_csPlay);
    // While list 1 is current the target in use stays, and the one passed is not taken.
    if (m_iCurTarget == 1) return 1;
    WaitForStopPlay(false, 0);  // the normal list keeps its entry and position
    m_pTargets[1] = target;
    m_iCurTarget = 1;
    if (!target->iPause) ResumePlayListThread(1);
    return 1;
}

float CAudioSupply::SetVolumeRate(float rate, ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    if (!target) return 0.0f;
    // A negative rate changes nothing, so it serves to ask for the present one.
    if (rate >= 0.0f) target->fVolumeRate = rate;
    return target->fVolumeRate;
}

float CAudioSupply::GetCurVolumeRate(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    const AS_TARGETINFO* target = TargetFor(list);
    return target ? target->fVolumeRate.load() : 0.0f;
}

// Drops the entry being heard, or the waiting head if the list does not play, and returns how many
// are left.
int CAudioSupply::SkipToNext(ULONG list)
{
    if (!StartThread()) return 0;
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    if (!target) return 0;
    if (int(list) == m_iCurTarget && m_bPlaying) {
        WaitForStopPlay(true, int(list));
    } else if (auto* head = static_cast<CASPlayInfo*>(target->GetTopElement())) {
        ReleaseEntry(target, head, AS_STATUS_STOPPED, nullptr, true);
    }
    const int left = static_cast<int>(target->GetQueueCount());
    // Needed because EndPlayProcess does not start the next entry after a requested stop.
    if (left > 0 && !target->iPause) ResumePlayListThread(int(list));
    return left;
}

void CAudioSupply::SetPlayThreadPriority(int priority)
{
    m_iThreadPriority = priority;
}

// The entry stays at the head with its offset, from which PlayRestart lets it go on. The flag
// keeps the list thread from starting it before that.
int CAudioSupply::PlayPause(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    if (!target) return 0;
    target->iPause = 1;
    WaitForStopPlay(false, int(list));
    return 1;
}

int CAudioSupply::PlayRestart(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    if (!target) return 0;
    target->iPause = 0;
    ResumePlayListThread(int(list));
    return 1;
}

void CAudioSupply::SetOtherTarget(AS_TARGETINFO* target)
{
    CriticalSectionGuard lock(m_csPlay);
    m_pTargets[1] = target;
}

int CAudioSupply::ClearAudio(ULONG list, int pause)
{
    // List 2 stands for both lists; `pause` is not passed on to them.
    if (list == 2) {
        const int normal = ClearAudio(0, 0);
        const int other = ClearAudio(1, 0);
        return normal || other ? 1 : 0;
    }
    if (!StartThread()) return 0;
    ReleaseBatch batch(*this);
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    if (!target) return 0;
    // Set under the same lock as the clearing, so nothing starts in between.
    if (pause) target->iPause = 1;
    // Stopped and kept, the entry leaves with the others, at the offset it reached.
    WaitForStopPlay(false, int(list));
    RemoveAllEx(target, batch);
    // Sent even if the list was empty already, and after the batch's releases.
    batch.AnnounceEmpty(target, int(list));
    return 1;
}

// Swaps the normal list's listener, then waits for calls already under way, which may still be
// using the old one.
void CAudioSupply::SetASDispatcher(IAudioSupplyDispatcher* dispatcher)
{
    {
        CriticalSectionGuard lock(m_csPlay);
        m_normalTarget.pDispatcher = dispatcher;
    }
    // Outside the play lock: a listener called now may need it before it can return.
    m_listenerCalls.WaitForEarlierCalls();
}

void CAudioSupply::SetOutputFrequency(int hz)
{
    // 0 keeps the source's rate. Read in ConvertSetting, so a change is heard from the next start.
    m_iOutputFrequency = std::max(hz, 0);
}

void CAudioSupply::GetSoundDetail(KELMSOUNDINFO* output, KELMSOUNDINFO* source)
{
    CriticalSectionGuard lock(m_csPlay);
    if (output) *output = m_outInfo;
    if (source) *source = m_srcInfo;
}

// Points to one buffer inside this object that the next call overwrites. The position is the
// stored offset; bytes played in the running play are not added.
AS_AUDIOINFO* CAudioSupply::GetCurAudioInfo(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    auto* head = target ? static_cast<CASPlayInfo*>(target->GetTopElement()) : nullptr;
    if (!head) return nullptr;
    m_curAudioInfo = head->m_info;
    m_curAudioInfo.dwPosition = head->m_dwOffset;
    return &m_curAudioInfo;
}

int CAudioSupply::SetToneLevel(int level, ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    if (!target) return 0;
    // A level outside 0 to 12 leaves the setting alone and returns the present one.
    if (level >= 0 && level <= 12) target->iTone = level;
    return target->iTone;
}

int CAudioSupply::GetToneLevel(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    const AS_TARGETINFO* target = TargetFor(list);
    return target ? target->iTone.load() : 0;
}

int CAudioSupply::SetPlaySpeed(int step, ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    if (!target) return 0;
    if (step >= 0 && step <= 10) target->iSpeed = step;
    return target->iSpeed;
}

int CAudioSupply::GetPlaySpeed(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    const AS_TARGETINFO* target = TargetFor(list);
    return target ? target->iSpeed.load() : 0;
}

AS_TARGETINFO* CAudioSupply::GetTargetInfo(ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    return TargetFor(list);
}

int CAudioSupply::SetHighPassFilter(int on, int cutoffHz, int order)
{
    return SetFilterSetting(m_highPassSetting, true, on, cutoffHz, order);
}

int CAudioSupply::SetLowPassFilter(int on, int cutoffHz, int order)
{
    return SetFilterSetting(m_lowPassSetting, false, on, cutoffHz, order);
}

void CAudioSupply::SetPCMBlockSizeMills(ULONG ms)
{
    // At least 1 because the block size is found by dividing by it, at the next opening of an
    // entry.
    m_dwBlockMs = std::max<ULONG>(ms, 1);
}

int CAudioSupply::SetPlayContinue(int on, ULONG list)
{
    CriticalSectionGuard lock(m_csPlay);
    AS_TARGETINFO* target = TargetFor(list);
    if (!target) return 0;
    // Read when a range runs out, so it still affects the entry now playing.
    target->iContinue = on ? 1 : 0;
    return target->iContinue;
}

// The factor is at least 1, since 0 would stay 0 however often it is doubled. The initial factor
// counts from the next start or switch of fast play, the step time from the next start, the other
// two at once.
void CAudioSupply::SetFastPlayParam(int accelerate, int factor, int maxDoublings, int stepMs)
{
    m_iAccelerate = accelerate ? 1 : 0;
    m_iInitialFactor = std::max(factor, 1);
    m_iMaxDoublings = std::max(maxDoublings, 0);
    m_iFastStepMs = std::max(stepMs, 1);
}
