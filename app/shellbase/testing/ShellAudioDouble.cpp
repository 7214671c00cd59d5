#include "app/shellbase/testing/ShellAudioDouble.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace kelm::shell::testing {

// The one log shared by all doubles. It lives until the process ends, so entries not taken by one
// test are still there for the next.
CallLog& LifecycleLog()
{
    static CallLog log;
    return log;
}


namespace {

// Building a std::string from a null pointer is undefined, so null gets a readable text of its
// own.
std::string Text(const char* text) { return text ? text : "(null)"; }

}  // namespace

// ---- CallLog, Delivery ----

void CallLog::Log(std::string entry)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_log.push_back(std::move(entry));
}

// Copies and empties the log under one lock, so an entry logged meanwhile lands either in this
// result or in the next, never in both.
std::vector<std::string> CallLog::TakeLog()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return std::exchange(m_log, {});
}

// The thread is moved out under the lock but joined after it is released, so a long script does
// not keep the mutex held. It must not be called from the running script, since a thread cannot
// join itself.
void Delivery::Wait()
{
    std::thread running;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        running = std::move(m_thread);
    }
    if (running.joinable()) running.join();
}

void Delivery::Start(std::function<void()> script)
{
    // Assigning to a std::thread that is still joinable ends the process, so the earlier script is
    // joined first. This also keeps scripts in order, and makes Start block until the earlier one
    // is done.
    Wait();
    const std::lock_guard<std::mutex> hold(m_lock);
    m_thread = std::thread(std::move(script));
}

// ---- PlayerDouble ----

void PlayerDouble::SetMidstPlay(int playing)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_nMidstPlay = playing;
}

void PlayerDouble::Deliver(std::vector<PlayMessage> messages)
{
    // The script uses `this` on another thread; that holds because the destructor waits for the
    // delivery before the members go.
    m_delivery.Start([this, messages = std::move(messages)] {
        for (const PlayMessage& message : messages) {
            // As the engine: once SetAPDispatcher has returned, the listener it replaced is
            // called no more, so a dialog may go right after it.
            const kelm::audio::ListenerCalls::Call call(m_listenerCalls);
            IAudioPlayDispatcher* dispatcher = nullptr;
            {
                // The dispatcher is read afresh for each message, so a change in mid-script
                // redirects the remaining messages, and a null one drops them. The lock covers
                // just this read, as the listener may call methods that take it too.
                const std::lock_guard<std::mutex> hold(m_lock);
                dispatcher = m_pDispatcher;
            }
            // The engine calls its listener outside its locks.
            AS_AUDIOINFO info{message.kind, 0, message.userData};
            if (dispatcher) dispatcher->OnPlayMessage(message.kind, &info);
        }
    });
}

int PlayerDouble::SetAPDispatcher(IAudioPlayDispatcher* dispatcher)
{
    Log("SetAPDispatcher");
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_pDispatcher = dispatcher;
    }
    // The wait must follow the exchange of the pointer: done before it, a delivery could still
    // pick up the old listener after the wait. It must also run without m_lock, which a delivery
    // under way needs to read its dispatcher.
    m_listenerCalls.WaitForEarlierCalls();
    return 1;
}

// Nothing is opened or played: the file joins the list by its user data alone, and the call
// succeeds for any path. Two calls with user data 7 and 8 leave the list {7, 8} and the total 2.
int PlayerDouble::PlayAudioFile(const char* path, ULONG startMs, ULONG endMs, ULONG userData)
{
    Log("PlayAudioFile " + Text(path) + " " + std::to_string(startMs) + " " + std::to_string(endMs) + " " +
        std::to_string(userData));
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_queued.push_back(userData);
        ++m_nQueuedTotal;
    }
    m_queuedChanged.notify_all();
    return 1;
}

void PlayerDouble::CloseAudioFile() { Log("CloseAudioFile"); }

// `list` and `pause` are logged but choose nothing: the whole list is released in any case. The
// total of files queued stays as it was.
int PlayerDouble::ClearAudio(ULONG list, int pause)
{
    Log("ClearAudio " + std::to_string(list) + " " + std::to_string(pause));
    std::vector<ULONG> released;
    // Marks the call as under way before the dispatcher is read, so a SetAPDispatcher on another
    // thread waits for these releases as well.
    const kelm::audio::ListenerCalls::Call call(m_listenerCalls);
    IAudioPlayDispatcher* dispatcher = nullptr;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // The list is emptied before the first release, so a file the listener queues from its
        // call-back stays queued instead of being swept away.
        released = std::exchange(m_queued, {});
        dispatcher = m_pDispatcher;
    }
    // As the engine: the entries removed are released on this thread, outside the locks.
    for (const ULONG userData : released) {
        AS_AUDIOINFO info{AS_STATUS_STOPPED, 0, userData};
        if (dispatcher) dispatcher->OnPlayMessage(AS_MSG_RELEASE, &info);
    }
    return 1;
}

// Entries leave the list before their messages are delivered, so a later ClearAudio does not
// release them a second time. With {7, 8, 9} and a count of 2, start, end and release are sent for
// 7, then for 8, and {9} remains. A count beyond the list is cut to its size.
void PlayerDouble::PlayOut(size_t count)
{
    std::vector<PlayMessage> messages;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        count = std::min(count, m_queued.size());
        for (size_t i = 0; i < count; ++i)
            for (const int kind : {AS_MSG_START, AS_MSG_END, AS_MSG_RELEASE}) messages.push_back({kind, m_queued[i]});
        m_queued.erase(m_queued.begin(), m_queued.begin() + static_cast<std::ptrdiff_t>(count));
    }
    Deliver(std::move(messages));
}

std::vector<ULONG> PlayerDouble::Queued()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_queued;
}

size_t PlayerDouble::QueuedTotal()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_nQueuedTotal;
}

// Returns at once when the total is already reached. The total never falls, so files played out or
// cleared in the meantime still count. The lock is given up while waiting, which lets
// PlayAudioFile go on.
bool PlayerDouble::WaitForQueuedTotal(size_t count)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_queuedChanged.wait_for(hold, std::chrono::minutes(1), [&] { return m_nQueuedTotal >= count; });
}

void PlayerDouble::SetSoundDetail(const KELMSOUNDINFO& output, const KELMSOUNDINFO& source)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_output = output;
    m_source = source;
}

// Either pointer may be null when the caller wants just one of the formats.
void PlayerDouble::GetSoundDetail(KELMSOUNDINFO* output, KELMSOUNDINFO* source)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    if (output) *output = m_output;
    if (source) *source = m_source;
}

int PlayerDouble::IsMidstPlay()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_nMidstPlay;
}

int PlayerDouble::PlayPause(ULONG list)
{
    Log("PlayPause " + std::to_string(list));
    return 1;
}

int PlayerDouble::PlayRestart(ULONG list)
{
    Log("PlayRestart " + std::to_string(list));
    return 1;
}

int PlayerDouble::IsRewind()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_nRewind;
}

int PlayerDouble::IsForward()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_nForward;
}

// The value is kept for IsRewind to read back. Rewind and forward are independent here: setting
// one does not clear the other.
int PlayerDouble::SetRewind(int on)
{
    Log("SetRewind " + std::to_string(on));
    const std::lock_guard<std::mutex> hold(m_lock);
    m_nRewind = on;
    return 1;
}

int PlayerDouble::SetForward(int on)
{
    Log("SetForward " + std::to_string(on));
    const std::lock_guard<std::mutex> hold(m_lock);
    m_nForward = on;
    return 1;
}

int PlayerDouble::SetPlaySpeed(int step, ULONG list)
{
    Log("SetPlaySpeed " + std::to_string(step) + " " + std::to_string(list));
    return 1;
}

void PlayerDouble::SetOutputFrequency(int hz) { Log("SetOutputFrequency " + std::to_string(hz)); }

// ---- RecorderDouble ----

void RecorderDouble::SetMidstPause(int paused)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_nMidstPause = paused;
}

// The dispatcher is set only by the constructor, so the script reads it without the lock. Without
// one, the events are dropped. The lambda is mutable because the blocks are handed on through
// non-const references to its own copy.
void RecorderDouble::Deliver(std::vector<RecorderEvent> events)
{
    m_delivery.Start([this, events = std::move(events)]() mutable {
        for (RecorderEvent& event : events) {
            if (!m_pDispatcher) continue;
            // An empty vector may still return a non-null data(), so the end of the stream passes
            // an explicit null.
            if (!event.block)
                m_pDispatcher->OnPhraseMessage(event.startMs, event.endMs, event.kind);
            else if (event.data.empty())
                m_pDispatcher->OnRecordData(nullptr, 0);
            else
                m_pDispatcher->OnRecordData(event.data.data(), static_cast<ULONG>(event.data.size()));
        }
    });
}

void RecorderDouble::SetMaxFileSize(ULONG low, ULONG high)
{
    Log("SetMaxFileSize " + std::to_string(low) + " " + std::to_string(high));
}
void RecorderDouble::SetNonVoiceNoticeMills(ULONG ms) { Log("SetNonVoiceNoticeMills " + std::to_string(ms)); }
void RecorderDouble::SetSynchronizeMode(int on) { Log("SetSynchronizeMode " + std::to_string(on)); }
void RecorderDouble::SetStartRecImmediate(int on) { Log("SetStartRecImmediate " + std::to_string(on)); }
void RecorderDouble::SetEncodeQuality(int quality) { Log("SetEncodeQuality " + std::to_string(quality)); }
void RecorderDouble::SetHiPassFilter(int on, int cutoffHz, int order)
{
    Log("SetHiPassFilter " + std::to_string(on) + " " + std::to_string(cutoffHz) + " " + std::to_string(order));
}

void RecorderDouble::GetDetectParam(VOICELESSINFO* params)
{
    Log("GetDetectParam");
    const std::lock_guard<std::mutex> hold(m_lock);
    if (params) *params = m_detect;
}

// What is set here is what GetDetectParam returns next. A null pointer leaves the values as they
// are and still answers 1.
int RecorderDouble::SetDetectParam(VOICELESSINFO* params)
{
    Log("SetDetectParam");
    const std::lock_guard<std::mutex> hold(m_lock);
    if (params) m_detect = *params;
    return 1;
}

void RecorderDouble::SetPhraseTailMargin(int ms) { Log("SetPhraseTailMargin " + std::to_string(ms)); }

int RecorderDouble::InitFeedData(const char* file, const KELMSOUNDINFO*, CKelmAudioEncoder*, ULONG maxFeedBytes,
                                 int poolGrowth)
{
    Log("InitFeedData " + Text(file) + " " + std::to_string(maxFeedBytes) + " " + std::to_string(poolGrowth));
    return 1;
}

// Null data is logged as "end", other data by its byte count: 3200 bytes give "FeedRecordData
// 3200". The bytes are not kept and `*length` is not changed.
int RecorderDouble::FeedRecordData(UCHAR* data, ULONG* length)
{
    Log("FeedRecordData " + std::string(data ? std::to_string(length ? *length : 0) : "end"));
    return 1;
}

int RecorderDouble::RequestShiftFile(const char* nextFile)
{
    Log("RequestShiftFile " + Text(nextFile));
    return 1;
}

int RecorderDouble::DetectPhraseCompulsory()
{
    Log("DetectPhraseCompulsory");
    return 1;
}

// `ms` is logged but sets no limit: with the answer 1 the call blocks until the delivery thread
// has ended, however long its listener takes.
int RecorderDouble::WaitForProcessFinish(ULONG ms)
{
    Log("WaitForProcessFinish " + std::to_string(ms));
    const int result = Result("WaitForProcessFinish");
    if (result == 1) m_delivery.Wait();
    return result;
}

int RecorderDouble::RecordPhraseInit(const char* file, KELMSOUNDINFO*, int speed)
{
    Log("RecordPhraseInit " + Text(file) + " " + std::to_string(speed));
    return Result("RecordPhraseInit");
}

int RecorderDouble::RecordPhraseStart()
{
    Log("RecordPhraseStart");
    return Result("RecordPhraseStart");
}

int RecorderDouble::RecordPhraseStop()
{
    Log("RecordPhraseStop");
    std::vector<RecorderEvent> events;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // Copied, not moved, so that the next stop delivers the same events again. The lock ends
        // before Deliver, which may have to join an earlier script whose listener needs it.
        events = m_stopEvents;
    }
    // The events go out whatever result is set for this call, so a test can have a stop that fails
    // and still delivers. With no events there is no wait for an earlier script either.
    if (!events.empty()) Deliver(std::move(events));
    return Result("RecordPhraseStop");
}

void RecorderDouble::SetGain(int on, float factor)
{
    char text[64];
    // Three fixed decimals keep the entry predictable for comparison: a factor of 1.5 logs
    // "SetGain 1 1.500".
    std::snprintf(text, sizeof text, "SetGain %d %.3f", on, static_cast<double>(factor));
    Log(text);
}

void RecorderDouble::SetResult(const std::string& call, int result)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_results[call] = result;
}

void RecorderDouble::SetStopEvents(std::vector<RecorderEvent> events)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_stopEvents = std::move(events);
}

// Looks the answer up by the method's exact name, with 1 as the default. A name that no method
// passes here is stored without effect.
int RecorderDouble::Result(const std::string& call)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_results.find(call);
    return found == m_results.end() ? 1 : found->second;
}

int RecorderDouble::IsMidstPause()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_nMidstPause;
}

// ---- LevelMeterDouble ----

int LevelMeterDouble::Create(HWND, CRect* rect, int channels, int samplesPerSec, int bytesPerSample)
{
    // Just the corner of the rectangle is logged, not its size: a corner at 10,20 with 2 channels,
    // 16000 samples and 2 bytes gives "Create 10,20 2 16000 2". A null rectangle shows as "-".
    Log("Create " + (rect ? std::to_string(rect->left) + "," + std::to_string(rect->top) : std::string("-")) + " " +
        std::to_string(channels) + " " + std::to_string(samplesPerSec) + " " + std::to_string(bytesPerSample));
    return 1;
}

void LevelMeterDouble::SetPaintRect(CRect* rect)
{
    Log("SetPaintRect " + (rect ? std::to_string(rect->left) + "," + std::to_string(rect->top) + "," +
                                      std::to_string(rect->right) + "," + std::to_string(rect->bottom)
                                : std::string("-")));
}

void LevelMeterDouble::SetSoundParam(int channels, int samplesPerSec, int bytesPerSample)
{
    Log("SetSoundParam " + std::to_string(channels) + " " + std::to_string(samplesPerSec) + " " +
        std::to_string(bytesPerSample));
}

void LevelMeterDouble::SetColorType(int type) { Log("SetColorType " + std::to_string(type)); }
void LevelMeterDouble::DisplayLevelMeter(const BYTE*, int bytes)
{
    NoteCaller();
    Log("DisplayLevelMeter " + std::to_string(bytes));
}

void LevelMeterDouble::ClearValue()
{
    NoteCaller();
    Log("ClearValue");
}

// Called by the two methods that show or clear levels, so a test can check which threads drive the
// meter. A set keeps each id once, and the id of an ended thread may be given to a new one.
void LevelMeterDouble::NoteCaller()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_callers.insert(std::this_thread::get_id());
}

std::set<std::thread::id> LevelMeterDouble::Callers()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_callers;
}

// ---- MixerDouble ----

int MixerDouble::GetMixerCount(UINT* count)
{
    // The call succeeds even without a device; the absence shows in the count alone.
    if (count) *count = m_bAbsent ? 0 : 1;
    return 1;
}

int MixerDouble::OpenMixerControls(UINT mixerId, char* name, UINT size)
{
    // Logged before the test for absence, so a failed attempt to open leaves its entry too.
    Log("OpenMixerControls " + std::to_string(mixerId));
    if (m_bAbsent) return 0;
    // A size of 0 must be ruled out first, as size - 1 would wrap to a huge number. The name is
    // cut to fit with its terminator: a size of 5 gives "Test".
    if (name && size > 0) {
        const std::string text = "Test mixer";
        const size_t length = std::min<size_t>(text.size(), size - 1);
        text.copy(name, length);
        name[length] = '\0';
    }
    return 1;
}

int MixerDouble::CloseMixerControls()
{
    Log("CloseMixerControls");
    return 1;
}

// The kind and the source together form the key under which Get finds the value, so both sides
// must pass the same `what`. "RecVolume", 1 and 50 log "SetRecVolume 1 50". FailReads does not
// affect writing.
int MixerDouble::Set(const char* what, UINT source, DWORD value)
{
    Log(std::string("Set") + what + " " + std::to_string(source) + " " + std::to_string(value));
    const std::lock_guard<std::mutex> hold(m_lock);
    m_values[{what, source}] = value;
    return 1;
}

// ---- ScopedAudioDoubles ----

std::unique_ptr<IShellPlayer> ScopedAudioDoubles::CreatePlayer(IAudioPlayDispatcher* dispatcher)
{
    auto made = std::make_unique<PlayerDouble>(dispatcher);
    // The caller becomes the owner, so this pointer is good only as long as the caller keeps the
    // player.
    m_pPlayer = made.get();
    return made;
}

std::unique_ptr<IShellRecorder> ScopedAudioDoubles::CreateRecorder(IRecordPhraseDispatcher* dispatcher, int, int)
{
    auto made = std::make_unique<RecorderDouble>(dispatcher);
    m_pRecorder = made.get();
    return made;
}

std::unique_ptr<IShellLevelMeter> ScopedAudioDoubles::CreateLevelMeter()
{
    auto made = std::make_unique<LevelMeterDouble>();
    m_pLevelMeter = made.get();
    return made;
}

std::unique_ptr<IShellMixer> ScopedAudioDoubles::CreateMixer()
{
    // This choice comes before m_bMixerAbsent, which then has no effect. The program's factory
    // makes an object that is not a MixerDouble, so the pointer is cleared rather than left on an
    // earlier double.
    if (m_bProgramMixer) {
        m_pMixer = nullptr;
        return GetProgramAudioFactory().CreateMixer();
    }
    auto made = std::make_unique<MixerDouble>(m_bMixerAbsent);
    m_pMixer = made.get();
    return made;
}

}  // namespace kelm::shell::testing
