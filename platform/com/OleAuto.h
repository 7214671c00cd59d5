// Counted strings (BSTR) as COM passes them between a server and its caller: a 32-bit
// byte count, then the characters, then a two-byte NUL; the pointer handed out points at
// the characters, so a BSTR reads as a NUL-terminated wide string and a byte BSTR (made by
// SysAllocStringByteLen) as a NUL-terminated byte string.
//
// Ownership: the caller of an Alloc function owns the string and frees it with
// SysFreeString (null is allowed there). Any thread may call these.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"
#include "platform/com/Com.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;

/// A copy of the NUL-terminated wide text; null for a null text or when memory runs out.
BSTR SysAllocString(LPCOLESTR text) noexcept;
/// A string of `length` bytes copied from `bytes` (uninitialised, zeroed here, when `bytes`
/// is null), followed by a two-byte NUL; null when memory runs out.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) noexcept;
/// The byte count given when the string was made; 0 for null.
UINT SysStringByteLen(BSTR text) noexcept;
/// The length in wide characters (the byte count halved, rounded down); 0 for null.
UINT SysStringLen(BSTR text) noexcept;
/// Frees a string made by the functions above; null does nothing.
void SysFreeString(BSTR text) noexcept;

namespace kelm::com {

/// A BSTR of the CP932 text as wide characters; null when memory runs out.
BSTR AllocBstrFromCp932(std::string_view cp932) noexcept;
/// The CP932 text of a wide BSTR ("" for null).
std::string Cp932FromBstr(BSTR text);

}  // namespace kelm::com

// ---------------------------------------------------------------------------------------
// Automation: variants, dispatch calls and their results. A VARIANT here holds VT_EMPTY,
// VT_I4 or VT_BSTR (the types the controls of this system pass).

typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef WORD VARTYPE;
typedef DWORD LCID;  // as platform/DateTimeFormat.h has it
typedef OLECHAR* LPOLESTR;

#define VT_EMPTY static_cast<VARTYPE>(0)
#define VT_I4 static_cast<VARTYPE>(3)
#define VT_BSTR static_cast<VARTYPE>(8)

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BSTR bstrVal;
        int64_t llVal;
    };
};
typedef VARIANT VARIANTARG;

/// Makes the variant VT_EMPTY.
void VariantInit(VARIANT* variant) noexcept;
/// Frees what the variant owns (its BSTR) and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* variant) noexcept;

/// The arguments of IDispatch::Invoke, last argument first.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};
struct EXCEPINFO;

#define DISPATCH_METHOD 0x1u
#define DISPATCH_PROPERTYGET 0x2u
#define DISPATCH_PROPERTYPUT 0x4u
#define DISPID_UNKNOWN (-1)
#define DISPID_PROPERTYPUT (-3)

#define DISP_E_UNKNOWNINTERFACE static_cast<HRESULT>(0x80020001u)
#define DISP_E_MEMBERNOTFOUND static_cast<HRESULT>(0x80020003u)
#define DISP_E_PARAMNOTFOUND static_cast<HRESULT>(0x80020004u)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005u)
#define DISP_E_UNKNOWNNAME static_cast<HRESULT>(0x80020006u)
#define DISP_E_BADPARAMCOUNT static_cast<HRESULT>(0x8002000Eu)
#define DISP_E_BADINDEX static_cast<HRESULT>(0x8002000Bu)
#define TYPE_E_ELEMENTNOTFOUND static_cast<HRESULT>(0x8002802Bu)
#define TYPE_E_LIBNOTREGISTERED static_cast<HRESULT>(0x8002801Du)
#define TYPE_E_CANTLOADLIBRARY static_cast<HRESULT>(0x80029C4Au)
#define TYPE_E_REGISTRYACCESS static_cast<HRESULT>(0x8002801Cu)

class ITypeInfo;

class IDispatch : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    /// The DISPID of names[0] (the member) in ids[0]; DISP_E_UNKNOWNNAME (DISPID_UNKNOWN)
    /// for a name it lacks, compared without ASCII case.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                                    DISPID* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                             VARIANT* result, EXCEPINFO* exception, UINT* argumentError) = 0;

protected:
    ~IDispatch() = default;
};

inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
