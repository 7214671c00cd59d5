// The owner-data report list paging down through 100 and 100,000 rows with a render after
// each Page Down: the cost of a page must not grow with the row count, and the parent must be
// asked for the visible cells only. Items are pages.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/ui/WinUI.h"

namespace {

constexpr int kColumns = 9;
constexpr int kPageRows = 20;

int64_t g_dispinfo = 0;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == LVN_GETDISPINFOA) {
        auto& item = reinterpret_cast<NMLVDISPINFOA*>(lParam)->item;
        ++g_dispinfo;
        std::snprintf(item.pszText, static_cast<size_t>(item.cchTextMax), "%d:%d", item.iItem, item.iSubItem);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void BM_OwnerDataPageDown(benchmark::State& state)
{
    static const ATOM registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &ParentProc;
        windowClass.lpszClassName = "KelmBenchListParent";
        return RegisterClassA(&windowClass);
    }();
    if (!registered) {
        state.SkipWithError("the window class could not be registered");
        return;
    }
    const int rows = static_cast<int>(state.range(0));
    const HWND parent = CreateWindowExA(0, "KelmBenchListParent", "", WS_OVERLAPPED, 0, 0, 800, 800, nullptr, nullptr,
                                        nullptr, nullptr);
    CListCtrl list;
    const int height = kPageRows * kelm::ui::SystemFontCell().height;
    CWnd* parentObject = CWnd::FromHandle(parent);
    if (!list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, RECT{0, 0, 700, height},
                     parentObject, 1000)) {
        state.SkipWithError("the list could not be made");
        return;
    }
    for (int c = 0; c < kColumns; ++c) list.InsertColumn(c, "Heading", LVCFMT_LEFT, 60);
    list.SetItemCountEx(rows, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    g_dispinfo = 0;
    int64_t cells = 0;
    int64_t pages = 0;
    for (auto _ : state) {
        // At the end, Home starts again; either way one key and one render.
        const bool atEnd = list.GetNextItem(-1, LVNI_FOCUSED) == rows - 1;
        list.SendMessage(WM_KEYDOWN, atEnd ? VK_HOME : VK_NEXT, 0);
        const kelm::ui::ListPage page = kelm::ui::ListPageOf(list.m_hWnd);
        cells += static_cast<int64_t>(page.rows.size()) * kColumns;
        ++pages;
        benchmark::DoNotOptimize(page.rows.data());
    }
    state.SetItemsProcessed(pages);
    state.counters["dispinfo_per_page"] = static_cast<double>(g_dispinfo) / static_cast<double>(pages);
    state.counters["cells_per_page"] = static_cast<double>(cells) / static_cast<double>(pages);
    list.DestroyWindow();
    DestroyWindow(parent);
}
BENCHMARK(BM_OwnerDataPageDown)->Arg(100)->Arg(100'000);

}  // namespace
