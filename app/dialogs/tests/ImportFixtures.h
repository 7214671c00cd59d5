// The import dialogs' shared fixtures: a project of a given recording format, sources made
// by sox and lame, the recording consumer watched (its feed logged, a block that fails or is
// held), and the main view's recording side as a fake that logs each call and drives the
// real consumer as the view does (its file, its detection settings, a new file per section,
// the end of the stream).
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/CImportProgAudio.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/FakeView.h"
#include "app/dialogs/tests/WorkerGate.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecFormat.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::dialogs::testing {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

inline constexpr int kPcm22Mono = 2;
inline constexpr int kMp3_32Mono = 7;

inline bool HaveTools()
{
    for (const char* tool : {"sox", "soxi", "lame"})
        if (!kelm::testing::HaveProgram(tool)) return false;
    return true;
}

/// `tones` half-second 440 Hz tones, each followed by a second of silence, at `rate` Hz and
/// `channels`, into `path` (".wav"; ".mp3" through lame).
inline void MakeTones(const std::string& path, int tones, int rate = 22050, int channels = 1)
{
    const bool mp3 = path.size() > 4 && path.substr(path.size() - 4) == ".mp3";
    const std::string wav = mp3 ? path + ".src.wav" : path;
    std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                          ShellQuote(wav) + " synth 0.5 sine 440 vol 0.5 pad 0 1";
    for (int i = 1; i < tones; ++i) command += " : synth 0.5 sine 440 vol 0.5 pad 0 1";
    ASSERT_EQ(RunCommand(command).exitCode, 0) << command;
    if (mp3) {
        ASSERT_EQ(RunCommand("lame --quiet -b 64 " + ShellQuote(wav) + " " + ShellQuote(path)).exitCode, 0);
        std::filesystem::remove(wav);
    }
}

inline double SoxiSeconds(const std::string& path)
{
    return std::stod(RunCommand("soxi -D " + ShellQuote(path)).output);
}

/// A project in `dir` recording in row `row` of the format table.
inline void MakeProject(const std::string& dir, int row)
{
    std::filesystem::create_directories(dir);
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 2);
    ASSERT_EQ(SetRecFormat(row, &info), 1);
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    ASSERT_EQ(book.CloseBook(), 0);
}

/// One feed as the consumer saw it.
struct Feed {
    ULONG bytes = 0;
    bool zeros = false;
};

/// The recording consumer, watched: every feed is logged; feed `failAt` (1-based) fails
/// and feed `holdAt` waits until the test opens it. Feeds reach the real consumer once the
/// view has started it.
class WatchedDemand : public CAudioDemand {
public:
    WatchedDemand() : CAudioDemand(nullptr, 0, 0) {}

    int failAt = 0;
    int holdAt = 0;

    int FeedRecordData(UCHAR* data, ULONG* length) override
    {
        if (!data) return CAudioDemand::FeedRecordData(data, length);
        size_t n = 0;
        {
            std::lock_guard lock(m_mutex);
            feeds.push_back({*length, std::all_of(data, data + *length, [](UCHAR b) { return b == 0; })});
            n = feeds.size();
        }
        if (static_cast<int>(n) == holdAt) gate.Hold();
        if (static_cast<int>(n) == failAt) return 0;
        return CAudioDemand::FeedRecordData(data, length);
    }
    std::vector<Feed> Feeds()
    {
        std::lock_guard lock(m_mutex);
        return feeds;
    }

    WorkerGate gate;

private:
    std::vector<Feed> feeds;
    std::mutex m_mutex;
};

/// A phrase message as the view received it.
struct Phrase {
    int start;
    int end;
    int kind;
    std::string source;
};

/// The main view's recording side: logs each call (in order, with the gap blocks fed between
/// them marked) and runs the consumer as the view does: its own file per section, 400 ms
/// pauses at -31 dB, a new file on AutoSecAdd, the end of the stream on RecordFinish.
class RecordingView : public FakeView {
public:
    std::string audioDir;
    KELMSOUNDINFO format{};
    int startResult = 1;
    BOOL timeup = FALSE;

    void InitRecordParam(int mode) override { Log("InitRecordParam " + std::to_string(mode)); }
    int RecordStart(CAudioDemand* demand, CKelmAudioEncoder* encoder, IAudioDemandDispatcher* sink) override
    {
        Log(std::string("RecordStart") + (sink ? " sink" : ""));
        if (startResult != 1) return startResult;
        m_demand = demand;
        VOICELESSINFO detect{};
        demand->GetDetectParam(&detect);
        detect.NonVoiceMills = 400;
        detect.NonVoiceLevel = -31.0f;
        demand->SetDetectParam(&detect);
        return demand->InitFeedData(NextFile().c_str(), &format, encoder, 8192, 0);
    }
    int AutoSecAdd(int reason) override
    {
        Log("AutoSecAdd " + std::to_string(reason));
        std::lock_guard lock(m_mutex);
        m_shiftPending = m_demand && m_demand->RequestShiftFile(NextFileLocked().c_str()) == 1;
        return 1;
    }
    int RecordFinish() override
    {
        Log("RecordFinish");
        ULONG zero = 0;
        if (m_demand) m_demand->FeedRecordData(nullptr, &zero);
        finished = true;
        return 1;
    }
    int OnRecordPhraseMessage(int startMs, int endMs, int kind, LPCSTR source) override
    {
        std::lock_guard lock(m_mutex);
        phrases.push_back({startMs, endMs, kind, source ? source : ""});
        if (kind == phraseFailKind) return phraseFailResult;
        if (kind != PHRASE_STATE_END) return kind;
        return std::exchange(m_shiftPending, false) ? 1 : -1;
    }
    void OnRecordError(int code) override { Log("OnRecordError " + std::to_string(code)); }
    BOOL GetRecordTimeupMark() override { return timeup; }
    void SetBookChanged() override { Log("SetBookChanged"); }
    void SetBusy(BOOL busy) override { Log("SetBusy " + std::to_string(busy)); }

    std::vector<std::string> Calls()
    {
        std::lock_guard lock(m_mutex);
        return calls;
    }
    std::vector<Phrase> Phrases()
    {
        std::lock_guard lock(m_mutex);
        return phrases;
    }
    /// The DETECT phrases' sources, in order.
    std::vector<std::string> Sources()
    {
        std::vector<std::string> out;
        for (const Phrase& p : Phrases())
            if (p.kind == PHRASE_STATE_DETECT) out.push_back(p.source);
        return out;
    }

    int phraseFailKind = 99;
    int phraseFailResult = 0;
    std::atomic<bool> finished{false};

private:
    void Log(const std::string& line)
    {
        std::lock_guard lock(m_mutex);
        calls.push_back(line);
    }
    std::string NextFile()
    {
        std::lock_guard lock(m_mutex);
        return NextFileLocked();
    }
    std::string NextFileLocked()
    {
        return audioDir + "/imp" + std::to_string(++m_files) + (format.dwCodingKind == 2 ? ".mp3" : ".wav");
    }

    std::mutex m_mutex;
    std::vector<std::string> calls;
    std::vector<Phrase> phrases;
    CAudioDemand* m_demand = nullptr;
    bool m_shiftPending = false;
    int m_files = 0;
};

/// An import into a project of format row `row` in a temporary folder.
struct ImportRun : ProgressRun {
    TempDir dir;
    CMyBook book;
    RecordingView view;
    WatchedDemand* demand = nullptr;  ///< owned by the dialog

    explicit ImportRun(int row)
    {
        MakeProject(dir.File("p"), row);
        EXPECT_EQ(book.Open(kelm::book::testing::NccPath(dir.File("p")).c_str(), nullptr), 1);
        EXPECT_EQ(book.GetSoundInfo(&view.format), 1);
        view.audioDir = dir.File("p");
    }
    void Lend(CImportProgAudio& dialog, const std::string& files)
    {
        auto watched = std::make_unique<WatchedDemand>();
        demand = watched.get();
        dialog.SetAudioDemand(std::move(watched));
        dialog.SetBook(&book);
        dialog.SetSourceFileList(files.c_str());
    }
    INT_PTR Run(CImportProgAudio& dialog, bool start = true) { return ProgressRun::Run(dialog, IDD_IMPORT, start); }
    /// The calls with the data feeds summed between them and each gap block shown.
    std::vector<std::string> Feeds()
    {
        std::vector<std::string> out;
        ULONG data = 0;
        for (const Feed& f : demand->Feeds()) {
            if (f.bytes > CImportProgAudio::kTransferBytes) {
                if (data) out.push_back("data " + std::to_string(data));
                data = 0;
                out.push_back("gap " + std::to_string(f.bytes) + (f.zeros ? " zeros" : ""));
            } else {
                data += f.bytes;
            }
        }
        if (data) out.push_back("data " + std::to_string(data));
        return out;
    }
};

inline ULONG DataBytes(const std::string& text) { return static_cast<ULONG>(std::stoul(text.substr(5))); }

}  // namespace kelm::dialogs::testing
