/*
 * Gives controls their shared plumbing: looking members up by name or id, checking a property's
 * new value, sending text events to connected sinks, and showing property pages in a modal dialog.
 * EventPoint holds one reference per connection in m_sinks from Advise until Unadvise or
 * Disconnect, and FireText calls the sinks through IDispatch. OleCreatePropertyFrame creates the
 * pages, builds a dialog template in memory and passes a Frame to FrameProc, which activates the
 * first page and applies them all on OK.
 */
#include "platform/com/ole/OleControl.h"

#include <cstring>

#include "platform/CodePage.h"
#include "platform/res/ResourceFormats.h"
#include "platform/ui/TemplateItem.h"
#include "platform/ui/WinUI.h"

namespace kelm::com {

namespace {

bool SameName(LPCOLESTR wide, const char* name)
{
    size_t at = 0;
    for (; wide[at] != 0; ++at) {
        if (name[at] == '\0' || wide[at] > 0x7F) return false;
        const auto lower = [](unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        if (lower(wide[at]) != lower(static_cast<unsigned char>(name[at]))) return false;
    }
    return name[at] == '\0';
}

}  // namespace

HRESULT IdsOfNames(const std::vector<DispatchMember>& members, LPOLESTR* names, UINT count, DISPID* ids)
{
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    // Only names[0] is looked up as a member. Further names stay DISPID_UNKNOWN, so a count above
    // 1 returns DISP_E_UNKNOWNNAME even when ids[0] holds a valid id.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (const DispatchMember& member : members)
        if (names[0] && SameName(names[0], member.name)) ids[0] = member.id;
    return (ids[0] == DISPID_UNKNOWN || count > 1) ? DISP_E_UNKNOWNNAME : S_OK;
}

const DispatchMember* FindMember(const std::vector<DispatchMember>& members, DISPID id)
{
    for (const DispatchMember& member : members)
        if (member.id == id) return &member;
    return nullptr;
}

// No conversion is tried: the one argument must already have exactly the type asked for. On
// success `*value` points into the caller's params and is good only as long as they are; on
// failure it is left untouched.
HRESULT PutArgument(const DISPPARAMS* params, VARTYPE type, const VARIANT** value)
{
    if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
    if (params->rgvarg[0].vt != type) return DISP_E_TYPEMISMATCH;
    *value = &params->rgvarg[0];
    return S_OK;
}

LPOLESTR CoTaskStringFromCp932(std::string_view cp932)
{
    BSTR wide = AllocBstrFromCp932(cp932);
    if (!wide) return nullptr;
    const UINT length = SysStringLen(wide);
    // Task memory is freed with CoTaskMemFree, which cannot free a BSTR, so the text is copied
    // over. SysStringLen leaves out the terminator: 3 units need room for 4.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
    if (copy) {
        std::memcpy(copy, wide, length * sizeof(OLECHAR));
        copy[length] = 0;
    }
    SysFreeString(wide);
    return copy;
}

HRESULT STDMETHODCALLTYPE EventPoint::QueryInterface(REFIID iid, void** object)
{
    return AnswerOneOf(iid, IID_IConnectionPoint, this, IID_IConnectionPoint, this, object);
}

HRESULT STDMETHODCALLTYPE EventPoint::GetConnectionInterface(IID* iid)
{
    if (!iid) return E_POINTER;
    *iid = m_events;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container) return E_POINTER;
    *container = m_container;
    if (!m_container) return E_UNEXPECTED;
    m_container->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    IDispatch* dispatch = nullptr;
    if (FAILED(sink->QueryInterface(m_events, reinterpret_cast<void**>(&dispatch))) || !dispatch) {
        // A sink may answer only IDispatch for the event interface it implements.
        if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
            return CONNECT_E_CANNOTCONNECT;
    }
    *cookie = m_nextCookie++;
    // The reference that QueryInterface added is the one the map keeps, so no AddRef follows.
    m_sinks[*cookie] = dispatch;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventPoint::Unadvise(DWORD cookie)
{
    const auto it = m_sinks.find(cookie);
    if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
    IDispatch* sink = it->second;
    // Taken out of the map first: Release may run the sink's destructor, and code called from
    // there then finds the connection already gone.
    m_sinks.erase(it);
    sink->Release();
    return S_OK;
}

void EventPoint::FireText(DISPID id, std::string_view cp932)
{
    // A copy: a sink may unadvise itself (or another) while it is called.
    std::vector<IDispatch*> sinks;
    for (const auto& [cookie, sink] : m_sinks) {
        // Keeps a sink alive through the round even when an earlier one unadvises it; it still
        // gets this event.
        sink->AddRef();
        sinks.push_back(sink);
    }
    for (IDispatch* sink : sinks) {
        VARIANT argument;
        VariantInit(&argument);
        argument.vt = VT_BSTR;
        // Each sink gets its own BSTR, freed by VariantClear after the call. When the allocation
        // fails, that sink is skipped and the round goes on.
        argument.bstrVal = AllocBstrFromCp932(cp932);
        DISPPARAMS params{&argument, nullptr, 1, 0};
        if (argument.bstrVal) sink->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        VariantClear(&argument);
        sink->Release();
    }
}

void EventPoint::Disconnect()
{
    for (const auto& [cookie, sink] : m_sinks) sink->Release();
    m_sinks.clear();
    m_container = nullptr;
}

}  // namespace kelm::com

namespace {

constexpr int kTabRowId = 0x3020;
constexpr SHORT kFrameMargin = 6;
constexpr SHORT kPageWidth = 200;
constexpr SHORT kPageHeight = 120;
constexpr SHORT kButtonWidth = 50;
constexpr SHORT kButtonHeight = 14;

struct Frame {
    std::vector<IPropertyPage*> pages;
    std::vector<std::string> titles;  // CP932
    size_t active = 0;
};

std::string TabRow(const Frame& frame)
{
    std::string row;
    for (size_t i = 0; i < frame.titles.size(); ++i) {
        if (!row.empty()) row += ' ';
        // Titles "General" and "Colors" with the first active give "[General] Colors".
        row += i == frame.active ? "[" + frame.titles[i] + "]" : frame.titles[i];
    }
    return row;
}

INT_PTR CALLBACK FrameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG has stored the pointer; messages that come earlier, such as
    // WM_SETFONT, fall to the default case, which does not touch it.
    auto* frame = reinterpret_cast<Frame*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        frame = reinterpret_cast<Frame*>(lParam);
        // In dialog units this is left 6, top 18, right 206, bottom 138, below the tab row.
        // MapDialogRect turns it into pixels for the page.
        RECT place{kFrameMargin, kFrameMargin + 12, kFrameMargin + kPageWidth, kFrameMargin + 12 + kPageHeight};
        MapDialogRect(dialog, &place);
        if (!frame->pages.empty()) frame->pages[0]->Activate(dialog, &place, TRUE);
        SetDlgItemTextA(dialog, kTabRowId, TabRow(*frame).c_str());
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            for (IPropertyPage* page : frame->pages) page->Apply();
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

std::string Cp932OfWide(LPCOLESTR wide)
{
    if (!wide) return {};
    size_t length = 0;
    while (wide[length]) ++length;
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(wide), static_cast<UINT>(length * sizeof(OLECHAR)));
    std::string text = kelm::com::Cp932FromBstr(copy);
    SysFreeString(copy);
    return text;
}

}  // namespace

INT_PTR OleCreatePropertyFrame(HWND owner, const std::string& caption, ULONG objectCount, IUnknown** objects,
                               ULONG pageCount, const CLSID* pages)
{
    Frame frame;
    INT_PTR result = -1;
    // A null page list is accepted only with a count of 0, which shows a frame without pages.
    bool made = pages != nullptr || pageCount == 0;
    for (ULONG i = 0; made && i < pageCount; ++i) {
        IPropertyPage* page = nullptr;
        if (FAILED(CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                    reinterpret_cast<void**>(&page)))) {
            made = false;
            break;
        }
        frame.pages.push_back(page);
        // The title starts as null, so a page that fills in nothing gets an empty title;
        // CoTaskMemFree accepts null.
        PROPPAGEINFO info{sizeof(PROPPAGEINFO), nullptr, {0, 0}};
        page->GetPageInfo(&info);
        frame.titles.push_back(Cp932OfWide(info.pszTitle));
        CoTaskMemFree(info.pszTitle);
        page->SetObjects(objectCount, objects);
    }
    if (made) {
        kelm::res::DialogTemplate form;
        form.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
        form.cx = kPageWidth + 2 * kFrameMargin;
        form.cy = kFrameMargin + 12 + kPageHeight + kFrameMargin + kButtonHeight + kFrameMargin;
        form.title = caption + " Properties";
        form.items.push_back(kelm::ui::TemplateItem("Static", "", kTabRowId, SS_LEFT | SS_NOPREFIX, kFrameMargin,
                                                    kFrameMargin, kPageWidth, 10));
        // With the constants above the form is 212 by 164, so the buttons sit at 164 - 6 - 14 =
        // 144, OK at x = 212 - 2 * 56 = 100 and Cancel at 156.
        const SHORT buttons = static_cast<SHORT>(form.cy - kFrameMargin - kButtonHeight);
        form.items.push_back(kelm::ui::TemplateItem("Button", "OK", IDOK, WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON,
                                                    static_cast<SHORT>(form.cx - 2 * (kButtonWidth + kFrameMargin)),
                                                    buttons, kButtonWidth, kButtonHeight));
        form.items.push_back(kelm::ui::TemplateItem("Button", "Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON,
                                                    static_cast<SHORT>(form.cx - kButtonWidth - kFrameMargin), buttons,
                                                    kButtonWidth, kButtonHeight));
        const std::vector<BYTE> bytes = kelm::res::WriteDialog(form);
        // The call is modal, so `frame` on this stack outlives the dialog that points to it.
        result = DialogBoxIndirectParamA(nullptr, bytes.data(), bytes.size(), owner, &FrameProc,
                                         reinterpret_cast<LPARAM>(&frame));
    }
    // Also runs when a later page could not be created, so those made before it are released.
    for (IPropertyPage* page : frame.pages) {
        page->Deactivate();
        page->SetObjects(0, nullptr);
        page->Release();
    }
    return made ? result : -1;
}
