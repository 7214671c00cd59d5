// The main view over the headless window layer, as the program makes it (application,
// template, frame, document, view) with the audio doubles and the recording test voice:
// (a) loading a book of 100,000 phrases in 1,000 sections into the view (hint 0 with the
// book-loaded flag: the refresh of the load, which walks the chains, numbers the pages and
// lays the tape sides out, then both lists filled and drawn once); (b) showing a section of 100,000
// phrases (Down in the section list from a section of 100, and the phrase list drawn);
// (c) Page Down in the phrase list of a section of 100 and of 100,000 phrases, drawn after
// each page. Counters: rows_computed_per_page (cell rows the view computed per drawn page)
// and visible_rows (rows a page shows). Projects are made once per run by the book model.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/CMyDoc.h"
#include "app/shell/CMyView.h"
#include "app/shell/KelmRecIds.h"
#include "app/shell/testing/ShellTestApp.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/testing/ShellAudioDouble.h"
#include "bench/LargeProject.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/ListView.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"

namespace {

constexpr int kLargeSection = 100'000;
constexpr int kSmallSection = 100;

struct BenchProjects {
    kelm::testing::TempDir dir;
    std::string sections;  // 1,000 sections of 100 phrases
    std::string large;     // a section of 100 phrases, then one of 100,000
    bool made = false;
};

// Made once; the folder goes when the program ends.
const BenchProjects& Projects()
{
    static BenchProjects bench;
    static const bool ready = [] {
        const auto make = [](const std::string& folder, const std::vector<int>& counts) {
            std::filesystem::create_directories(folder);
            return kelm::bench::MakeLargeProject(folder, folder + "/Ncc.imdn", counts);
        };
        bench.sections = bench.dir.File("sections") + "/Ncc.imdn";
        bench.large = bench.dir.File("large") + "/Ncc.imdn";
        return make(bench.dir.File("sections"), std::vector<int>(1000, 100)) &&
               make(bench.dir.File("large"), {kSmallSection, kLargeSection});
    }();
    bench.made = ready;
    return bench;
}

/// The harness, the doubles and the program's application with a book opened as from the
/// command line. The settings go to a folder of the run.
class ViewBench {
public:
    explicit ViewBench(const std::string& ncc) : m_session(Options())
    {
        (void)WriteUserRegDword(kelm::shell::reg::kVoiceGuidance, 0);
        if (auto set = reinterpret_cast<PFN_TestVoiceSetLangID>(GetProcAddress(m_session.Voice(), "TestVoiceSetLangID")))
            set(0x0409);
        m_app = std::make_unique<kelm::shell::testing::ShellTestApp>(IDR_MAINFRAME, RUNTIME_CLASS(CMyView),
                                                                     kelm::platform::Utf8ToCp932(ncc));
        m_started = m_app->InitInstance() != FALSE;
        m_session.RunUntilIdle();
    }
    ~ViewBench()
    {
        m_session.ReleaseSpeech();
        if (m_app && m_app->Frame() && ::IsWindow(m_app->Frame()->GetSafeHwnd())) m_app->Frame()->DestroyWindow();
        m_session.RunUntilIdle();
    }
    ViewBench(const ViewBench&) = delete;
    ViewBench& operator=(const ViewBench&) = delete;

    /// The view with a book shown, or null.
    CMyView* View() const { return m_started && g_pMyView && g_pMyView->GetBook() ? g_pMyView : nullptr; }
    CMyDoc* Document() const { return m_app->Document(); }
    kelm::uitesting::UiSession& Session() { return m_session; }

    /// Presses a key in the focused list; what was spoken and played is let go.
    void Key(UINT key) { m_session.Key(key); }
    /// Lets the voice and the player's log go, outside the measure.
    void Settle()
    {
        m_session.ReleaseSpeech();
        if (auto* player = m_doubles.LastPlayer()) player->TakeLog();
    }
    void Focus(HWND window)
    {
        ::SetFocus(window);
        m_session.RunUntilIdle();
    }

private:
    static kelm::uitesting::SessionOptions Options()
    {
        kelm::uitesting::SessionOptions options;
        options.programFiles = {KELM_KVR_ENG};
        options.stepLimit = 1'000'000;
        return options;
    }

    kelm::testing::TempDir m_settings;
    kelm::testing::ScopedEnvironment m_settingsVariable{"XDG_CONFIG_HOME", m_settings.Path().c_str()};
    kelm::uitesting::UiSession m_session;
    kelm::shell::testing::ScopedAudioDoubles m_doubles;
    std::unique_ptr<kelm::shell::testing::ShellTestApp> m_app;
    bool m_started = false;
};

int FocusedRow(const CBookListCtrl& list)
{
    return static_cast<int>(::SendMessageA(list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

void BM_LoadBookOf1000Sections(benchmark::State& state)
{
    const BenchProjects& projects = Projects();
    if (!projects.made) return state.SkipWithError("the project cannot be made");
    ViewBench bench(projects.sections);
    CMyView* view = bench.View();
    if (!view) return state.SkipWithError("the view shows no book");
    for (auto _ : state) {
        bench.Document()->SetBookLoaded(TRUE);
        bench.Document()->UpdateAllViews(nullptr, CMyDoc::kHintLoadBook);
        bench.Session().RunUntilIdle();
        benchmark::DoNotOptimize(kelm::ui::ListPageOf(view->SectionList().m_hWnd).rows.data());
        benchmark::DoNotOptimize(kelm::ui::ListPageOf(view->PhraseList().m_hWnd).rows.data());
        state.PauseTiming();
        bench.Settle();
        state.ResumeTiming();
    }
    if (view->SectionList().GetItemCount() != 1001) state.SkipWithError("the sections were not all shown");
}
BENCHMARK(BM_LoadBookOf1000Sections)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShowSectionOf100000Phrases(benchmark::State& state)
{
    const BenchProjects& projects = Projects();
    if (!projects.made) return state.SkipWithError("the project cannot be made");
    ViewBench bench(projects.large);
    CMyView* view = bench.View();
    if (!view) return state.SkipWithError("the view shows no book");
    bench.Focus(view->SectionList().m_hWnd);
    for (auto _ : state) {
        state.PauseTiming();
        bench.Key(VK_HOME);  // the section of 100
        bench.Settle();
        state.ResumeTiming();
        bench.Key(VK_DOWN);
        benchmark::DoNotOptimize(kelm::ui::ListPageOf(view->PhraseList().m_hWnd).rows.data());
    }
    if (view->PhraseList().GetItemCount() != kLargeSection + 1) state.SkipWithError("the large section was not shown");
}
BENCHMARK(BM_ShowSectionOf100000Phrases)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhraseListPageDown(benchmark::State& state)
{
    const BenchProjects& projects = Projects();
    if (!projects.made) return state.SkipWithError("the project cannot be made");
    ViewBench bench(projects.large);
    CMyView* view = bench.View();
    if (!view) return state.SkipWithError("the view shows no book");
    if (state.range(0) == kLargeSection) {
        bench.Focus(view->SectionList().m_hWnd);
        bench.Key(VK_DOWN);
    }
    CBookListCtrl& list = view->PhraseList();
    if (list.GetItemCount() != state.range(0) + 1) return state.SkipWithError("the section was not shown");
    bench.Focus(list.m_hWnd);
    bench.Settle();

    std::vector<std::pair<int, int>> computed;
    view->SetRowLog(&computed);
    int64_t pages = 0;
    int64_t visible = 0;
    for (auto _ : state) {
        // At the end, Home starts again; either way one key and one drawn page.
        bench.Key(FocusedRow(list) == list.GetItemCount() - 1 ? VK_HOME : VK_NEXT);
        const kelm::ui::ListPage page = kelm::ui::ListPageOf(list.m_hWnd);
        visible += static_cast<int64_t>(page.rows.size());
        ++pages;
        state.PauseTiming();
        bench.Settle();
        state.ResumeTiming();
    }
    view->SetRowLog(nullptr);
    state.SetItemsProcessed(pages);
    state.counters["rows_computed_per_page"] = static_cast<double>(computed.size()) / static_cast<double>(pages);
    state.counters["visible_rows"] = static_cast<double>(visible) / static_cast<double>(pages);
}
BENCHMARK(BM_PhraseListPageDown)->Arg(kSmallSection)->Arg(kLargeSection)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
