/*
 * Plays the container's half of the OLE conversation for one control at a time and records what
 * the control says back. Create makes the control and keeps a reference; the calls that use it ask
 * for the interface they need through As and release it before they return. The site logs
 * activation calls and the sink logs events, for tests to read afterwards. Create has to come
 * before the calls that need a control, and Advise before the events to be heard.
 */
#include "platform/com/testing/TestContainer.h"

#include <string>
#include <utility>

#include "platform/com/Registration.h"
#include "platform/ui/WinUI.h"

namespace kelm::comtesting {

// Successful calls are logged in the order the control makes them; a GetWindow with a null pointer
// fails and is not logged. Nothing here empties the log, so a second activation adds to the first
// one's calls.
class TestContainer::Site final : public kelm::com::RefCounted<Site, IOleClientSite, IOleInPlaceSite> {
public:
    explicit Site(HWND window) : m_window(window) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::AnswerOneOf(iid, IID_IOleClientSite, static_cast<IOleClientSite*>(this), IID_IOleInPlaceSite,
                                      static_cast<IOleInPlaceSite*>(this), object);
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return Note("ShowObject"); }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        if (!window) return E_POINTER;
        *window = m_window;
        return Note("GetWindow");
    }
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return Note("CanInPlaceActivate"); }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return Note("OnInPlaceActivate"); }

    std::vector<std::string> calls;

private:
    friend class kelm::com::RefCounted<Site, IOleClientSite, IOleInPlaceSite>;
    ~Site() = default;
    HRESULT Note(const char* call)
    {
        calls.emplace_back(call);
        return S_OK;
    }
    HWND m_window;
};

class TestContainer::Sink final : public kelm::com::RefCounted<Sink, IDispatch> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::AnswerOneOf(iid, IID_IDispatch, this, IID_IDispatch, this, object);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        // Automation passes arguments in reverse, so the loop runs from the highest index down:
        // with cArgs 2 it reads rgvarg[1], then rgvarg[0], and stops. Arguments that are not
        // VT_BSTR are skipped, so a place in texts need not be the argument's place. Null params
        // count as no arguments.
        HeardEvent heard{id, {}};
        // Arguments come last first.
        for (UINT i = params ? params->cArgs : 0; i-- > 0;)
            if (params->rgvarg[i].vt == VT_BSTR) heard.texts.push_back(kelm::com::Cp932FromBstr(params->rgvarg[i].bstrVal));
        events.push_back(std::move(heard));
        return S_OK;
    }

    std::vector<HeardEvent> events;

private:
    friend class kelm::com::RefCounted<Sink, IDispatch>;
    ~Sink() = default;
};

namespace {

LRESULT CALLBACK SiteProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

VARIANT NumberVariant(LONG number)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = number;
    return value;
}

VARIANT TextVariant(std::string_view cp932)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = kelm::com::AllocBstrFromCp932(cp932);
    return value;
}

TestContainer::TestContainer()
{
    // Registering the same window class name again would fail, so the static lets the first
    // container do it once for the process.
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &SiteProc;
        windowClass.lpszClassName = "KelmTestSite";
        return RegisterClassA(&windowClass) != 0;
    }();
    (void)registered;
    m_siteWindow = CreateWindowExA(0, "KelmTestSite", "Test container", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                                   300, nullptr, nullptr, nullptr, nullptr);
    m_site = new Site(m_siteWindow);
    m_sink = new Sink;
}

// The control goes first, since closing it may still involve the site and its window. IsWindow
// covers a test that has already destroyed the window.
TestContainer::~TestContainer()
{
    Release();
    m_sink->Release();
    m_site->Release();
    if (m_siteWindow && IsWindow(m_siteWindow)) DestroyWindow(m_siteWindow);
}

// The sink is unadvised while the control is still held, then Close makes the control let go of
// the site, as a site's reference back could otherwise keep objects alive. A control without
// IOleObject, such as ToyControl, is just released. With no control the answer is true.
bool TestContainer::Release()
{
    Unadvise();
    if (!m_control) return true;
    if (IOleObject* object = As<IOleObject>(IID_IOleObject)) {
        object->Close();
        object->Release();
    }
    const ULONG left = m_control->Release();
    m_control = nullptr;
    return left == 0;
}

HRESULT TestContainer::Create(REFCLSID clsid)
{
    Release();
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&m_control));
}

// A ProgID that does not resolve returns early and leaves the current control in place, whereas
// Create by CLSID releases it first.
HRESULT TestContainer::Create(const char* progId)
{
    CLSID clsid{};
    const HRESULT hr = kelm::com::CLSIDFromProgID(progId, &clsid);
    return FAILED(hr) ? hr : Create(clsid);
}

HRESULT TestContainer::SetSite()
{
    IOleObject* object = As<IOleObject>(IID_IOleObject);
    if (!object) return E_NOINTERFACE;
    const HRESULT hr = object->SetClientSite(m_site);
    object->Release();
    return hr;
}

HRESULT TestContainer::Activate()
{
    const HRESULT hr = SetSite();
    return FAILED(hr) ? hr : DoVerb(OLEIVERB_INPLACEACTIVATE);
}

HRESULT TestContainer::DoVerb(LONG verb)
{
    IOleObject* object = As<IOleObject>(IID_IOleObject);
    if (!object) return E_NOINTERFACE;
    // Left, top, right and bottom edges: 210 - 10 by 30 - 10 gives 200 x 20. The same rectangle
    // goes with whatever verb is asked for.
    const RECT place{10, 10, 210, 30};
    const HRESULT hr = object->DoVerb(verb, m_site, m_siteWindow, &place);
    object->Release();
    return hr;
}

HRESULT TestContainer::IdOf(const char* name, DISPID* id)
{
    IDispatch* dispatch = As<IDispatch>(IID_IDispatch);
    if (!dispatch) return E_NOINTERFACE;
    // Widens char by char, which suits ASCII names only. The copy is needed because LPOLESTR is a
    // pointer to mutable text.
    std::u16string wide(name, name + std::char_traits<char>::length(name));
    LPOLESTR names[] = {wide.data()};
    const HRESULT hr = dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, id);
    dispatch->Release();
    return hr;
}

HRESULT TestContainer::Get(DISPID id, VARIANT* value)
{
    IDispatch* dispatch = As<IDispatch>(IID_IDispatch);
    if (!dispatch) return E_NOINTERFACE;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const HRESULT hr = dispatch->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
    dispatch->Release();
    return hr;
}

HRESULT TestContainer::Put(DISPID id, const VARIANT& value)
{
    IDispatch* dispatch = As<IDispatch>(IID_IDispatch);
    if (!dispatch) return E_NOINTERFACE;
    // A shallow copy, as DISPPARAMS takes a mutable variant: a BSTR in it still belongs to the
    // caller, so it is not cleared here.
    VARIANT argument = value;
    // Automation marks a put's new value by naming it DISPID_PROPERTYPUT, hence one argument and
    // one name.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    const HRESULT hr = dispatch->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    dispatch->Release();
    return hr;
}

HRESULT TestContainer::Call(DISPID id)
{
    IDispatch* dispatch = As<IDispatch>(IID_IDispatch);
    if (!dispatch) return E_NOINTERFACE;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = dispatch->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    VariantClear(&result);
    dispatch->Release();
    return hr;
}

HRESULT TestContainer::Advise(REFIID events)
{
    Unadvise();
    IConnectionPointContainer* points = As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    if (!points) return E_NOINTERFACE;
    HRESULT hr = points->FindConnectionPoint(events, &m_point);
    points->Release();
    if (FAILED(hr)) return hr;
    hr = m_point->Advise(static_cast<IDispatch*>(m_sink), &m_cookie);
    // m_point is non-null only while a sink is advised; keeping it after a failure would make
    // Unadvise pass on a cookie that was never given.
    if (FAILED(hr)) {
        m_point->Release();
        m_point = nullptr;
    }
    return hr;
}

// S_FALSE when nothing is advised, so Release and Advise can call it without checking. The
// connection is forgotten even if the point refuses the cookie.
HRESULT TestContainer::Unadvise()
{
    if (!m_point) return S_FALSE;
    const HRESULT hr = m_point->Unadvise(m_cookie);
    m_point->Release();
    m_point = nullptr;
    m_cookie = 0;
    return hr;
}

std::vector<HeardEvent> TestContainer::TakeEvents() { return std::exchange(m_sink->events, {}); }

const std::vector<std::string>& TestContainer::SiteCalls() const { return m_site->calls; }

}  // namespace kelm::comtesting
