// A small control framework: what a container and an in-process control say to each other
// (a control's dispatch interface over a table of members, one event interface through
// connection points, the OLE object's site, verbs and in-place activation, its property
// pages and class information, persistence of its properties), and what a control module
// needs around its objects (class factories, the count of live objects and locks).
//
// Design notes:
// (1) Interfaces carry Win32's ids; their method sets hold what this system's controls use,
//     in an order of this layer's own (IPersistPropertyState is wholly ours: properties
//     saved as bytes with a leading state version).
// (2) In-place activation (DoVerb OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE
//     or OLEIVERB_PRIMARY) asks the client site for IOleInPlaceSite and its window, and the
//     control makes its window as a child of that window, on the caller's thread.
// (3) OLEIVERB_PROPERTIES runs OleCreatePropertyFrame: a modal dialog captioned
//     "<type name> Properties" holding each page's window (IPropertyPage::Activate) under
//     a tab row naming the pages, with OK (IPropertyPage::Apply, then the end) and Cancel.
// (4) Events: a sink advised on the control's connection point is called through its
//     IDispatch::Invoke with DISPATCH_METHOD; a text argument is a wide BSTR the control
//     frees after the call.
// UI thread only (the controls are apartment-threaded).
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/OleAuto.h"
#include "platform/com/TypeLib.h"
#include "platform/ui/WinUser.h"

#define OLE_E_NOT_INPLACEACTIVE static_cast<HRESULT>(0x80040010u)
#define OLEOBJ_S_INVALIDVERB static_cast<HRESULT>(0x00040180u)
#define CONNECT_E_NOCONNECTION static_cast<HRESULT>(0x80040200u)
#define CONNECT_E_CANNOTCONNECT static_cast<HRESULT>(0x80040202u)

#define OLEIVERB_PRIMARY 0
#define OLEIVERB_SHOW (-1)
#define OLEIVERB_OPEN (-2)
#define OLEIVERB_HIDE (-3)
#define OLEIVERB_UIACTIVATE (-4)
#define OLEIVERB_INPLACEACTIVATE (-5)
#define OLEIVERB_PROPERTIES (-7)

#define DVASPECT_CONTENT 1u
#define USERCLASSTYPE_FULL 1u
#define USERCLASSTYPE_SHORT 2u
#define USERCLASSTYPE_APPNAME 3u

#define OLEMISC_RECOMPOSEONRESIZE 0x1u
#define OLEMISC_CANTLINKINSIDE 0x10u
#define OLEMISC_INSIDEOUT 0x80u
#define OLEMISC_ACTIVATEWHENVISIBLE 0x100u
#define OLEMISC_SETCLIENTSITEFIRST 0x20000u

/// A counted array of GUIDs; the callee allocates pElems with CoTaskMemAlloc.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

/// What a property page tells its frame; pszTitle is CoTaskMemAlloc'd (the caller frees it).
struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
};

class IOleClientSite : public IUnknown {
public:
    /// The container shows the object (after in-place activation).
    virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;

protected:
    ~IOleClientSite() = default;
};

class IOleInPlaceSite : public IUnknown {
public:
    /// The container's window the object's window goes in.
    virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) = 0;
    /// S_OK when the object may activate in place now.
    virtual HRESULT STDMETHODCALLTYPE CanInPlaceActivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnInPlaceActivate() = 0;

protected:
    ~IOleInPlaceSite() = default;
};

class IOleObject : public IUnknown {
public:
    /// E_INVALIDARG for a null site (Close lets go of the site).
    virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) = 0;
    /// Design notes 2 and 3; OLEOBJ_S_INVALIDVERB for another verb.
    virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, IOleClientSite* activeSite, HWND parent, LPCRECT place) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) = 0;
    /// The type name (CoTaskMemAlloc'd wide text, the caller frees it).
    virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) = 0;
    /// Destroys the object's window and lets go of the site.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;

protected:
    ~IOleObject() = default;
};

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    /// CONNECT_E_CANNOTCONNECT when the sink lacks IDispatch; a cookie (never 0) else.
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
    /// CONNECT_E_NOCONNECTION for an unknown cookie.
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    /// CONNECT_E_NOCONNECTION for an interface the object fires no events of.
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

class ISpecifyPropertyPages : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

class IProvideClassInfo : public IUnknown {
public:
    /// The coclass's type information from the registered type library.
    virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) = 0;

protected:
    ~IProvideClassInfo() = default;
};

class IPropertyPage : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) = 0;
    /// The objects the page edits (counted while the page holds them); 0 lets them go.
    virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) = 0;
    /// Makes the page's window, a child of `parent` at `place`.
    virtual HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT place, BOOL modal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE Apply() = 0;

protected:
    ~IPropertyPage() = default;
};

/// The properties of a control as bytes: a 32-bit state version, then what the control
/// keeps, all little-endian.
class IPersistPropertyState : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
    /// The state into `buffer`; *size in: its room, out: the bytes (E_OUTOFMEMORY and the
    /// bytes needed when it is too small; a null buffer asks for the size).
    virtual HRESULT STDMETHODCALLTYPE SaveState(BYTE* buffer, DWORD* size) = 0;
    /// E_INVALIDARG for a state the control cannot read (too short, a newer version); the
    /// properties then keep what they were.
    virtual HRESULT STDMETHODCALLTYPE LoadState(const BYTE* state, DWORD size) = 0;

protected:
    ~IPersistPropertyState() = default;
};

inline constexpr IID IID_IOleClientSite = {0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleInPlaceSite = {0x00000119, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_ISpecifyPropertyPages = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPage = {0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPersistPropertyState = {0x6B3F0C21, 0x58A4, 0x4E0B, {0x9D, 0x17, 0x42, 0xC8, 0x0E, 0x5A, 0x91, 0x3D}};

/// Design note 3: the frame's caption is "<caption> Properties" (CP932); each page is made
/// by CoCreateInstance, given the objects, and shown in turn. IDOK or IDCANCEL; -1 when a
/// page cannot be made.
INT_PTR OleCreatePropertyFrame(HWND owner, const std::string& caption, ULONG objectCount, IUnknown** objects,
                               ULONG pageCount, const CLSID* pages);

namespace kelm::com {

/// One member of a dispatch interface.
struct DispatchMember {
    DISPID id;
    const char* name;
    bool isMethod;  // else a property
    VARTYPE type;   // a property's type
};

/// GetIDsOfNames over a table: names[0] by name (ASCII case ignored); the others, which
/// would name arguments, give DISP_E_UNKNOWNNAME.
HRESULT IdsOfNames(const std::vector<DispatchMember>& members, LPOLESTR* names, UINT count, DISPID* ids);
/// The member of an id, or null.
const DispatchMember* FindMember(const std::vector<DispatchMember>& members, DISPID id);

/// The put argument of a property put: DISP_E_BADPARAMCOUNT without exactly one argument,
/// DISP_E_TYPEMISMATCH when it is not of `type`.
HRESULT PutArgument(const DISPPARAMS* params, VARTYPE type, const VARIANT** value);

/// A wide copy of CP932 text in CoTaskMemAlloc'd memory (for GetUserType and page titles).
LPOLESTR CoTaskStringFromCp932(std::string_view cp932);

/// The live objects and server locks of a control module: DllCanUnloadNow answers S_OK
/// only when both are 0.
struct ModuleCount {
    std::atomic<long> objects{0};
    std::atomic<long> locks{0};
    HRESULT CanUnloadNow() const { return objects == 0 && locks == 0 ? S_OK : S_FALSE; }
};

/// A class factory making `Object`s (each counted in `count` by the object itself). A
/// factory counts itself among the live objects, so the module stays while one is held.
template <class Object>
class ClassFactoryOf final : public RefCounted<ClassFactoryOf<Object>, IClassFactory> {
public:
    explicit ClassFactoryOf(ModuleCount& count) : m_count(count) { ++m_count.objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return AnswerOneOf(iid, IID_IClassFactory, this, IID_IClassFactory, this, object);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return MakeInstance<Object>(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        lock ? ++m_count.locks : --m_count.locks;
        return S_OK;
    }

private:
    friend class RefCounted<ClassFactoryOf<Object>, IClassFactory>;
    ~ClassFactoryOf() { --m_count.objects; }
    ModuleCount& m_count;
};

/// The connection point of one event dispatch interface: its sinks by cookie, called in
/// the order they were advised.
class EventPoint final : public RefCounted<EventPoint, IConnectionPoint> {
public:
    EventPoint(REFIID events, IConnectionPointContainer* container) : m_events(events), m_container(container) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;

    /// Calls every sink's event `id` with one text argument (CP932, passed as a BSTR).
    void FireText(DISPID id, std::string_view cp932);
    /// Lets go of every sink and of the container (the control is going).
    void Disconnect();

private:
    friend class RefCounted<EventPoint, IConnectionPoint>;
    ~EventPoint() { Disconnect(); }

    IID m_events;
    IConnectionPointContainer* m_container;  // not counted: the container owns this point
    std::map<DWORD, IDispatch*> m_sinks;
    DWORD m_nextCookie = 1;
};

}  // namespace kelm::com
