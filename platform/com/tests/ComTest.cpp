// The class table and COM's counting rules on the layer's own classes.
#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/com/Sapi4.h"

namespace {

// A class a test registers: counts the live objects, so a leak or a double free shows.
int g_live = 0;

// The destructor is private, so a probe ends through its own Release and g_live drops to 0 once
// the counts balance. Both counts are plain integers, which limits the class to one thread.
class Probe final : public IUnknown {
public:
    Probe() { ++g_live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::Answer(IsEqualIID(iid, IID_IUnknown) ? this : nullptr, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied first, because m_refs no longer exists after the delete.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

private:
    ~Probe() { --g_live; }
    ULONG m_refs = 1;
};

constexpr CLSID kProbeClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// The probe is born with one reference, QueryInterface adds the caller's, and Release drops the
// first. If the interface is refused, that same Release takes the count from 1 to 0 and frees the
// probe.
HRESULT MakeProbe(REFIID iid, void** object)
{
    auto* probe = new Probe();
    const HRESULT hr = probe->QueryInterface(iid, object);
    probe->Release();
    return hr;
}

TEST(ComClassTable, UnknownClassesInterfacesAndArgumentsAreRefused)
{
    // Starts non-null, so the null check after the call proves that a failed creation clears the
    // result.
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSEnum, nullptr), E_POINTER);

    object = reinterpret_cast<void*>(0x1);
    // Here the class is known and only the interface is not, so the error differs from that of an
    // unknown class.
    EXPECT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSCentral, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    IUnknown* outer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MMAudioDest, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&outer)), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_TTSEnumerator, outer, CLSCTX_ALL, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    // A count of 0 shows that the refused aggregation kept no reference to the outer object.
    EXPECT_EQ(outer->Release(), 0u);
}

TEST(ComClassTable, RegisteredClassIsMadeUntilRevokedWithoutLeaks)
{
    const DWORD cookie = kelm::com::RegisterComClass(kProbeClass, &MakeProbe);
    ASSERT_NE(cookie, 0u);
    IUnknown* probe = nullptr;
    ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&probe)), S_OK);
    // One object lives and the caller holds its only reference, so the single Release below must
    // return 0 and destroy it.
    EXPECT_EQ(g_live, 1);
    void* other = nullptr;
    EXPECT_EQ(probe->QueryInterface(IID_ITTSEnum, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(g_live, 0);

    EXPECT_TRUE(kelm::com::RevokeComClass(cookie));
    // A cookie works once; revoking it again must report failure.
    EXPECT_FALSE(kelm::com::RevokeComClass(cookie));
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&probe)),
              REGDB_E_CLASSNOTREG);
}

// Identity, symmetry and balanced counts on an object with two interfaces.
TEST(ComCounting, QueryInterfaceKeepsIdentitySymmetryAndBalancedCounts)
{
    ITTSEnum* enumerator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSEnum, reinterpret_cast<void**>(&enumerator)), S_OK);

    ITTSFind* find = nullptr;
    ASSERT_EQ(enumerator->QueryInterface(IID_ITTSFind, reinterpret_cast<void**>(&find)), S_OK);
    ITTSEnum* back = nullptr;
    ASSERT_EQ(find->QueryInterface(IID_ITTSEnum, reinterpret_cast<void**>(&back)), S_OK);
    // Symmetry: going from one interface to the other and back must end at the same pointer.
    EXPECT_EQ(back, enumerator);

    IUnknown* viaEnum = nullptr;
    IUnknown* viaFind = nullptr;
    ASSERT_EQ(enumerator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaEnum)), S_OK);
    ASSERT_EQ(find->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaFind)), S_OK);
    // COM promises one IUnknown pointer per object whichever interface is asked, which makes it
    // the pointer to compare for identity.
    EXPECT_EQ(viaEnum, viaFind);

    // Five references now: the made one and four answers; each is released once.
    EXPECT_EQ(enumerator->AddRef(), 6u);
    EXPECT_EQ(enumerator->Release(), 5u);
    EXPECT_EQ(viaFind->Release(), 4u);
    EXPECT_EQ(viaEnum->Release(), 3u);
    EXPECT_EQ(back->Release(), 2u);
    EXPECT_EQ(find->Release(), 1u);
    EXPECT_EQ(enumerator->Release(), 0u);
}

TEST(ComLibrary, VersionAndCountedInitialisation)
{
    EXPECT_EQ(HIWORD(CoBuildVersion()), 23);
    const HRESULT first = CoInitialize(nullptr);
    // S_FALSE is accepted because something earlier in the process may have initialised COM
    // already. The next call has to give S_FALSE, since this one counted.
    EXPECT_TRUE(first == S_OK || first == S_FALSE);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many is ignored

    void* memory = CoTaskMemAlloc(16);
    ASSERT_NE(memory, nullptr);
    CoTaskMemFree(memory);
}

TEST(ComLibrary, GuidTextAndEquality)
{
    EXPECT_EQ(kelm::com::GuidToString(CLSID_TTSEnumerator), "{D67C0280-C743-11CD-80E5-00AA003E4B50}");
    EXPECT_TRUE(IsEqualGUID(IID_ITTSEnum, IID_ITTSEnumW));
    EXPECT_FALSE(IsEqualGUID(IID_ITTSEnum, IID_ITTSFind));

    // Read back in either case; anything but the exact braced form is refused untouched.
    for (const char* text : {"{D67C0280-C743-11CD-80E5-00AA003E4B50}", "{d67c0280-c743-11cd-80e5-00aa003e4b50}"}) {
        SCOPED_TRACE(text);
        // Starts as null, so a parser that reports success without writing the result fails the
        // comparison.
        GUID guid = GUID_NULL;
        ASSERT_TRUE(kelm::com::ParseGuid(text, &guid));
        EXPECT_TRUE(IsEqualGUID(guid, CLSID_TTSEnumerator));
    }
    // In order: nothing, a digit short, a character too many, no braces, a plus for a dash, a G
    // among the digits, and a blank for a digit. Parsing in the style of strtoul would let the
    // blank and the plus pass.
    for (const char* text : {"", "{D67C0280-C743-11CD-80E5-00AA003E4B5}", "{D67C0280-C743-11CD-80E5-00AA003E4B50}x",
                             "D67C0280-C743-11CD-80E5-00AA003E4B50", "{D67C0280-C743-11CD-80E5+00AA003E4B50}",
                             "{D67C0280-C743-11CD-80E5-00AA003E4G50}", "{ 67C0280-C743-11CD-80E5-00AA003E4B50}"}) {
        SCOPED_TRACE(text);
        GUID guid = GUID_NULL;
        EXPECT_FALSE(kelm::com::ParseGuid(text, &guid));
        EXPECT_TRUE(IsEqualGUID(guid, GUID_NULL));
    }
}

}  // namespace
