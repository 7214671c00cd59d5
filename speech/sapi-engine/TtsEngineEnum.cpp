/*
 * Lists the engine's voice modes to a client, finds the mode nearest to a wanted record and opens
 * a chosen one, in both wide and ANSI forms. One EngineEnum holds the position and the lock, and
 * its four interface parts forward to it or to the mode functions. Records are made wide and
 * turned to ANSI at the edge, so both forms walk the same list and share one position. Select does
 * not use the position: it goes from the mode's GUID straight to a new mode object.
 */
#include "speech/sapi-engine/TtsEngineEnum.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "platform/Trace.h"
#include "platform/com/Sapi4.h"
#include "speech/sapi-engine/EngineServer.h"
#include "speech/sapi-engine/InterfacePart.h"
#include "speech/sapi-engine/TtsModeObject.h"
#include "speech/sapi-engine/VoiceModes.h"

namespace kelm::velsapi {
namespace {

constexpr platform::TraceTag kTrace("VelSapi enumerator");
constexpr HRESULT kUnknownMode = static_cast<HRESULT>(0x80040206u);

// Opens mode `modeId` on `audio` and gives its central in the form `iid` names.
HRESULT SelectMode(REFGUID modeId, REFIID iid, void** central, IUnknown* audio)
{
    // Both pointers are needed: the mode object is made on the client's audio object, and the
    // central is given back through the other.
    if (!central || !audio) return E_INVALIDARG;
    *central = nullptr;
    const std::optional<size_t> mode = ModeIndexOf(modeId);
    if (!mode) return kUnknownMode;
    ITTSCentralW* made = nullptr;
    if (const HRESULT created = CreateModeObject(*mode, audio, &made); FAILED(created)) return created;
    // The central asked for takes its own reference, so the one held by made is released whether
    // or not the query succeeds; after a refusal that release lets the unused mode object go.
    const HRESULT answered = made->QueryInterface(iid, central);
    made->Release();
    if (FAILED(answered)) kTrace("Select: the mode object gave no central (%08X)", static_cast<unsigned>(answered));
    return answered;
}

// The object behind all four interfaces. The parts are members, so they live exactly as long as it
// does, and the private destructor leaves its end to PartOwner.
class EngineEnum final : public PartOwner<EngineEnum>, private ServerObject {
public:
    EngineEnum() = default;
    // Only the position is carried over. The lock cannot be copied, and the parts are built anew
    // so that they point to the copy and not to the object it came from.
    EngineEnum(const EngineEnum& other) : ServerObject(other), m_position(other.m_position) {}

    HRESULT QueryInterface(REFIID iid, void** object)
    {
        return AnswerFrom(iid, {{&IID_ITTSEnumW, &m_enumW}, {&IID_ITTSEnumA, &m_enumA}, {&IID_ITTSFindW, &m_findW},
                                {&IID_ITTSFindA, &m_findA}},
                          object);
    }

    template <class Record, class Convert>
    HRESULT Next(ULONG count, Record* records, ULONG* fetched, Convert convert)
    {
        // The count given may be left unasked only for a single record, where the result code
        // alone tells whether it was filled.
        if (!records || (count != 1 && !fetched)) return E_INVALIDARG;
        ULONG given = 0;
        const std::lock_guard<std::mutex> guard(m_lock);
        if (m_position >= kModeCount) {
            // Past the end only the first record is cleared, and none for a count of 0, when the
            // array may have no room.
            if (count > 0) std::memset(records, 0, sizeof(Record));
        } else {
            // With one mode left, a request for three fills one record, moves to the end and
            // answers S_FALSE. A count of 0 answers S_OK, even at the end.
            given = static_cast<ULONG>(std::min<size_t>(count, kModeCount - m_position));
            for (ULONG i = 0; i < given; ++i) records[i] = convert(ModeRecordW(m_position + i));
            m_position += given;
        }
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // The position never passes kModeCount, so the subtraction cannot wrap, while adding a
        // huge count to the position first could. Skipping exactly what is left is still S_OK; one
        // more stops at the end with S_FALSE.
        if (count <= kModeCount - m_position) {
            m_position += count;
            return S_OK;
        }
        m_position = kModeCount;
        return S_FALSE;
    }
    HRESULT Reset()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(ITTSEnumW** copy)
    {
        if (!copy) return E_INVALIDARG;
        *copy = nullptr;
        // The new object's first reference becomes the client's, so its wide part is handed out
        // without a query or a release.
        EngineEnum* made = nullptr;
        {
            // Held while the copy constructor reads the position, which another thread may be
            // moving.
            const std::lock_guard<std::mutex> guard(m_lock);
            made = new (std::nothrow) EngineEnum(*this);
        }
        if (!made) return E_OUTOFMEMORY;
        *copy = &made->m_enumW;
        return S_OK;
    }

private:
    friend class PartOwner<EngineEnum>;
    ~EngineEnum() = default;

    template <class Interface>
    using Part = InterfacePart<EngineEnum, Interface>;

    class EnumW final : public Part<ITTSEnumW> {
    public:
        using InterfacePart::InterfacePart;
        HRESULT STDMETHODCALLTYPE Next(ULONG count, PTTSMODEINFOW records, ULONG* fetched) override
        {
            // The wide form needs no conversion, so the record is passed on as it is.
            return m_owner.Next(count, records, fetched, [](const TTSMODEINFOW& record) { return record; });
        }
        HRESULT STDMETHODCALLTYPE Skip(ULONG count) override { return m_owner.Skip(count); }
        HRESULT STDMETHODCALLTYPE Reset() override { return m_owner.Reset(); }
        // The copy is given in its wide form whatever form was asked.
        HRESULT STDMETHODCALLTYPE Clone(ITTSEnumW** copy) override { return m_owner.Clone(copy); }
        HRESULT STDMETHODCALLTYPE Select(GUID modeId, ITTSCentralW** central, IUnknown* audio) override
        {
            return SelectMode(modeId, IID_ITTSCentralW, reinterpret_cast<void**>(central), audio);
        }
    };

    class EnumA final : public Part<ITTSEnumA> {
    public:
        using InterfacePart::InterfacePart;
        HRESULT STDMETHODCALLTYPE Next(ULONG count, PTTSMODEINFOA records, ULONG* fetched) override
        {
            return m_owner.Next(count, records, fetched, ToAnsiRecord);
        }
        HRESULT STDMETHODCALLTYPE Skip(ULONG count) override { return m_owner.Skip(count); }
        HRESULT STDMETHODCALLTYPE Reset() override { return m_owner.Reset(); }
        // A clone answers in the form of the enumerator it was made from.
        HRESULT STDMETHODCALLTYPE Clone(ITTSEnumA** copy) override
        {
            if (!copy) return E_INVALIDARG;
            *copy = nullptr;
            // The owner makes clones in wide form only. The query adds the ANSI reference and the
            // release drops the wide one, leaving the client a single reference, or ending the
            // clone if the query fails.
            ITTSEnumW* wide = nullptr;
            if (const HRESULT hr = m_owner.Clone(&wide); FAILED(hr)) return hr;
            const HRESULT answered = wide->QueryInterface(IID_ITTSEnumA, reinterpret_cast<void**>(copy));
            wide->Release();
            return answered;
        }
        HRESULT STDMETHODCALLTYPE Select(GUID modeId, ITTSCentralA** central, IUnknown* audio) override
        {
            return SelectMode(modeId, IID_ITTSCentralA, reinterpret_cast<void**>(central), audio);
        }
    };

    class FindW final : public Part<ITTSFindW> {
    public:
        using InterfacePart::InterfacePart;
        HRESULT STDMETHODCALLTYPE Find(PTTSMODEINFOW wanted, void*, PTTSMODEINFOW found) override
        {
            // The second argument is ignored. FindMode's answer is used as an index at once, with
            // no branch for "not found", so Find succeeds whenever both records are given.
            if (!wanted || !found) return E_INVALIDARG;
            *found = ModeRecordW(FindMode(*wanted));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Select(GUID modeId, ITTSCentralW** central, IUnknown* audio) override
        {
            return SelectMode(modeId, IID_ITTSCentralW, reinterpret_cast<void**>(central), audio);
        }
    };

    class FindA final : public Part<ITTSFindA> {
    public:
        using InterfacePart::InterfacePart;
        HRESULT STDMETHODCALLTYPE Find(PTTSMODEINFOA wanted, void*, PTTSMODEINFOA found) override
        {
            // The wanted record is widened and the found one narrowed, so the matching itself is
            // the same as in the wide form.
            if (!wanted || !found) return E_INVALIDARG;
            *found = ToAnsiRecord(ModeRecordW(FindMode(ToWideRecord(*wanted))));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Select(GUID modeId, ITTSCentralA** central, IUnknown* audio) override
        {
            return SelectMode(modeId, IID_ITTSCentralA, reinterpret_cast<void**>(central), audio);
        }
    };

    std::mutex m_lock;  // the position: a client may share the enumerator between threads
    // The index of the next record to give, from 0 to kModeCount, where kModeCount means the end.
    size_t m_position = 0;
    EnumW m_enumW{*this};
    EnumA m_enumA{*this};
    FindW m_findW{*this};
    FindA m_findA{*this};
};

}  // namespace

HRESULT CreateEngineEnum(REFIID iid, void** object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    auto* made = new (std::nothrow) EngineEnum();
    if (!made) return E_OUTOFMEMORY;
    // The query adds the client's reference and the release drops the first one. For an interface
    // the object does not have, that release ends it and the error goes back to the caller.
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
}

}  // namespace kelm::velsapi
