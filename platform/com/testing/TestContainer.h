// A test container for controls: makes a control by CLSID or ProgID through the registry,
// gives it a client site whose window is a top-level window of the test, activates it in
// place, gets and puts its properties and calls its methods by DISPID or by name, and
// advises a sink on its events that records each call. UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/OleAuto.h"
#include "platform/com/ole/OleControl.h"

namespace kelm::comtesting {

/// One event call as the container's sink heard it.
struct HeardEvent {
    DISPID id;
    std::vector<std::string> texts;  // the BSTR arguments in order, CP932
    bool operator==(const HeardEvent&) const = default;
};

/// A VT_I4 variant.
VARIANT NumberVariant(LONG number);
/// A VT_BSTR variant of the CP932 text (the caller clears it).
VARIANT TextVariant(std::string_view cp932);

class TestContainer {
public:
    /// Makes the site's window (class "KelmTestSite", caption "Test container").
    TestContainer();
    /// Lets go of the control (closed first), the sink and the site.
    ~TestContainer();
    TestContainer(const TestContainer&) = delete;
    TestContainer& operator=(const TestContainer&) = delete;

    HRESULT Create(REFCLSID clsid);
    /// Through CLSIDFromProgID.
    HRESULT Create(const char* progId);
    /// SetClientSite with this container's site.
    HRESULT SetSite();
    /// SetClientSite, then DoVerb(OLEIVERB_INPLACEACTIVATE) at 10,10 200 x 20 of the site's window.
    HRESULT Activate();
    HRESULT DoVerb(LONG verb);

    HRESULT IdOf(const char* name, DISPID* id);
    HRESULT Get(DISPID id, VARIANT* value);
    HRESULT Put(DISPID id, const VARIANT& value);
    HRESULT Call(DISPID id);

    /// Advises the recording sink on the control's connection point for `events`.
    HRESULT Advise(REFIID events);
    HRESULT Unadvise();
    /// The events heard since the last call, taken.
    std::vector<HeardEvent> TakeEvents();

    /// The control's `iid` interface, counted (the caller releases it), or null.
    template <class Interface>
    Interface* As(REFIID iid)
    {
        void* found = nullptr;
        if (!m_control || FAILED(m_control->QueryInterface(iid, &found))) return nullptr;
        return static_cast<Interface*>(found);
    }
    /// Releases the control (closed first); true when nothing else held it.
    bool Release();

    HWND SiteWindow() const { return m_siteWindow; }
    /// The site's activation calls, in order ("CanInPlaceActivate", "GetWindow",
    /// "OnInPlaceActivate", "ShowObject").
    const std::vector<std::string>& SiteCalls() const;

private:
    class Site;
    class Sink;
    IUnknown* m_control = nullptr;
    Site* m_site;
    Sink* m_sink;
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
    HWND m_siteWindow = nullptr;
};

}  // namespace kelm::comtesting
