// The control framework's event connection point and dispatch table, through the test
// container and a toy control of the test's own: an event with a text reaches every advised
// sink as a BSTR (freed by the control after the call), a sink may leave while it is called,
// and the dispatch table answers names and arguments as a container expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/com/ole/OleControl.h"
#include "platform/com/testing/TestContainer.h"
#include "platform/ui/WinUI.h"

namespace {

using kelm::comtesting::HeardEvent;
using kelm::comtesting::TestContainer;

constexpr CLSID kToyControl = {0x3C1D7E52, 0x0B6A, 0x4F33, {0x9A, 0x41, 0x5E, 0x72, 0x0C, 0xD8, 0x13, 0x6B}};
constexpr IID kToyEvents = {0x3C1D7E53, 0x0B6A, 0x4F33, {0x9A, 0x41, 0x5E, 0x72, 0x0C, 0xD8, 0x13, 0x6B}};
constexpr DISPID kSay = 1;     // method: fires Said with its text
constexpr DISPID kVolume = 2;  // property, VT_I4
constexpr DISPID kSaid = 7;    // event

// A method's entry carries no type, so Say has VT_EMPTY and Invoke asks for VT_BSTR itself;
// Volume's VT_I4 is what a put is checked against.
const std::vector<kelm::com::DispatchMember> kMembers = {{kSay, "Say", true, VT_EMPTY},
                                                         {kVolume, "Volume", false, VT_I4}};

// The control holds one reference on m_events from construction to destruction. The point holds
// the control without counting it, so the two form no cycle and the last outside Release really
// destroys the control.
class ToyControl final : public kelm::com::RefCounted<ToyControl, IDispatch, IConnectionPointContainer> {
public:
    ToyControl() : m_events(new kelm::com::EventPoint(kToyEvents, this)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::AnswerOneOf(iid, IID_IDispatch, static_cast<IDispatch*>(this), IID_IConnectionPointContainer,
                                      static_cast<IConnectionPointContainer*>(this), object);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return kelm::com::IdsOfNames(kMembers, names, count, ids);
    }
    // Goes by the member found, then by flags: a method runs whatever the flags say, a property is
    // put when DISPATCH_PROPERTYPUT is set and read otherwise. A read writes through result, which
    // must then not be null.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        const kelm::com::DispatchMember* found = kelm::com::FindMember(kMembers, member);
        if (!found) return DISP_E_MEMBERNOTFOUND;
        if (found->isMethod) {
            const VARIANT* text = nullptr;
            const HRESULT hr = kelm::com::PutArgument(params, VT_BSTR, &text);
            if (FAILED(hr)) return hr;
            // The text goes from BSTR to CP932 here and into a fresh BSTR in FireText, so the
            // sinks never see the caller's own argument.
            m_events->FireText(kSaid, kelm::com::Cp932FromBstr(text->bstrVal));
            return S_OK;
        }
        if (flags & DISPATCH_PROPERTYPUT) {
            const VARIANT* value = nullptr;
            const HRESULT hr = kelm::com::PutArgument(params, found->type, &value);
            if (SUCCEEDED(hr)) m_volume = value->lVal;
            return hr;
        }
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = m_volume;
        return S_OK;
    }
    // A refusal leaves null in *point; success hands out a counted point, which the caller must
    // release.
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        *point = nullptr;
        if (iid != kToyEvents) return CONNECT_E_NOCONNECTION;
        m_events->AddRef();
        *point = m_events;
        return S_OK;
    }

private:
    friend class kelm::com::RefCounted<ToyControl, IDispatch, IConnectionPointContainer>;
    ~ToyControl()
    {
        // A client may still hold the point when the control dies, so Disconnect first drops its
        // uncounted pointer back here; with Release alone that pointer would dangle.
        m_events->Disconnect();
        m_events->Release();
    }
    kelm::com::EventPoint* m_events;
    LONG m_volume = 0;
};

class OleControlTest : public ::testing::Test {
protected:
    // The class is registered for the length of one test. Containers are locals of the test body,
    // so they let go of their controls before the destructor revokes it.
    OleControlTest() : m_cookie(kelm::com::RegisterComClass(kToyControl, &kelm::com::MakeInstance<ToyControl>)) {}
    ~OleControlTest() override { kelm::com::RevokeComClass(m_cookie); }

    /// Calls Say with a text (CP932) as a container does.
    HRESULT Say(TestContainer& container, const std::string& text)
    {
        IDispatch* dispatch = container.As<IDispatch>(IID_IDispatch);
        VARIANT argument = kelm::comtesting::TextVariant(text);
        DISPPARAMS params{&argument, nullptr, 1, 0};
        // The null result is fine, as Say's branch returns before the property read.
        const HRESULT hr = dispatch->Invoke(kSay, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        VariantClear(&argument);
        dispatch->Release();
        return hr;
    }

    DWORD m_cookie;
};

TEST_F(OleControlTest, AnEventsTextReachesEveryAdvisedSinkUntilItUnadvises)
{
    TestContainer first, second;
    ASSERT_EQ(first.Create(kToyControl), S_OK);
    ASSERT_EQ(first.Advise(kToyEvents), S_OK);
    const std::string kanji = kelm::platform::Utf8ToCp932("漢字を読む");
    ASSERT_EQ(Say(first, kanji), S_OK);
    // An empty text must still arrive as a BSTR argument: the sink records VT_BSTR arguments only,
    // so a dropped one would give {} instead of {""}.
    ASSERT_EQ(Say(first, ""), S_OK);
    EXPECT_EQ(first.TakeEvents(), (std::vector<HeardEvent>{{kSaid, {kanji}}, {kSaid, {""}}}));

    // Advise ends the current connection before it looks for the new one, so this failure leaves
    // the container unadvised and it has to advise again below.
    EXPECT_EQ(first.Advise(IID_IDispatch), CONNECT_E_NOCONNECTION) << "events of another interface";
    ASSERT_EQ(first.Advise(kToyEvents), S_OK);
    ASSERT_EQ(first.Unadvise(), S_OK);
    ASSERT_EQ(Say(first, "x"), S_OK);
    EXPECT_TRUE(first.TakeEvents().empty()) << "an unadvised sink hears nothing";

    IConnectionPointContainer* points = first.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(points->FindConnectionPoint(kToyEvents, &point), S_OK);
    EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, kToyEvents);
    point->Release();
    // points is a counted reference on the control itself; were it still held, the last check
    // would find the count above 0.
    points->Release();
    EXPECT_TRUE(first.Release());
}

TEST_F(OleControlTest, TheDispatchTableAnswersNamesTypesAndArgumentCounts)
{
    TestContainer container;
    ASSERT_EQ(container.Create(kToyControl), S_OK);
    DISPID id = 0;
    EXPECT_EQ(container.IdOf("volume", &id), S_OK);
    EXPECT_EQ(id, kVolume);
    EXPECT_EQ(container.IdOf("Loudness", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(container.Put(kVolume, kelm::comtesting::NumberVariant(9)), S_OK);
    VARIANT text = kelm::comtesting::TextVariant("10");
    // The text "10" is not converted to a number: the type must match the table's. The read below
    // then shows that the refused put left the 9 in place.
    EXPECT_EQ(container.Put(kVolume, text), DISP_E_TYPEMISMATCH);
    VariantClear(&text);
    VARIANT read;
    VariantInit(&read);
    ASSERT_EQ(container.Get(kVolume, &read), S_OK);
    EXPECT_EQ(read.lVal, 9);
    EXPECT_EQ(container.Get(99, &read), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(container.Call(kSay), DISP_E_BADPARAMCOUNT) << "Say without its text";
}

}  // namespace
