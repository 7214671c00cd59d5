/*
 * Serves a windowed ActiveX control and its property page from one in-process COM module, together
 * with the class factories and self-registration a container relies on. A container gets the
 * control from a factory, gives it a site and activates it with DoVerb, which makes a subclassed
 * edit window and attaches the reader. Reports arrive at that window as WM_COPYDATA, go to the
 * reader, and come back as text fired at the container's event sink. Destroying the window
 * detaches the reader, so the window has to go before the event point does. A shared object count
 * decides when COM may unload the module.
 */
#include "imeaid/control/Readctl2.h"

#include <cstring>
#include <string>

#include "imeaid/control/ImeReader.h"
#include "imeaid/control/Readctl2Ids.h"
#include "platform/ByteCodec.h"
#include "platform/Module.h"
#include "platform/com/Registration.h"
#include "platform/com/TypeLib.h"
#include "platform/com/ole/OleControl.h"
#include "platform/res/Resource.h"
#include "platform/ui/WinUI.h"

namespace {

using kelm::com::Answer;
using kelm::com::DispatchMember;
using namespace kelm::imeaid;

// Counted raises and lowers this for the control and the page, the factories are given it too, and
// DllCanUnloadNow answers from it.
kelm::com::ModuleCount g_count;

// Version 1.0 here has to agree with the 1, 0 passed to LoadRegTypeLib, UnRegisterTypeLib and the
// control class entry. The dispatch members repeat kMembers, so a new member belongs in both
// tables.
const kelm::com::TypeLibDescription kLibrary = {
    kReadctl2Lib, 1, 0, 0, "READCTL2Lib", "readctl2.hlp",
    {
        {kReadctl2Ctrl, "Readctl2", kelm::com::TypeKind::CoClass, {}},
        {kDReadctl2, "_DReadctl2", kelm::com::TypeKind::Dispatch,
         {{kDispidHWndToSpeak, "hWndToSpeak"}, {kDispidAboutBox, "AboutBox"}}},
        {kDReadctl2Events, "_DReadctl2Events", kelm::com::TypeKind::Dispatch, {{kDispidTimeToSpeak, "TimeToSpeak"}}},
    }};

// GetIDsOfNames and Invoke both work from this table. The flag marks a method, and the type is
// what Invoke asks PutArgument for before it reads the value.
const std::vector<DispatchMember> kMembers = {
    {kDispidHWndToSpeak, "hWndToSpeak", false, VT_I4},
    {kDispidAboutBox, "AboutBox", true, VT_EMPTY},
};

// Finds the module from the address of its own code, so strings and dialogs come from this library
// and not from the host program's resources.
HMODULE ThisModule() { return kelm::platform::ModuleOfCodeAt(reinterpret_cast<const void*>(&ThisModule)); }

// An id with no string gives an empty text. The buffer holds 256 bytes with the terminator, so a
// longer string is cut at 255.
std::string ModuleString(UINT id)
{
    char text[256] = {};
    const int length = LoadStringA(ThisModule(), id, text, sizeof text);
    return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

/// A registered type's information from the registered library (LoadRegTypeLib by locale).
HRESULT RegisteredTypeInfo(REFGUID type, LCID lcid, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    ITypeLib* library = nullptr;
    // This works only after registration: with no type library entry the failure goes back to the
    // caller and the output stays null.
    const HRESULT hr = LoadRegTypeLib(kReadctl2Lib, 1, 0, lcid, &library);
    if (FAILED(hr)) return hr;
    const HRESULT found = library->GetTypeInfoOfGuid(type, info);
    // The type information found carries its own reference, so the library pointer can be let go
    // here whether or not the lookup succeeded.
    library->Release();
    return found;
}

// Esc and the close box reach a dialog as IDCANCEL, so both end it just as the OK button does. A
// message answered with FALSE gets the dialog manager's default handling.
INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK PageProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// Base class that ties the module's object count to an object's lifetime, so the code cannot be
// unloaded while a control or page still exists.
class Counted {
protected:
    Counted() { ++g_count.objects; }
    ~Counted() { --g_count.objects; }
};

/// The reading control: its identity, the property hWndToSpeak, the about box, the event
/// point of TimeToSpeak, its window made on in-place activation (class "EDIT").
class Readctl2Ctrl final
    : public kelm::com::RefCounted<Readctl2Ctrl, IDispatch, IOleObject, IConnectionPointContainer,
                                   ISpecifyPropertyPages, IProvideClassInfo, IPersistPropertyState>,
      private Counted {
public:
    // The event point is made first, and its reference is held until the destructor. The reader's
    // callback uses it, so the reader may speak only while m_events is alive.
    Readctl2Ctrl()
        : m_events(new kelm::com::EventPoint(kDReadctl2Events, this)),
          m_reader([this](std::string_view text) { m_events->FireText(kDispidTimeToSpeak, text); })
    {
    }

    // IUnknown is answered with the IDispatch base, so repeated queries give the same pointer,
    // which COM uses to tell whether two interfaces belong to one object. The control's own
    // dispatch interface is that pointer as well.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        IUnknown* match = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kDReadctl2) match = static_cast<IDispatch*>(this);
        else if (iid == IID_IOleObject) match = static_cast<IOleObject*>(this);
        else if (iid == IID_IConnectionPointContainer) match = static_cast<IConnectionPointContainer*>(this);
        else if (iid == IID_ISpecifyPropertyPages) match = static_cast<ISpecifyPropertyPages*>(this);
        else if (iid == IID_IProvideClassInfo) match = static_cast<IProvideClassInfo*>(this);
        else if (iid == IID_IPersistPropertyState) match = static_cast<IPersistPropertyState*>(this);
        return Answer(match, object);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override
    {
        // Cleared before the index check, so a bad index also leaves the caller with null.
        if (info) *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return RegisteredTypeInfo(kDReadctl2, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return kelm::com::IdsOfNames(kMembers, names, count, ids);
    }
    // A method call is settled first, then a property put, then a get. AboutBox accepts a null
    // result, while a get without a place for its value fails with E_POINTER.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        const DispatchMember* found = kelm::com::FindMember(kMembers, member);
        if (!found) return DISP_E_MEMBERNOTFOUND;
        if (found->isMethod) {
            if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
            if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
            // The dialog is modal, so the caller's Invoke returns only after the user closes it.
            AboutBox();
            if (result) VariantInit(result);
            return S_OK;
        }
        if (flags & DISPATCH_PROPERTYPUT) {
            const VARIANT* value = nullptr;
            const HRESULT hr = kelm::com::PutArgument(params, found->type, &value);
            if (FAILED(hr)) return hr;
            SetHWndToSpeak(value->lVal);
            return S_OK;
        }
        // Some automation clients ask for a property with the method flag, or with both flags, so
        // either one counts as a get.
        if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
        if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (!result) return E_POINTER;
        // Initialised, not cleared: whatever the caller's variant held before is treated as
        // garbage and is not freed.
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = m_hWndToSpeak;
        return S_OK;
    }

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override
    {
        if (!site) return E_INVALIDARG;
        // The new site gets its reference before the old one loses its own, so setting the same
        // site twice cannot destroy it in between. A null site is refused; Close is what lets the
        // site go.
        site->AddRef();
        if (m_site) m_site->Release();
        m_site = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override
    {
        if (!site) return E_POINTER;
        *site = m_site;
        if (m_site) m_site->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, IOleClientSite* activeSite, HWND parent, LPCRECT place) override
    {
        switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_UIACTIVATE:
        // A verb without an active site falls back on the client site set earlier; with neither,
        // ActivateInPlace returns E_INVALIDARG.
        case OLEIVERB_INPLACEACTIVATE: return ActivateInPlace(activeSite ? activeSite : m_site, place);
        case OLEIVERB_PROPERTIES: {
            IUnknown* self = static_cast<IDispatch*>(this);
            // The frame shows one page for one object, this control. It is owned by the given
            // parent, or by the control's window when there is none.
            const INT_PTR shown = OleCreatePropertyFrame(parent ? parent : m_window, ModuleString(IDS_READCTL2), 1,
                                                         &self, 1, &kReadctl2PropPage);
            return shown < 0 ? E_FAIL : S_OK;
        }
        // This is a success code, so a caller testing with FAILED does not see an unknown verb as
        // an error.
        default: return OLEOBJ_S_INVALIDVERB;
        }
    }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override
    {
        if (!clsid) return E_POINTER;
        *clsid = kReadctl2Ctrl;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* name) override
    {
        // The caller owns the string and frees it with CoTaskMemFree.
        if (!name) return E_POINTER;
        *name = kelm::com::CoTaskStringFromCp932(ModuleString(IDS_READCTL2));
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override
    {
        if (!status) return E_POINTER;
        *status = kReadctl2MiscStatus;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        // DestroyWindow sends WM_DESTROY before it returns, so the reader is detached by the next
        // line. The window may already have gone with its parent, because nothing clears m_window
        // then; hence the IsWindow test. A second Close finds both members null and does nothing.
        if (m_window && IsWindow(m_window)) DestroyWindow(m_window);
        m_window = nullptr;
        if (m_site) m_site->Release();
        m_site = nullptr;
        return S_OK;
    }

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        if (!point) return E_POINTER;
        *point = nullptr;
        if (iid != kDReadctl2Events) return CONNECT_E_NOCONNECTION;
        m_events->AddRef();
        *point = m_events;
        return S_OK;
    }

    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override
    {
        if (!pages) return E_POINTER;
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        if (!pages->pElems) {
            pages->cElems = 0;
            return E_OUTOFMEMORY;
        }
        pages->cElems = 1;
        pages->pElems[0] = kReadctl2PropPage;
        return S_OK;
    }

    // IProvideClassInfo
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override
    {
        return RegisteredTypeInfo(kReadctl2Ctrl, 0, info);
    }

    // IPersistPropertyState
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override { return GetUserClassID(clsid); }
    HRESULT STDMETHODCALLTYPE SaveState(BYTE* buffer, DWORD* size) override
    {
        // Called with a null buffer, this reports the 8 bytes needed. Called with too little room,
        // it still reports 8 but writes nothing to the buffer.
        if (!size) return E_POINTER;
        constexpr DWORD kBytes = 8;
        const DWORD room = *size;
        *size = kBytes;
        if (!buffer) return S_OK;
        if (room < kBytes) return E_OUTOFMEMORY;
        // The version word 0x10000 is stored as 00 00 01 00. A handle of 0x1234 would follow as 34
        // 12 00 00.
        kelm::platform::StoreLe32(buffer, kReadctl2StateVersion);
        kelm::platform::StoreLe32(buffer + 4, static_cast<uint32_t>(m_hWndToSpeak));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LoadState(const BYTE* state, DWORD size) override
    {
        // The version word alone takes 4 bytes, so anything shorter cannot be judged. Four bytes
        // saying 0xFFFF are accepted and leave the property as it is; four bytes saying 0x10000
        // are refused, since the current version must carry the handle.
        if (!state || size < 4) return E_INVALIDARG;
        const DWORD version = kelm::platform::LoadLe32(state);
        if (version > kReadctl2StateVersion) return E_INVALIDARG;  // a newer control's state
        // An older state holds what it holds: a property it lacks keeps its value.
        if (size >= 8) m_hWndToSpeak = static_cast<LONG>(kelm::platform::LoadLe32(state + 4));
        else if (version == kReadctl2StateVersion) return E_INVALIDARG;
        return S_OK;
    }

private:
    // RefCounted destroys the object at the last Release, and the private destructor keeps anyone
    // else from doing so.
    friend class kelm::com::RefCounted<Readctl2Ctrl, IDispatch, IOleObject, IConnectionPointContainer,
                                       ISpecifyPropertyPages, IProvideClassInfo, IPersistPropertyState>;
    // The order matters. Close destroys the window and so detaches the reader while the event
    // point still exists; only then are the sinks disconnected and the event point released. The
    // reader itself is destroyed after this body, when it has nothing left to speak through.
    ~Readctl2Ctrl()
    {
        Close();
        m_events->Disconnect();
        m_events->Release();
    }

    // Asks the site for permission and a parent, makes the window, and tells the site. An existing
    // window counts as success, so repeated show verbs do not make a second one.
    HRESULT ActivateInPlace(IOleClientSite* site, LPCRECT place)
    {
        if (!site) return E_INVALIDARG;
        if (m_window && IsWindow(m_window)) return S_OK;
        IOleInPlaceSite* inPlace = nullptr;
        if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace))) || !inPlace)
            return E_NOINTERFACE;
        HWND parent = nullptr;
        HRESULT hr = inPlace->CanInPlaceActivate();
        if (hr == S_OK) hr = inPlace->GetWindow(&parent);
        if (hr == S_OK) {
            // Without a rectangle the window is 100 by 20 at the parent's corner. A place of {10,
            // 5, 110, 25} gives the same size at 10, 5.
            const RECT at = place ? *place : RECT{0, 0, 100, 20};
            m_window = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, at.left, at.top, at.right - at.left,
                                       at.bottom - at.top, parent, nullptr, ThisModule(), nullptr);
            // The window is subclassed and the reader attached before the site hears of the
            // activation.
            if (m_window) OnCreate();
            hr = m_window ? inPlace->OnInPlaceActivate() : E_FAIL;
            if (m_window) site->ShowObject();
        } else if (hr == S_FALSE) {
            // S_FALSE is how a site declines activation. Passed on unchanged it would look like
            // success to the caller.
            hr = E_FAIL;
        }
        inPlace->Release();
        return hr;
    }

    /// The control's window is the edit window made on activation, subclassed: it hears
    /// the hook library's reports and loads the libraries while it lives.
    void OnCreate()
    {
        // The property is set before the procedure is replaced, because ControlProc finds its
        // object through it and would otherwise skip the edit procedure.
        SetPropA(m_window, kControlProperty, reinterpret_cast<HANDLE>(this));
        m_editProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlProc)));
        m_reader.Attach(m_window);
        // The control starts by watching its own window, so hWndToSpeak reads back as that handle
        // until the container puts another.
        SetHWndToSpeak(static_cast<LONG>(reinterpret_cast<intptr_t>(m_window)));
    }

    static LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<Readctl2Ctrl*>(GetPropA(window, kControlProperty));
        if (!self) return DefWindowProcA(window, message, wParam, lParam);
        // Taken into a local because the WM_DESTROY branch removes the link to the object, and the
        // call at the end still needs the edit's procedure.
        const WNDPROC edit = self->m_editProc;
        if (message == WM_COPYDATA && lParam)
            self->m_reader.Hear(reinterpret_cast<HWND>(wParam), reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        if (message == WM_DESTROY) {
            // The reader lets go while the window still exists. After that the edit's own
            // procedure is back in place, so the later WM_NCDESTROY goes straight to it.
            self->m_reader.Detach();
            RemovePropA(window, kControlProperty);
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit));
        }
        return CallWindowProcA(edit, window, message, wParam, lParam);
    }

    // The property is a 32-bit LONG, and the handle is rebuilt by sign extension. Both the
    // container's put and the activation come through here, so the stored value and the watched
    // window change together.
    void SetHWndToSpeak(LONG value)
    {
        m_hWndToSpeak = value;
        m_reader.Watch(reinterpret_cast<HWND>(static_cast<intptr_t>(value)));
    }

    void AboutBox()
    {
        DialogBoxParamA(ThisModule(), MAKEINTRESOURCEA(IDD_ABOUTBOX_READCTL2), m_window, &AboutProc, 0);
    }

    static constexpr const char* kControlProperty = "Readctl2Control";

    kelm::com::EventPoint* m_events;
    ImeReader m_reader;
    WNDPROC m_editProc = nullptr;
    IOleClientSite* m_site = nullptr;
    HWND m_window = nullptr;
    LONG m_hWndToSpeak = 0;
};

/// The property page "General": dialog 200, no property bound.
class Readctl2PropPage final : public kelm::com::RefCounted<Readctl2PropPage, IPropertyPage>, private Counted {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::AnswerOneOf(iid, IID_IPropertyPage, this, IID_IPropertyPage, this, object);
    }
    // The title is allocated for the caller, who frees it with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override
    {
        if (!info) return E_POINTER;
        info->pszTitle = kelm::com::CoTaskStringFromCp932(ModuleString(IDS_READCTL2_PPG_CAPTION));
        info->size = SIZE{250, 62};
        return info->pszTitle ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override
    {
        // The new set replaces the old one. A count of 0 with a null array just empties it, which
        // is how the destructor uses it, and null entries are skipped.
        for (IUnknown* object : m_objects) object->Release();
        m_objects.clear();
        for (ULONG i = 0; objects && i < count; ++i)
            if (objects[i]) {
                objects[i]->AddRef();
                m_objects.push_back(objects[i]);
            }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT place, BOOL) override
    {
        if (m_window) return S_OK;
        m_window = kelm::ui::CreatePageDialog(ThisModule(), MAKEINTRESOURCEA(IDD_PROPPAGE_READCTL2), parent, &PageProc, 0);
        if (!m_window) return E_FAIL;
        // Only the position is taken from the rectangle; the size stays as the dialog template
        // gave it.
        if (place) SetWindowPos(m_window, nullptr, place->left, place->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(m_window, SW_SHOW);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override
    {
        if (m_window && IsWindow(m_window)) DestroyWindow(m_window);
        m_window = nullptr;
        return S_OK;
    }
    // The page binds no property, so there is nothing to write back to the objects.
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }

private:
    friend class kelm::com::RefCounted<Readctl2PropPage, IPropertyPage>;
    ~Readctl2PropPage()
    {
        Deactivate();
        SetObjects(0, nullptr);
    }
    std::vector<IUnknown*> m_objects;
    HWND m_window = nullptr;
};

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    if (clsid == kReadctl2Ctrl) factory = new kelm::com::ClassFactoryOf<Readctl2Ctrl>(g_count);
    else if (clsid == kReadctl2PropPage) factory = new kelm::com::ClassFactoryOf<Readctl2PropPage>(g_count);
    else return CLASS_E_CLASSNOTAVAILABLE;
    // If the requested interface is unknown, the Release that follows destroys the factory;
    // otherwise the caller's reference keeps it.
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

HRESULT DllCanUnloadNow() { return g_count.CanUnloadNow(); }

HRESULT DllRegisterServer()
{
    // Without a path nothing could be registered usefully, so this fails before the first write
    // and needs no undo.
    const std::string path = kelm::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.empty()) return SELFREG_E_CLASS;
    // One record collects the writes of all three steps, so undoing after a failed class entry
    // takes back the type library too.
    kelm::com::RegistryWrite write;
    if (!kelm::com::WriteTypeLib(write, kLibrary, path)) {
        write.Undo();
        return SELFREG_E_TYPELIB;
    }
    const kelm::com::ControlClass control{kReadctl2Ctrl, kReadctl2ProgId, ModuleString(IDS_READCTL2), path,
                                          IDB_READCTL2, kReadctl2MiscStatus, kReadctl2Lib, 1, 0};
    if (!kelm::com::WriteControlClass(write, control) ||
        !kelm::com::WritePropertyPageClass(write, kReadctl2PropPage, ModuleString(IDS_READCTL2_PPG), path)) {
        write.Undo();  // a half registration never stays
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

// Goes in the order of registration and stops at the first failure, so later entries are left in
// place when an earlier one cannot be removed.
HRESULT DllUnregisterServer()
{
    if (FAILED(UnRegisterTypeLib(kReadctl2Lib, 1, 0, 0))) return SELFREG_E_TYPELIB;
    if (!kelm::com::RemoveControlClass(kReadctl2Ctrl, kReadctl2ProgId) ||
        FAILED(kelm::com::UnregisterInprocServer(kReadctl2PropPage)))
        return SELFREG_E_CLASS;
    return S_OK;
}

// Points at static data of this module: callers must not free it or use it after the module is
// unloaded.
const kelm::com::TypeLibDescription* KelmTypeLibDescription() { return &kLibrary; }

}  // extern "C"
