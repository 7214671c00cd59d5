// The reading control's module: registered by kelm-regsvr into "machine.reg" and taken back,
// a registration made to fail half way leaving nothing, and the control hosted by the test
// container (identity, dispatch, pages, persistence, activation, its dialogs).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imeaid/control/Readctl2.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/com/Registration.h"
#include "platform/com/TypeLib.h"
#include "platform/com/ole/OleControl.h"
#include "platform/com/testing/TestContainer.h"
#include "platform/com/testing/RegSvrFolder.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"

namespace {

using namespace kelm::imeaid;
using kelm::com::GuidToString;
using kelm::comtesting::NumberVariant;
using kelm::comtesting::TestContainer;
using kelm::comtesting::TextVariant;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::uitesting::UiSession;
using Sections = std::map<std::string, std::string>;

// Two made-up ids that stand for foreign software. RegisterOthers puts both in the registry, and
// kOtherClass later serves as a class the module's DllGetClassObject has to turn down.
constexpr CLSID kOtherClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kOtherLib = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};

/// The sections of a registry file by key name, each with its value lines.
Sections SectionsOf(const std::string& text)
{
    // Text before the first header is skipped, and so is a last line without a newline. The blank
    // line after a header is what records a key that has no values: "[A]\n\n" gives {"A", ""}, and
    // "[A]\n@=\"x\"\n" gives {"A", "@=\"x\"\n"}.
    Sections sections;
    std::string current;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // Takes off both brackets, so "[A\B]" of five characters becomes the three of "A\B". The
        // line has to end in the bracket itself.
        if (!line.empty() && line.front() == '[') current = line.substr(1, line.size() - 2);
        else if (!line.empty() && !current.empty()) sections[current] += line + "\n";
        else if (!current.empty()) sections.emplace(current, "");
    }
    return sections;
}

/// The sections of `after` that `before` lacks.
Sections Added(const std::string& before, const std::string& after)
{
    // Keys are compared by name alone: one present in both texts is left out even when its values
    // differ.
    const Sections old = SectionsOf(before);
    Sections added;
    for (const auto& [name, body] : SectionsOf(after))
        if (!old.count(name)) added[name] = body;
    return added;
}

// Returns void because ASSERT_TRUE needs it. A failed write ends only this helper, and the calling
// test goes on with the failure recorded.
void SetText(const std::string& keyName, const std::string& text)
{
    kelm::com::RegistryWrite write;
    ASSERT_TRUE(write.SetText(keyName, nullptr, text));
}

/// A machine that has another class and another type library registered already.
void RegisterOthers()
{
    // With these entries in place the file compared later is not empty, so an unregistration that
    // deletes too much, such as all of CLSID or TypeLib, shows up as a difference.
    SetText("CLSID\\" + GuidToString(kOtherClass) + "\\InprocServer32", "/nowhere/other.so");
    SetText("TypeLib\\" + GuidToString(kOtherLib) + "\\1.0\\0\\win32", "/nowhere/other.so");
}

/// The registry of a test: a settings folder of its own.
class Readctl2Registry : public kelm::testing::RegSvrFolderTest {};

// Compares three states of the machine file: before registration, after it, and after "-u". Added
// isolates what the registration wrote, and the last comparison is on the raw bytes.
TEST_F(Readctl2Registry, RegSvrWritesExactlyTheClassProgIdTypeLibraryAndPageKeysAndTakesThemBack)
{
    RegisterOthers();
    const std::string before = ReadFileBytes(MachineFile());
    const auto registered = RegSvr(ShellQuote(KELM_READCTL2));
    ASSERT_EQ(registered.exitCode, 0) << registered.output;

    const std::string path = KELM_READCTL2;
    // Keeps the trailing slash, since HELPDIR is expected with it: "/a/b/c.so" gives "/a/b/".
    // Without any slash, npos + 1 wraps to 0 and the folder is empty.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string classes = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
    const std::string control = classes + "CLSID\\{22BF0446-AA38-11D2-B39B-00C0D0200C6C}";
    const std::string page = classes + "CLSID\\{22BF0447-AA38-11D2-B39B-00C0D0200C6C}";
    const std::string progId = classes + "READCTL2.Readctl2Ctrl.1";
    const std::string library = classes + "TypeLib\\{22BF0443-AA38-11D2-B39B-00C0D0200C6C}";
    // Both the control and its page are served by the same file with the same threading model, so
    // they share these two value lines.
    const std::string server = "@=\"" + path + "\"\n\"ThreadingModel\"=\"Apartment\"\n";
    // An empty body stands for a key that must exist without values. The "131473" under
    // MiscStatus\1 is 0x20191 in decimal, the same bits GetMiscStatus returns from the live
    // control in the hosted test, so the two have to change together.
    const Sections expected = {
        {control, "@=\"Readctl2 Control\"\n"},
        {control + "\\Control", ""},
        {control + "\\InprocServer32", server},
        {control + "\\MiscStatus", "@=\"0\"\n"},
        {control + "\\MiscStatus\\1", "@=\"131473\"\n"},
        {control + "\\ProgID", "@=\"READCTL2.Readctl2Ctrl.1\"\n"},
        {control + "\\ToolboxBitmap32", "@=\"" + path + ", 1\"\n"},
        {control + "\\TypeLib", "@=\"{22BF0443-AA38-11D2-B39B-00C0D0200C6C}\"\n"},
        {control + "\\Version", "@=\"1.0\"\n"},
        {page, "@=\"Readctl2 Property Page\"\n"},
        {page + "\\InprocServer32", server},
        {progId, "@=\"Readctl2 Control\"\n"},
        {progId + "\\CLSID", "@=\"{22BF0446-AA38-11D2-B39B-00C0D0200C6C}\"\n"},
        {library, ""},
        {library + "\\1.0", "@=\"READCTL2Lib\"\n"},
        {library + "\\1.0\\0", ""},
        {library + "\\1.0\\0\\win32", "@=\"" + path + "\"\n"},
        {library + "\\1.0\\FLAGS", "@=\"0\"\n"},
        {library + "\\1.0\\HELPDIR", "@=\"" + folder + "\"\n"},
    };
    // Map equality works both ways: a key too many fails just like a missing one or a different
    // value.
    EXPECT_EQ(Added(before, ReadFileBytes(MachineFile())), expected);

    const auto removed = RegSvr("-u " + ShellQuote(KELM_READCTL2));
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(ReadFileBytes(MachineFile()), before);
    ITypeLib* gone = nullptr;
    // The type library must be gone for COM as well, not only from the file's text.
    EXPECT_EQ(LoadRegTypeLib(kReadctl2Lib, 1, 0, 0x411, &gone), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(gone, nullptr);
}

TEST_F(Readctl2Registry, ARegistrationThatFailsHalfWayLeavesNothingAndSaysWhichPartFailed)
{
    RegisterOthers();
    const std::string before = ReadFileBytes(MachineFile());
    // Loaded into the test's own process, so that the failure injected below and the registration
    // it has to hit run in the same place.
    const HMODULE module = LoadLibraryA(KELM_READCTL2);
    ASSERT_NE(module, nullptr);
    const auto registerServer = reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    // Every write of the registration in turn is the one that fails: the first ones are the
    // type library's, the rest the classes'.
    std::vector<HRESULT> results;
    // If a registration makes k saves, rounds 1 to k each fail one of them and round k + 1
    // succeeds and ends the loop, leaving k entries in results, with round n at index n - 1. The
    // bound of 100 stops the loop if registration never succeeds.
    for (int n = 1; n < 100; ++n) {
        HRESULT hr;
        {
            // The inner block ends the injected failure right after the one call, which is why hr
            // is declared outside it.
            kelm::platform::FailNthRegistrySave fail(n);
            hr = registerServer();
        }
        if (hr == S_OK) break;
        results.push_back(hr);
        // Also what makes the rounds independent: each one starts from the same file only if the
        // round before left nothing behind.
        EXPECT_EQ(ReadFileBytes(MachineFile()), before) << "write " << n << " failed, " << std::hex << hr;
    }
    // The type library's writes fail as SELFREG_E_TYPELIB, every later one as SELFREG_E_CLASS.
    const auto classes = std::find(results.begin(), results.end(), static_cast<HRESULT>(0x80040201u));
    // The iterator marks the first SELFREG_E_CLASS and so splits the results in two. A count equal
    // to the length of its part proves that part uniform: with 5 library failures and then 14
    // class failures, the counts must be 5 and 14. Had no class failure occurred, the second part
    // would be empty and miss its minimum of 12.
    EXPECT_GE(classes - results.begin(), 4) << "the type library's four keys and their texts";
    EXPECT_EQ(std::count(results.begin(), classes, SELFREG_E_TYPELIB), classes - results.begin());
    EXPECT_GE(results.end() - classes, 12) << "the control's and the page's keys and texts";
    EXPECT_EQ(std::count(classes, results.end(), SELFREG_E_CLASS), results.end() - classes);
    // Then it went through, and unregistering gives the machine back.
    const auto unregisterServer =
        reinterpret_cast<DllUnregisterServerFunction>(GetProcAddress(module, "DllUnregisterServer"));
    // The loop's last round left the module registered, so there is something to take back here.
    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(ReadFileBytes(MachineFile()), before);
    FreeLibrary(module);
}

/// A session with the module registered in its registry and a container on its UI thread.
class Readctl2Hosted : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so the container already exists when the
    // module is registered. That is fine because no control is created until a test asks for one.
    Readctl2Hosted()
    {
        m_module = LoadLibraryA(KELM_READCTL2);
        const auto registerServer =
            reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(m_module, "DllRegisterServer"));
        // Fatal assertions cannot be used in a constructor, hence EXPECT_EQ. A missing export is
        // reported as E_FAIL instead of being called through a null pointer.
        EXPECT_EQ(registerServer ? registerServer() : E_FAIL, S_OK);
        m_canUnload = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(m_module, "DllCanUnloadNow"));
    }
    ~Readctl2Hosted() override
    {
        // The control's code lives in the module, so the container has to let go of it before
        // FreeLibrary. Left to the member's own destruction, which comes after this body, the
        // release could call into unloaded code. COM keeps its own hold on the servers it loaded,
        // and the last call lets it drop those no longer in use.
        m_container.reset();
        FreeLibrary(m_module);
        CoFreeUnusedLibraries();
    }

    // Declared first, so it is built before the container and destroyed after it.
    UiSession m_session;
    HMODULE m_module = nullptr;
    DllCanUnloadNowFunction m_canUnload = nullptr;
    std::unique_ptr<TestContainer> m_container = std::make_unique<TestContainer>();
};

// Null gives an empty string. The caller still owns `wide` and frees it.
std::string Utf8OfWide(LPOLESTR wide)
{
    std::u16string text;
    for (size_t i = 0; wide && wide[i]; ++i) text += wide[i];
    // The length is in bytes, hence the multiplication: "General" has 7 characters and takes 14.
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text.data()),
                                      static_cast<UINT>(text.size() * sizeof(char16_t)));
    std::string utf8 = kelm::platform::Cp932ToUtf8(kelm::com::Cp932FromBstr(copy));
    SysFreeString(copy);
    return utf8;
}

// Leaves the reference on `info` with the caller and frees only the name. The result stays in code
// page 932, which makes no difference to the ASCII names compared here.
std::string NameOf(ITypeInfo* info)
{
    BSTR name = nullptr;
    EXPECT_EQ(info->GetName(&name), S_OK);
    std::string text = kelm::com::Cp932FromBstr(name);
    SysFreeString(name);
    return text;
}

// Follows one control from creation to its last release. Each interface taken with As is released
// by hand along the way, because the end of the test checks that the container's reference is the
// last one.
TEST_F(Readctl2Hosted, TheContainerFindsTheControlsIdentityPropertyAndPage)
{
    TestContainer& container = *m_container;
    // The ProgID has to be resolved to a class through its own key first, while the CLSID goes
    // straight to the server, so the two calls cover both ways in.
    ASSERT_EQ(container.Create(kReadctl2ProgId), S_OK);
    ASSERT_EQ(container.Create(kReadctl2Ctrl), S_OK);
    EXPECT_EQ(m_canUnload(), S_FALSE) << "a control lives";

    ASSERT_EQ(container.Activate(), S_OK);
    // Kept until the end, where the handle must no longer name a window.
    const HWND edit = GetWindow(container.SiteWindow(), GW_CHILD);
    ASSERT_NE(edit, nullptr) << "the control's window is a child of the site's";
    char className[32] = {};
    GetClassNameA(edit, className, sizeof className);
    EXPECT_STREQ(className, "Edit");
    // Compares the whole sequence: the site is asked for permission before it is asked for its
    // window, and a call that is extra or out of order fails too.
    EXPECT_EQ(container.SiteCalls(),
              (std::vector<std::string>{"CanInPlaceActivate", "GetWindow", "OnInPlaceActivate", "ShowObject"}));

    IOleObject* object = container.As<IOleObject>(IID_IOleObject);
    ASSERT_NE(object, nullptr);
    DWORD status = 0;
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
    EXPECT_EQ(status, OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                          OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST);
    LPOLESTR typeName = nullptr;
    ASSERT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &typeName), S_OK);
    EXPECT_EQ(Utf8OfWide(typeName), "Readctl2 Control");
    CoTaskMemFree(typeName);
    EXPECT_EQ(object->SetClientSite(nullptr), E_INVALIDARG);
    // OLEOBJ_S_INVALIDVERB is a success code, so a plain SUCCEEDED check would not notice that the
    // verb was unknown.
    EXPECT_EQ(object->DoVerb(12, nullptr, nullptr, nullptr), OLEOBJ_S_INVALIDVERB);
    object->Release();

    // Type information: one, the dispatch interface of the registered library.
    IDispatch* dispatch = container.As<IDispatch>(IID_IDispatch);
    ASSERT_NE(dispatch, nullptr);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0x411, &info), S_OK);
    EXPECT_EQ(NameOf(info), "_DReadctl2");
    info->Release();
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    dispatch->Release();
    IProvideClassInfo* classInfo = container.As<IProvideClassInfo>(IID_IProvideClassInfo);
    ASSERT_NE(classInfo, nullptr);
    // Here the type information describes the class, and its GUID is the CLSID. GetTypeInfo above
    // described the dispatch interface instead.
    ASSERT_EQ(classInfo->GetClassInfo(&info), S_OK);
    EXPECT_EQ(NameOf(info), "Readctl2");
    GUID guid{};
    info->GetGuid(&guid);
    EXPECT_EQ(guid, kReadctl2Ctrl);
    info->Release();
    classInfo->Release();

    // hWndToSpeak by name and by DISPID 1.
    DISPID id = 0;
    EXPECT_EQ(container.IdOf("hWndToSpeak", &id), S_OK);
    EXPECT_EQ(id, kDispidHWndToSpeak);
    EXPECT_EQ(container.IdOf("HWNDTOSPEAK", &id), S_OK) << "names ignore ASCII case";
    EXPECT_EQ(container.IdOf("AboutBox", &id), S_OK);
    EXPECT_EQ(id, kDispidAboutBox);
    EXPECT_EQ(container.IdOf("Speak", &id), DISP_E_UNKNOWNNAME);
    // The failed lookup has to overwrite the id, which still held that of AboutBox from the call
    // before.
    EXPECT_EQ(id, DISPID_UNKNOWN);
    EXPECT_EQ(container.Put(kDispidHWndToSpeak, NumberVariant(0x1234)), S_OK);
    // Reused for several reads without VariantClear, since the VT_I4 it receives owns no memory.
    VARIANT read;
    VariantInit(&read);
    ASSERT_EQ(container.Get(kDispidHWndToSpeak, &read), S_OK);
    EXPECT_EQ(read.vt, VT_I4);
    EXPECT_EQ(read.lVal, 0x1234);

    // Bad calls: an unknown member, a put of another type (the property keeps its value).
    EXPECT_EQ(container.Get(7, &read), DISP_E_MEMBERNOTFOUND);
    // The text is a number on purpose: Automation could convert "12" to an integer, so the refusal
    // shows that the property does not coerce. The variant owns a string and has to be cleared.
    VARIANT text = TextVariant("12");
    EXPECT_EQ(container.Put(kDispidHWndToSpeak, text), DISP_E_TYPEMISMATCH);
    VariantClear(&text);
    ASSERT_EQ(container.Get(kDispidHWndToSpeak, &read), S_OK);
    EXPECT_EQ(read.lVal, 0x1234);

    // Pages: exactly the one, whose caption is "General".
    ISpecifyPropertyPages* specify = container.As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    ASSERT_NE(specify, nullptr);
    CAUUID pages{0, nullptr};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], kReadctl2PropPage);
    IPropertyPage* page = nullptr;
    // Going through COM instead of the module's export also exercises the page's own registered
    // server key. The id array is freed only after this call has read from it.
    ASSERT_EQ(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    CoTaskMemFree(pages.pElems);
    specify->Release();
    // The structure's size goes in first, as the interface requires. The title comes back as
    // memory the caller has to free.
    PROPPAGEINFO pageInfo{sizeof pageInfo, nullptr, {0, 0}};
    ASSERT_EQ(page->GetPageInfo(&pageInfo), S_OK);
    EXPECT_EQ(Utf8OfWide(pageInfo.pszTitle), "General");
    CoTaskMemFree(pageInfo.pszTitle);
    page->Release();

    // Events: the one interface of the control's connection point.
    EXPECT_EQ(container.Advise(kDReadctl2Events), S_OK);
    EXPECT_EQ(container.Advise(kDReadctl2), CONNECT_E_NOCONNECTION);

    // True only if each reference taken above was given back. The module may then be unloaded,
    // which also needs the page to be gone.
    EXPECT_TRUE(container.Release()) << "the container held the last reference";
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(m_canUnload(), S_OK);

    // A factory held, or a lock on the server, keeps the module too.
    const auto getClassObject =
        reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(m_module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(kReadctl2PropPage, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(m_canUnload(), S_FALSE);
    // The lock counts for the server and not for this factory object: it outlasts the factory's
    // release, and a second factory can undo it. The answers go from S_FALSE with the factory
    // held, to S_FALSE with the lock alone, to S_OK once `again` has unlocked and been released.
    factory->LockServer(TRUE);
    factory->Release();
    EXPECT_EQ(m_canUnload(), S_FALSE);
    IClassFactory* again = nullptr;
    ASSERT_EQ(getClassObject(kReadctl2PropPage, IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
    again->LockServer(FALSE);
    again->Release();
    EXPECT_EQ(m_canUnload(), S_OK);
    EXPECT_EQ(getClassObject(kOtherClass, IID_IClassFactory, reinterpret_cast<void**>(&again)),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(Readctl2Hosted, HWndToSpeakIsSavedAtVersion0x10000AndANewerOrShortStateIsRefused)
{
    ASSERT_EQ(m_container->Create(kReadctl2Ctrl), S_OK);
    IPersistPropertyState* persist = m_container->As<IPersistPropertyState>(IID_IPersistPropertyState);
    ASSERT_NE(persist, nullptr);
    // Four different bytes, so that the saved state shows their order.
    ASSERT_EQ(m_container->Put(kDispidHWndToSpeak, NumberVariant(0x0A0B0C0D)), S_OK);
    DWORD size = 0;
    // Without a buffer the call only reports the size needed: four bytes of version and four of
    // value.
    ASSERT_EQ(persist->SaveState(nullptr, &size), S_OK);
    ASSERT_EQ(size, 8u);
    std::vector<BYTE> state(size);
    DWORD small = 4;
    EXPECT_EQ(persist->SaveState(state.data(), &small), E_OUTOFMEMORY);
    ASSERT_EQ(persist->SaveState(state.data(), &size), S_OK);
    // Both numbers are little-endian: 0x00010000 is stored as 00 00 01 00 and 0x0A0B0C0D as 0D 0C
    // 0B 0A.
    EXPECT_EQ(state, (std::vector<BYTE>{0x00, 0x00, 0x01, 0x00, 0x0D, 0x0C, 0x0B, 0x0A}));

    struct Load {
        const char* what;
        std::vector<BYTE> bytes;
        HRESULT expected;
        LONG after;
    };
    // The rows run in order on one control, so `after` depends on the rows above it. The refused
    // states that carry value bytes use others than 0x11223344, so a load that stored them before
    // failing would be noticed. The newer version is 0x00010001, just one above the current one,
    // and the last row keeps the 5 loaded by the row before.
    const Load loads[] = {
        {"its own state", {0x00, 0x00, 0x01, 0x00, 0x44, 0x33, 0x22, 0x11}, S_OK, 0x11223344},
        {"a newer version is refused", {0x01, 0x00, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12}, E_INVALIDARG, 0x11223344},
        {"this version cut short", {0x00, 0x00, 0x01, 0x00, 0x78, 0x56}, E_INVALIDARG, 0x11223344},
        {"no version at all", {0x00, 0x00}, E_INVALIDARG, 0x11223344},
        {"an older version with the property", {0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}, S_OK, 5},
        {"an older version without it keeps it", {0x00, 0x00, 0x00, 0x00}, S_OK, 5},
    };
    for (const Load& load : loads) {
        SCOPED_TRACE(load.what);
        // A block of exactly its length: a read past it is caught under ASan.
        auto bytes = std::make_unique<BYTE[]>(load.bytes.size());
        std::copy(load.bytes.begin(), load.bytes.end(), bytes.get());
        EXPECT_EQ(persist->LoadState(bytes.get(), static_cast<DWORD>(load.bytes.size())), load.expected);
        VARIANT read;
        VariantInit(&read);
        ASSERT_EQ(m_container->Get(kDispidHWndToSpeak, &read), S_OK);
        EXPECT_EQ(read.lVal, load.after);
    }
    persist->Release();
}

TEST_F(Readctl2Hosted, AboutBoxAndThePropertiesVerbShowTheirDialogs)
{
    ASSERT_EQ(m_container->Create(kReadctl2Ctrl), S_OK);
    ASSERT_EQ(m_container->Activate(), S_OK);
    std::vector<std::string> seen;
    // Both handlers are set up before the calls that open the dialogs, because a modal dialog
    // holds its caller until it is closed. The snapshot has to come before Return, which presses
    // the default OK button and ends the dialog.
    m_session.WhenModal({"About Readctl2 Control"}, [&](HWND dialog) {
        seen.push_back(kelm::uitesting::Snapshot(dialog));
        kelm::ui::InjectKey(VK_RETURN);
    });
    m_session.WhenModal({"Readctl2 Control Properties"}, [&](HWND dialog) {
        seen.push_back(kelm::uitesting::Snapshot(dialog));
        kelm::ui::InjectKey(VK_RETURN);
    });
    EXPECT_EQ(m_container->Call(kDispidAboutBox), S_OK);
    EXPECT_EQ(m_container->DoVerb(OLEIVERB_PROPERTIES), S_OK);
    // Fatal, because the comparisons below index both entries. Their order is that of the two
    // calls.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0],
              "#32770 \"About Readctl2 Control\" active\n"
              "  Static #65535 \"\"\n"
              "  Static #101 \"Readctl2 Control, Version 1.0\"\n"
              "  Static #102 \"Speaks what the input method does for its container.\"\n"
              "  Button #1 \"OK\" focus default\n");
    // The page is a dialog of its own nested in the frame, so its text appears one level deeper
    // than the frame's buttons.
    EXPECT_EQ(seen[1],
              "#32770 \"Readctl2 Control Properties\" active\n"
              "  Static #12320 \"[General]\"\n"
              "  Button #1 \"OK\" focus default\n"
              "  Button #2 \"Cancel\"\n"
              "  #32770 #0 \"\"\n"
              "    Static #201 \"Voxentry\"\n");
}

TEST_F(Readctl2Hosted, AnUnregisteredLibraryIsNotFound)
{
    // An id that no test registers, unlike kReadctl2Lib, which the fixture's constructor has
    // registered.
    constexpr GUID kNowhere = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
    ITypeLib* library = nullptr;
    EXPECT_EQ(LoadRegTypeLib(kNowhere, 1, 0, 0x411, &library), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(kReadctl2Lib, 2, 0, 0x411, &library), TYPE_E_LIBNOTREGISTERED) << "another version";
    // The library is registered under the neutral locale, the "0" key below "1.0", and a request
    // for 0x411 falls back to it. The version gets no such leniency, as the line before shows.
    ASSERT_EQ(LoadRegTypeLib(kReadctl2Lib, 1, 0, 0x411, &library), S_OK) << "a locale found as the neutral one";
    EXPECT_EQ(library->GetTypeInfoCount(), 3u);
    // Starts at a value other than the expected 0, so a call that wrote nothing would fail the
    // check.
    LCID lcid = 1;
    library->GetLibAttr(nullptr, nullptr, nullptr, &lcid);
    EXPECT_EQ(lcid, 0u);
    library->Release();
}

}  // namespace
