/*
 * Runs the one synthesis engine of the process, created by the first successful open and shared by
 * the ports that name the same dictionary and choice. PutText places a port's text in a ring of
 * slots, and the text at its front is turned clause by clause into unit streams. GetPcm lets the
 * chunk generator play those streams and copies out the samples. A text moves on only when its own
 * port pulls, so the texts behind it wait until it is finished or stopped. Ports reach the engine
 * through UnitEngineDispatch, which refuses a call made inside another.
 */
#include "speech/driver/UnitEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "platform/Trace.h"
#include "speech/driver/ChunkGenerator.h"
#include "speech/driver/MoraTiming.h"
#include "speech/driver/PitchContour.h"
#include "speech/driver/UnitStream.h"
#include "speech/driver/VoiceDictionary.h"

namespace kelm::driver {

namespace {

constexpr kelm::platform::TraceTag kTrace("Unit engine");

namespace status = engine_status;

constexpr size_t kQueueSlots = 64;

// Full-width codes of the setting prefix.
constexpr ClauseChar kBlank = 0x8140;
constexpr ClauseChar kDigitZero = 0x824F;
constexpr ClauseChar kLetterA = 0x8260;
constexpr ClauseChar Letter(char c) { return static_cast<ClauseChar>(kLetterA + (c - 'A')); }

// Gives -1 for anything but a digit, which fails the range tests of ReadSettingPrefix because none
// of them starts below 0. Code 0x8252 gives 3.
int DigitOf(ClauseChar code) { return code >= kDigitZero && code <= kDigitZero + 9 ? code - kDigitZero : -1; }

// The dispatch statuses of the loader's.
int OpenStatusOf(int loadStatus)
{
    switch (loadStatus) {
    case 1:
    case 2: return status::kDictionaryFailed;
    case 3:
    case 4:
    case 5:
    case 6:
    case 8: return status::kDictionaryInvalid;
    case 9: return status::kNoMemory;
    default: return status::kDictionaryOther;
    }
}

// A clause speaks when it holds a mora, a pause or a clause mark of its own: the pause
// closing a clause that has none (blanks, or kana that all fail) is not spoken.
bool Speaks(const ClauseItems& clause, std::span<const ClauseChar> codes)
{
    constexpr std::array<ClauseChar, 7> kClauseMarks = {0x8141, 0x8142, 0x8143, 0x8144, 0x8145, 0x8146, 0x8148};
    for (const ProsodyItem& x : clause.items)
        if (IsMora(x) || IsPause(x)) return true;
    // `used` counts the codes the clause took, so the one before it is the clause's last. Testing
    // for 0 first keeps the index from wrapping round.
    return clause.used > 0 && clause.used <= codes.size() &&
           std::find(kClauseMarks.begin(), kClauseMarks.end(), codes[clause.used - 1]) != kClauseMarks.end();
}

// One queued text: its port and code string, and how far its clauses have been read.
struct TextSlot {
    int port = 0;
    std::vector<ClauseChar> codes;
    size_t at = 0;
};

// The process's engine (design note 1). Absent until the first open.
class CUnitEngine {
public:
    ~CUnitEngine() { UnloadVoiceDictionary(m_pDictionary); }

    static int Open(int port, const EngineOpenRecord* record);
    int Close(int port);
    int Stop(int port);
    int PutText(int port, const EngineTextRecord* record);
    int GetPcm(int port, EnginePcmRecord* record);

    bool HasPort(int port) const { return std::find(m_ports.begin(), m_ports.end(), port) != m_ports.end(); }

private:
    CUnitEngine() = default;

    // `k` counts from the text being spoken, which is slot 0 here. With m_nCurrent at 62, k = 3
    // lands on index 1.
    TextSlot& Slot(size_t k) { return m_slots[(m_nCurrent + k) % kQueueSlots]; }
    bool Queued(int port);
    /// Takes the port's texts out of the queue; true when the one being spoken was among them.
    bool Remove(int port);
    /// Makes the next stream of the text being spoken; false when it has no more.
    bool NextStream();
    /// Starts the first queued text that has speech; texts without any are dropped.
    void StartNextText();
    void DropCurrentText();

    const VoiceDictionary* m_pDictionary = nullptr;
    // The path and the choice below are what a further port must match to join.
    std::string m_strPath;
    int m_iChoice = 0;
    DWORD m_dwCallerWord = 0;
    std::vector<int> m_ports;
    std::array<TextSlot, kQueueSlots> m_slots{};
    size_t m_nCurrent = 0;
    size_t m_nCount = 0;
    // True while the front text has a stream in the generator. PutText reads it to decide whether
    // a new text starts at once or waits.
    bool m_bGenerating = false;
    // Set when the engine opens and changed by setting prefixes. Nothing puts it back between
    // texts, so a speed set in one text also holds for later ones, whichever port they come from.
    ClauseSettings m_settings;
    // They all come from one clause of the front text, because NextStream reads further only when
    // this is empty.
    std::deque<std::vector<BYTE>> m_pending;  // streams of the clause pieces still to play
    std::vector<BYTE> m_stream;               // the stream the generator plays
    CChunkGenerator m_generator;
    std::vector<SHORT> m_chunk;  // the last chunk made and how much of it is delivered
    // m_nChunkAt never passes this count; when the two are equal the chunk is used up and a new
    // one has to be made.
    size_t m_nChunkSamples = 0;
    size_t m_nChunkAt = 0;

    friend std::unique_ptr<CUnitEngine>& Engine();
    friend const VoiceDictionary* kelm::driver::EngineDictionary() noexcept;
};

// Never destroyed: a port left open is closed while the process ends, after the statics.
std::unique_ptr<CUnitEngine>& Engine()
{
    static auto* engine = new std::unique_ptr<CUnitEngine>;
    return *engine;
}

bool g_busy = false;

}  // namespace

// Null while no engine is open. The engine owns the dictionary, so the pointer must not be kept
// past the close of the last port.
const VoiceDictionary* EngineDictionary() noexcept
{
    const std::unique_ptr<CUnitEngine>& engine = Engine();
    return engine ? engine->m_pDictionary : nullptr;
}

namespace {

int CUnitEngine::Open(int port, const EngineOpenRecord* record)
{
    std::unique_ptr<CUnitEngine>& engine = Engine();
    if (!record) return status::kNoInput;
    if (engine && engine->HasPort(port)) return status::kAlreadyOpen;
    if (record->choice < 1 || record->choice > 3) return status::kBadChoice;
    // A null path counts as an empty one, both for loading and for the comparison with the running
    // engine.
    const std::string path = record->path ? record->path : "";
    if (engine) {
        // Another port's engine: joined when it speaks from the same voices (design note 1).
        if (engine->m_strPath != path || engine->m_iChoice != record->choice) return status::kAlreadyOpen;
        try {
            engine->m_ports.push_back(port);
        } catch (const std::bad_alloc&) {
            return status::kNoMemory;
        }
        return status::kOk;
    }
    try {
        // Everything is built in a local object and installed only at the end. If the load fails
        // or memory runs out, Engine() stays empty and a later open can try again.
        std::unique_ptr<CUnitEngine> made(new CUnitEngine());
        // Allocated once at the largest chunk size, which GetPcm gives the generator as its upper
        // limit.
        made->m_chunk.resize(CChunkGenerator::kMaxChunkSamples);
        made->m_strPath = path;
        made->m_ports.push_back(port);
        int loadStatus = kDictOk;
        made->m_pDictionary = LoadVoiceDictionary(path.c_str(), record->choice, &loadStatus);
        if (!made->m_pDictionary) {
            kTrace("open from port %d: the dictionary \"%s\" gave %d", port, path.c_str(), loadStatus);
            return OpenStatusOf(loadStatus);
        }
        made->m_iChoice = record->choice;
        made->m_dwCallerWord = record->callerWord;
        made->m_settings = ClauseSettings::AtOpen(record->choice);
        engine = std::move(made);
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    return status::kOk;
}

int CUnitEngine::Close(int port)
{
    // The port's text goes before the port itself, so a text waiting from another port can move to
    // the front.
    Stop(port);
    std::erase(m_ports, port);
    // This destroys the object the method is running on, so no member may be touched after it.
    if (m_ports.empty()) Engine().reset();  // the last port: everything goes
    return status::kOk;
}

int CUnitEngine::Stop(int port)
{
    // Only the loss of the front text calls for a new start. If a waiting text was removed, the
    // current one plays on undisturbed.
    if (Remove(port)) StartNextText();
    return status::kOk;
}

bool CUnitEngine::Queued(int port)
{
    for (size_t k = 0; k < m_nCount; ++k)
        if (Slot(k).port == port) return true;
    return false;
}

bool CUnitEngine::Remove(int port)
{
    // Has to be read before the slots are rearranged.
    const bool current = m_nCount > 0 && Slot(0).port == port;
    std::vector<TextSlot> kept;
    for (size_t k = 0; k < m_nCount; ++k)
        if (Slot(k).port != port) kept.push_back(std::move(Slot(k)));
    // The kept texts have been moved out by now, so the slots can be cleared and filled again
    // without gaps: ports 1, 2, 3 without 2 become 1, 3. This loop still needs the old m_nCount.
    for (size_t k = 0; k < m_nCount; ++k) Slot(k) = TextSlot{};
    // The pending streams, the generator's stream and the unread samples belong to the front text,
    // so they go with it. Otherwise the next text would begin with the remains of the removed one.
    if (current) {
        m_bGenerating = false;
        m_pending.clear();
        m_stream.clear();
        m_generator.Reset(nullptr, 1, {});
        m_nChunkSamples = m_nChunkAt = 0;
    }
    m_nCount = kept.size();
    for (size_t k = 0; k < kept.size(); ++k) Slot(k) = std::move(kept[k]);
    if (m_nCount == 0) m_nCurrent = 0;
    return current;
}

bool CUnitEngine::NextStream()
{
    if (m_nCount == 0) return false;
    TextSlot& text = Slot(0);
    // Reads clause after clause until one yields at least one stream; a clause without speech just
    // moves `at` forward.
    while (m_pending.empty() && text.at < text.codes.size()) {
        const std::span<const ClauseChar> rest = std::span<const ClauseChar>(text.codes).subspan(text.at);
        // Changes m_settings before the clause is timed, so a prefix already applies to the clause
        // it stands in front of.
        const size_t prefix = ReadSettingPrefix(rest, m_iChoice, m_settings);
        ClauseItems clause = KanaToItems(rest.subspan(prefix));
        // Always moves on by at least one code. A prefix of 2 and a clause of 5 advance by 7; if
        // both are 0 the step is 1, without which the loop would never end on a code nobody
        // consumes.
        text.at += prefix + std::max<size_t>(clause.used, prefix == 0 ? 1 : 0);
        if (!Speaks(clause, rest.subspan(prefix))) continue;
        ReduceDoubleGeminates(clause.items);
        const int section = m_settings.female ? 2 : 1;
        // A long clause can be cut into several pieces; each gets its own pitch contour and
        // stream, queued in the order of speech.
        for (const TimedClause& piece : CutLongClause(TimeClause(clause.items, m_settings))) {
            std::vector<BYTE> stream =
                BuildUnitStream(piece, ClauseContour(piece, m_settings), m_settings, *m_pDictionary, section);
            if (!stream.empty()) m_pending.push_back(std::move(stream));
        }
    }
    if (m_pending.empty()) return false;
    m_stream = std::move(m_pending.front());
    m_pending.pop_front();
    // The section must be the one the stream was built with. It still is, because m_settings
    // changes only after the last pending piece has been taken.
    m_generator.Reset(m_pDictionary, m_settings.female ? 2 : 1, m_stream);
    return true;
}

void CUnitEngine::DropCurrentText()
{
    // Expects a queued text, since m_nCount is unsigned and would wrap below 0. Assigning an empty
    // slot also releases the code string.
    Slot(0) = TextSlot{};
    m_nCurrent = (m_nCurrent + 1) % kQueueSlots;
    --m_nCount;
    if (m_nCount == 0) m_nCurrent = 0;
}

void CUnitEngine::StartNextText()
{
    m_bGenerating = false;
    // Forgets what is left of the last chunk, so samples of the text before cannot leak into the
    // next one.
    m_nChunkSamples = m_nChunkAt = 0;
    while (m_nCount > 0) {
        if (NextStream()) {
            m_bGenerating = true;
            return;
        }
        kTrace("a text of port %d holds no speech", Slot(0).port);
        DropCurrentText();
    }
}

int CUnitEngine::PutText(int port, const EngineTextRecord* record)
{
    if (!record || !record->text || record->text[0] == '\0') return status::kNoInput;
    // A port has at most one text in the queue; it has to finish or stop that one before it puts
    // another.
    if (Queued(port)) return status::kBusy;
    if (m_nCount >= kQueueSlots) return status::kQueueFull;
    TextSlot text;
    try {
        text.port = port;
        text.codes = CodeString(record->text);
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    Slot(m_nCount) = std::move(text);
    ++m_nCount;
    // If the text holds no speech it is dropped right here. The call still gives kOk, and the
    // port's next GetPcm gives kNothing.
    if (!m_bGenerating) StartNextText();
    return status::kOk;
}

int CUnitEngine::GetPcm(int port, EnginePcmRecord* record)
{
    if (!record || !record->buffer) return status::kNoInput;
    // Set before the early returns, so the caller reads 0 when nothing was delivered.
    record->written = 0;
    if (!Queued(port)) return status::kNothing;
    if (Slot(0).port != port) return status::kMore;  // another port's text is ahead (design note 2)
    auto* out = static_cast<SHORT*>(record->buffer);
    // Counts whole samples; an odd last byte is left alone, so 1,001 bytes hold 500 samples.
    const size_t wanted = record->bytes / 2;
    size_t written = 0;
    bool finished = false;
    while (written < wanted) {
        // Samples left over from an earlier call go out before a new chunk is made, which lets
        // callers use buffers of any size.
        if (m_nChunkAt < m_nChunkSamples) {
            const size_t count = std::min(wanted - written, m_nChunkSamples - m_nChunkAt);
            std::memcpy(out + written, m_chunk.data() + m_nChunkAt, count * sizeof(SHORT));
            written += count;
            m_nChunkAt += count;
            continue;
        }
        const int bytes = m_generator.GenerateChunk(CChunkGenerator::kMinChunkSamples,
                                                    CChunkGenerator::kMaxChunkSamples, m_chunk.data());
        m_nChunkSamples = static_cast<size_t>(bytes / 2);
        m_nChunkAt = 0;
        // No bytes means that the stream is played out. If another one follows, the loop goes
        // round and generates from it, so one buffer can span several clauses.
        if (bytes == 0 && !NextStream()) {
            finished = true;
            break;
        }
    }
    // Said as soon as it is known: the call that delivers the last samples gives 0.
    if (!finished && m_nChunkAt >= m_nChunkSamples && m_generator.Ended() && !NextStream()) finished = true;
    record->written = static_cast<DWORD>(written * 2);
    if (!finished) return status::kMore;
    // The order matters: StartNextText works on the front slot, so the finished text must have
    // left it. The next port's text is then ready before that port asks.
    DropCurrentText();
    StartNextText();
    return status::kOk;
}

// Marks the engine busy for one call; a call made inside it is refused (design note 4).
class BusyGuard {
public:
    // m_bTaken is initialised before the body sets the flag, so it records whether the engine was
    // free. Only the guard that took it clears it, and a refused inner call leaves the outer one
    // marked busy.
    BusyGuard() : m_bTaken(!g_busy) { g_busy = true; }
    ~BusyGuard()
    {
        if (m_bTaken) g_busy = false;
    }
    bool Taken() const noexcept { return m_bTaken; }

private:
    bool m_bTaken;
};

}  // namespace

std::vector<ClauseChar> CodeString(LPCSTR text)
{
    if (!text) return {};
    // Two bytes a character at most: nothing past them is read.
    const size_t bytes = strnlen(text, 2 * kMaxCodeStringChars);
    std::vector<ClauseChar> codes = FullWidthCodes(std::string_view(text, bytes));
    // Text of one-byte characters can give more codes than the limit from that many bytes, so the
    // rest is cut here.
    if (codes.size() > kMaxCodeStringChars) codes.resize(kMaxCodeStringChars);
    return codes;
}

// Reads pairs of a letter and a digit, with blanks between them, into `settings` and returns how
// many codes they took. For F2, a blank, S5 and then kana, it returns 5.
size_t ReadSettingPrefix(std::span<const ClauseChar> clause, int choice, ClauseSettings& settings) noexcept
{
    size_t at = 0;
    size_t used = 0;
    while (at < clause.size()) {
        if (clause[at] == kBlank) {
            ++at;
            // Blanks count only after a pair has been read. Leading blanks with no pair behind
            // them give 0 and stay part of the clause, while those before a pair are taken along
            // with it.
            if (used > 0) used = at;
            continue;
        }
        if (at + 1 >= clause.size()) break;
        const ClauseChar letter = clause[at];
        const int digit = DigitOf(clause[at + 1]);
        auto inRange = [&](int low, int high) { return digit >= low && digit <= high; };
        if ((letter == Letter('F') || letter == Letter('M')) && inRange(1, 5)) {
            settings.voice = static_cast<int16_t>(digit);
            // Only choice 3 lets the letter decide. Choice 1 gives 0 and choice 2 gives 1 for both
            // letters.
            settings.female = letter == Letter('F') ? ((choice & 2) ? 1 : 0) : (choice == 2 ? 1 : 0);
        } else if (letter == Letter('I') && inRange(0, 3)) {
            settings.intonation = static_cast<int16_t>(digit);
        } else if (letter == Letter('S') && inRange(0, 9)) {
            settings.speed = static_cast<int16_t>(digit);
        } else if (letter == Letter('T') && inRange(0, 1)) {
            settings.highTone = static_cast<int16_t>(digit);
        } else if (letter == Letter('V') && inRange(0, 9)) {
            settings.volume = static_cast<int16_t>(digit);
        } else {
            // An unknown letter or a digit out of range, such as T2, ends the prefix and stays in
            // the clause text. Pairs read before it keep their effect.
            break;
        }
        at += 2;
        used = at;
    }
    return used;
}

int UnitEngineDispatch(int port, int type, void* record, int)
{
    BusyGuard busy;
    if (!busy.Taken()) return status::kBusy;
    try {
        std::unique_ptr<CUnitEngine>& engine = Engine();
        // Only the low 16 bits of the type select the call.
        const auto call = static_cast<EngineCall>(static_cast<WORD>(type));
        switch (call) {
        // Handled apart from the others because it is the one call that may arrive without an
        // engine or with a new port.
        case EngineCall::Open: return CUnitEngine::Open(port, static_cast<const EngineOpenRecord*>(record));
        case EngineCall::Close:
        case EngineCall::Stop:
        case EngineCall::PutText:
        case EngineCall::GetPcm: break;
        // Unknown calls succeed without doing anything, even when the port is not open.
        default: return status::kOk;
        }
        if (!engine || !engine->HasPort(port)) return status::kNotOpen;
        switch (call) {
        case EngineCall::Close: return engine->Close(port);
        case EngineCall::Stop: return engine->Stop(port);
        case EngineCall::PutText: return engine->PutText(port, static_cast<const EngineTextRecord*>(record));
        case EngineCall::GetPcm: return engine->GetPcm(port, static_cast<EnginePcmRecord*>(record));
        default: return status::kOk;
        }
    } catch (const std::bad_alloc&) {
        // Memory running out becomes a status here, so callers such as the noexcept
        // CSpeechBlocks::Reset do not meet this exception.
        kTrace("port %d, call %d: out of memory", port, type);
        return status::kNoMemory;
    }
}

}  // namespace kelm::driver
