// The editor's conversion page (DictConvertPage.h).
#include "speech/textanalysis/DictConvertPage.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/ui/CommDlg.h"
#include "platform/ui/WinUI.h"
#include "speech/textanalysis/DictEditorIds.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/DictText.h"

namespace kelm::speech {
namespace {

// Runs the editor page that writes a user dictionary out as a text file and builds a user
// dictionary from a text file. FillLists pairs list rows with full paths; a button click takes the
// selected row's path, gets a target from AskPath, asks again if that target exists, and hands
// both to DictToText or TextToDict. Building a dictionary also needs the shared DictStore closed,
// so StoreReopen closes it for one scope and opens it again at the end, before the lists are
// refilled. Page texts are UTF-8 literals turned into CP932 for the A-suffixed window calls.
std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares the last four bytes in lower case, so "words.TXT" and ".txt" both match while "txt"
// does not.
bool EndsWithTxt(std::string_view name)
{
    // For a shorter name size() - 4 would wrap round to a huge offset and substr would throw.
    if (name.size() < 4) return false;
    std::string end(name.substr(name.size() - 4));
    // Taking unsigned char matters: CP932 bytes above 0x7F are negative as plain char, and tolower
    // is undefined for those.
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return end == ".txt";
}

/// This process's opens of the store, closed now and made again with the same folders when
/// it goes, however the conversion ends (design note 1).
class StoreReopen {
public:
    // The folders and the open count are read before CloseAll, because they describe the open
    // state that the call ends and the destructor has to rebuild.
    StoreReopen()
    {
        DictStore& store = DictStore::Instance();
        store.CopyBasicFolder(m_basic);
        store.CopyUserFolder(m_user);
        m_opens = store.OpenCount();
        store.CloseAll();
    }
    // Runs on every way out of the scope, a cancelled save dialog included, so an early return
    // needs no reopening code of its own.
    ~StoreReopen()
    {
        // Opens are counted, so the store is opened as many times as before: a count of 2 means
        // two Open calls, and a count of 0 leaves it closed. The first failure ends the loop, as
        // the same folders would be tried again.
        for (int i = 0; i < m_opens; ++i) {
            const int opened = DictStore::Instance().Open(m_basic, m_user);
            if (opened != kDictOpened && opened != kDictAlreadyOpen) {
                platform::TraceFormat("quolib32 dictionary text: the store did not open again (%d)", opened);
                break;
            }
        }
    }
    StoreReopen(const StoreReopen&) = delete;
    StoreReopen& operator=(const StoreReopen&) = delete;

private:
    char m_basic[kDictPathBytes] = {};
    char m_user[kDictPathBytes] = {};
    int m_opens = 0;
};

class CDictConvertPage final : public CPropertyPage {
public:
    CDictConvertPage() : CPropertyPage(IDD_DICT_CONVERT_PAGE) {}

protected:
    BOOL OnInitDialog() override
    {
        CPropertyPage::OnInitDialog();
        for (const int bar : {IDC_DICT_TO_TEXT_PROGRESS, IDC_TEXT_TO_DICT_PROGRESS}) {
            ::SendMessageA(Item(bar), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            ::SendMessageA(Item(bar), PBM_SETSTEP, 1, 0);
        }
        FillLists();
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_DICT_TO_TEXT) {
            DictionaryToText();
            return TRUE;
        }
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_TEXT_TO_DICT) {
            TextToDictionary();
            return TRUE;
        }
        return CPropertyPage::OnCommand(wParam, lParam);
    }

private:
    HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
    void Tell(const char* utf8) const { ::MessageBoxA(m_hWnd, Sjis(utf8).c_str(), m_caption.c_str(), MB_OK); }
    bool Ask(const char* utf8) const
    {
        // "No" is the default button, so pressing Enter without reading the question does not
        // overwrite a file.
        return ::MessageBoxA(m_hWnd, Sjis(utf8).c_str(), m_caption.c_str(), MB_YESNO | MB_DEFBUTTON2) == IDYES;
    }
    DictTextProgress ProgressOf(int bar) const
    {
        // The window handle is captured by value, so the callback does not depend on this page
        // object. Percentages go straight in as positions because OnInitDialog sets the bars to
        // 0-100.
        const HWND window = Item(bar);
        return [window](int percent) { ::SendMessageA(window, PBM_SETPOS, static_cast<WPARAM>(percent), 0); };
    }

    void FillLists();
    std::string UserFolder() const;
    bool AskPath(bool dictionary, std::string& path) const;
    void DictionaryToText();
    void TextToDictionary();

    std::string m_caption = Sjis("ユーザ辞書の変換");
    std::vector<std::string> m_dictPaths;
    std::vector<std::string> m_textPaths;
};

std::string CDictConvertPage::UserFolder() const
{
    char folder[kDictPathBytes] = {};
    DictStore::Instance().CopyUserFolder(folder);
    return folder;
}

void CDictConvertPage::FillLists()
{
    const HWND dicts = Item(IDC_CONVERT_DICT_LIST);
    const HWND texts = Item(IDC_CONVERT_TEXT_LIST);
    ::SendMessageA(dicts, LB_RESETCONTENT, 0, 0);
    ::SendMessageA(texts, LB_RESETCONTENT, 0, 0);
    m_dictPaths.clear();
    m_textPaths.clear();
    DictStore& store = DictStore::Instance();
    // Starting at kMainUserDict leaves the basic dictionary out of the list.
    for (int dict = kMainUserDict; dict < store.DictCount(); ++dict) {
        const std::string path = store.PathOf(dict);
        if (path.empty()) continue;
        ::SendMessageA(dicts, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(NameOf(path).c_str()));
        // Pushed together with the row above, so that row i is m_dictPaths[i]. A skipped empty
        // path adds neither, and the pairing holds as long as the list box keeps its insertion
        // order.
        m_dictPaths.push_back(path);
    }
    ::SendMessageA(dicts, LB_SETCURSEL, 0, 0);
    const std::string folder = UserFolder();
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    if (const HANDLE search = FindFirstFileA((folder + "/*").c_str(), &found); search != INVALID_HANDLE_VALUE) {
        do {
            const std::string path = folder + "/" + found.cFileName;
            // The name is tested first, so CheckDictTextFile is not called for files with another
            // ending.
            if (EndsWithTxt(found.cFileName) && CheckDictTextFile(path.c_str(), false) == 2) names.emplace_back(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // FindNextFileA promises no order. Sorting before the rows and paths are added gives a stable
    // list and keeps both in step.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        ::SendMessageA(texts, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        m_textPaths.push_back(folder + "/" + name);
    }
    ::SendMessageA(texts, LB_SETCURSEL, 0, 0);
    ::EnableWindow(Item(IDC_TEXT_TO_DICT), m_textPaths.empty() ? FALSE : TRUE);
}

bool CDictConvertPage::AskPath(bool dictionary, std::string& path) const
{
    const std::string title = Sjis(dictionary ? "ユーザ辞書ファイルへの書き込み" : "テキストファイルへの書き込み");
    // The bars of "name|pattern||" as the zero separators the dialog reads.
    std::string filter = Sjis(dictionary ? "ﾕｰｻﾞ辞書 (*.dic)" : "ﾃｷｽﾄﾌｧｲﾙ (*.txt)");
    // Appending a char keeps the zero inside the std::string, where appending the literal "\0"
    // would add nothing. The dialog reads description, zero, pattern, zero and then one more zero
    // as the end; that last one is the terminator c_str() supplies.
    filter += '\0';
    filter += dictionary ? "*.dic" : "*.txt";
    filter += '\0';
    const std::string folder = UserFolder();
    char file[kDictPathBytes] = {};
    OPENFILENAMEA record{};
    record.lStructSize = sizeof record;
    record.hwndOwner = m_hWnd;
    // The record keeps bare pointers, so filter, folder, title and file have to live until
    // GetSaveFileNameA returns.
    record.lpstrFilter = filter.c_str();
    record.nFilterIndex = 1;
    record.lpstrFile = file;
    record.nMaxFile = sizeof file;
    record.lpstrInitialDir = folder.c_str();
    record.lpstrTitle = title.c_str();
    // OFN_OVERWRITEPROMPT is not among the flags: both callers ask the overwrite question
    // themselves, in the page's own words.
    record.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameA(&record)) return false;
    path = file;
    return true;
}

void CDictConvertPage::DictionaryToText()
{
    ::SendMessageA(Item(IDC_DICT_TO_TEXT_PROGRESS), PBM_SETPOS, 0, 0);
    const auto row = static_cast<int>(::SendMessageA(Item(IDC_CONVERT_DICT_LIST), LB_GETCURSEL, 0, 0));
    // LB_GETCURSEL gives -1 when no row is selected, which ends the conversion before any dialog
    // appears.
    if (row < 0 || row >= static_cast<int>(m_dictPaths.size())) return;
    std::string target;
    if (!AskPath(false, target)) return;
    if (GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !Ask("テキストファイルがすでに存在しますが、上書きしてよろしいですか？"))
        return;
    const int result = DictToText(m_dictPaths[static_cast<size_t>(row)].c_str(), target.c_str(), ProgressOf(IDC_DICT_TO_TEXT_PROGRESS));
    Tell(result == kDictTextDone ? "テキストファイルを作成しました。" : "テキストファイルを作成できませんでした。");
    // The new file may lie in the user folder, in which case it now belongs in the text list.
    FillLists();
}

void CDictConvertPage::TextToDictionary()
{
    // Checked before anything is closed or asked, so a refusal leaves the store and the lists
    // untouched.
    if (!DictStore::Instance().OnlyThisProcessHolds()) {
        Tell("他のプログラムで使用中です。");
        return;
    }
    ::SendMessageA(Item(IDC_TEXT_TO_DICT_PROGRESS), PBM_SETPOS, 0, 0);
    const auto row = static_cast<int>(::SendMessageA(Item(IDC_CONVERT_TEXT_LIST), LB_GETCURSEL, 0, 0));
    // Also tested ahead of StoreReopen, so a click without a selection does not close and reopen
    // the store.
    if (row < 0 || row >= static_cast<int>(m_textPaths.size())) return;
    {
        // The inner braces set how long the store stays closed: through the dialog, the question,
        // the conversion and its result message. The source path comes from m_textPaths, so it
        // needs no open store.
        const StoreReopen reopen;
        std::string target;
        if (!AskPath(true, target)) return;
        // Any file there is asked about, not only a dictionary: nothing is replaced unasked.
        if (GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
            !Ask("辞書ファイルがすでに存在しますが、上書きしてよろしいですか？")) {
            // The store comes back as it was before the lists are made again.
        } else {
            std::string why;
            const int result = TextToDict(m_textPaths[static_cast<size_t>(row)].c_str(), target.c_str(),
                                          ProgressOf(IDC_TEXT_TO_DICT_PROGRESS), &why);
            Tell(result == kDictTextDone ? "辞書ファイルを作成しました。" : "辞書ファイルを作成できませんでした。");
        }
    }
    // Has to follow the closing brace above, since FillLists reads the dictionary count and paths
    // from the reopened store.
    FillLists();
}

}  // namespace

std::unique_ptr<CPropertyPage> MakeDictConvertPage() { return std::make_unique<CDictConvertPage>(); }

}  // namespace kelm::speech
