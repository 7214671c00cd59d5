/*
 * Does unsigned 64-bit arithmetic on numbers kept as two DWORD halves. Each operation joins the
 * halves with ToU64, computes in uint64_t and splits the result again with Store, so results wrap
 * modulo 2^64. The functions ending in 64 work on the caller's records; the operators apply the
 * same arithmetic to m_qwValue and either change it or return a new object. Operands are read
 * before anything is stored, so an output record may also be an input, which the compound
 * operators rely on.
 */
#include "lib/book/CKelmQwords.h"

#include <cstdint>
#include <cstring>

#include "platform/Trace.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("CKelmQwords");

uint64_t ToU64(const KELMQWORD* record) noexcept
{
    // The cast has to come before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<uint64_t>(record->dwHigh) << 32) | record->dwLow;
}

uint64_t ToU64(DWORD high, DWORD low) noexcept
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

void Store(uint64_t value, KELMQWORD* record) noexcept
{
    record->dwHigh = static_cast<DWORD>(value >> 32);
    record->dwLow = static_cast<DWORD>(value);
}

int Compare(uint64_t a, uint64_t b) noexcept
{
    // Compared and not subtracted, because a 64-bit difference would not fit the int result.
    return a > b ? 1 : a < b ? -1 : 0;
}

// Callers never divide by zero; should one do so, it gets quotient 0 and remainder a, which
// keeps a == q * b + r, instead of the endless loop a restoring division would run.
void Divide(uint64_t a, uint64_t b, KELMQWORD* quotient, KELMQWORD* remainder) noexcept
{
    uint64_t q = 0;
    uint64_t r = a;
    if (b == 0) {
        kTrace("division by zero");
    } else {
        q = a / b;
        r = a % b;
    }
    // Either output may be null when the caller wants only the other. The remainder is stored
    // last, so it wins if both name the same record.
    if (quotient)
        Store(q, quotient);
    if (remainder)
        Store(r, remainder);
}

CKelmQwords MakeQwords(uint64_t value) noexcept
{
    CKelmQwords result;
    Store(value, &result.m_qwValue);
    return result;
}

}  // namespace

CKelmQwords::CKelmQwords() noexcept : m_qwValue{0, 0}, m_szDigits{}, m_szText{}
{
}

CKelmQwords::~CKelmQwords() = default;

void CKelmQwords::ConvertDWORDtoQWORDS(DWORD value, KELMQWORD* record) noexcept
{
    // The DWORD widens without sign: 0x80000000 gives high 0, not 0xFFFFFFFF.
    Store(value, record);
}

void CKelmQwords::ShiftR64(KELMQWORD* record, int count) noexcept
{
    if (count <= 0)
        return;
    // Shifting a 64-bit value by 64 or more is undefined in C++, so that case is set to 0
    // explicitly. Zeros enter from the top, even for a value IsMinus reports as negative.
    Store(count >= 64 ? 0 : ToU64(record) >> count, record);
}

void CKelmQwords::ShiftL64(KELMQWORD* record, int count) noexcept
{
    if (count <= 0)
        return;
    // Bits cross between the halves: high 0, low 0x80000000 shifted by 1 gives high 1, low 0.
    Store(count >= 64 ? 0 : ToU64(record) << count, record);
}

int CKelmQwords::Comp64(const KELMQWORD* a, const KELMQWORD* b) noexcept
{
    // Unsigned order: a value negated by ChangeTo2Complement compares as a very large one.
    return Compare(ToU64(a), ToU64(b));
}

int CKelmQwords::Comp64(const KELMQWORD* a, DWORD high, DWORD low) noexcept
{
    return Compare(ToU64(a), ToU64(high, low));
}

void CKelmQwords::Add64(const KELMQWORD* a, const KELMQWORD* b, KELMQWORD* out) noexcept
{
    Store(ToU64(a) + ToU64(b), out);
}

void CKelmQwords::Add64(const KELMQWORD* a, DWORD high, DWORD low, KELMQWORD* out) noexcept
{
    Store(ToU64(a) + ToU64(high, low), out);
}

void CKelmQwords::Sub64(const KELMQWORD* a, const KELMQWORD* b, KELMQWORD* out) noexcept
{
    // Going below zero wraps: 3 - 5 gives 0xFFFFFFFFFFFFFFFE, which IsMinus reports as negative.
    Store(ToU64(a) - ToU64(b), out);
}

void CKelmQwords::Sub64(const KELMQWORD* a, DWORD high, DWORD low, KELMQWORD* out) noexcept
{
    Store(ToU64(a) - ToU64(high, low), out);
}

void CKelmQwords::Mul64(const KELMQWORD* a, const KELMQWORD* b, KELMQWORD* out) noexcept
{
    // Only the low 64 bits of the product are kept; 2^32 times 2^32 gives 0.
    Store(ToU64(a) * ToU64(b), out);
}

void CKelmQwords::Mul64(const KELMQWORD* a, DWORD high, DWORD low, KELMQWORD* out) noexcept
{
    Store(ToU64(a) * ToU64(high, low), out);
}

void CKelmQwords::Div64(const KELMQWORD* a, const KELMQWORD* b, KELMQWORD* quotient,
                        KELMQWORD* remainder) noexcept
{
    Divide(ToU64(a), ToU64(b), quotient, remainder);
}

void CKelmQwords::Div64(const KELMQWORD* a, DWORD high, DWORD low, KELMQWORD* quotient,
                        KELMQWORD* remainder) noexcept
{
    Divide(ToU64(a), ToU64(high, low), quotient, remainder);
}

void CKelmQwords::ChangeTo2Complement() noexcept
{
    // Zero stays zero, 1 becomes all ones in both halves, and a second call restores the value.
    Store(0 - ToU64(&m_qwValue), &m_qwValue);
}

// Reads the top bit as a sign. Comparison, division and GetStringNumber ignore that sign, so a
// caller working with negative values has to test it and negate first.
int CKelmQwords::IsMinus() const noexcept
{
    return (m_qwValue.dwHigh & 0x80000000u) != 0 ? 1 : 0;
}

CKelmQwords::operator DWORD() const noexcept
{
    // Saturates when the high half is in use, so 0xFFFFFFFF can mean that exact value or anything
    // larger.
    return m_qwValue.dwHigh == 0 ? m_qwValue.dwLow : 0xFFFFFFFFu;
}

CKelmQwords& CKelmQwords::operator=(DWORD value) noexcept
{
    // Clears the high half as well; text made earlier by GetStringNumber stays unchanged in its
    // buffer.
    Store(value, &m_qwValue);
    return *this;
}

CKelmQwords& CKelmQwords::operator=(const CKelmQwords& other) noexcept
{
    // The check also keeps memcpy from being given the same memory as source and target, which it
    // does not allow.
    if (this != &other) {
        m_qwValue = other.m_qwValue;
        std::memcpy(m_szDigits, other.m_szDigits, sizeof m_szDigits);
        // Overwrites this object's text, so a pointer GetStringNumber(nullptr) returned from it
        // now shows the other object's digits.
        std::memcpy(m_szText, other.m_szText, sizeof m_szText);
    }
    return *this;
}

CKelmQwords CKelmQwords::operator+(DWORD value) const noexcept
{
    return MakeQwords(ToU64(&m_qwValue) + value);
}

CKelmQwords CKelmQwords::operator+(const CKelmQwords& other) const noexcept
{
    return MakeQwords(ToU64(&m_qwValue) + ToU64(&other.m_qwValue));
}

CKelmQwords CKelmQwords::operator-(DWORD value) const noexcept
{
    return MakeQwords(ToU64(&m_qwValue) - value);
}

CKelmQwords CKelmQwords::operator-(const CKelmQwords& other) const noexcept
{
    return MakeQwords(ToU64(&m_qwValue) - ToU64(&other.m_qwValue));
}

CKelmQwords CKelmQwords::operator*(DWORD value) const noexcept
{
    // The DWORD is widened before multiplying, so 0xFFFFFFFF * 2 carries into the high half.
    return MakeQwords(ToU64(&m_qwValue) * value);
}

CKelmQwords CKelmQwords::operator*(const CKelmQwords& other) const noexcept
{
    return MakeQwords(ToU64(&m_qwValue) * ToU64(&other.m_qwValue));
}

CKelmQwords CKelmQwords::operator/(DWORD value) const noexcept
{
    CKelmQwords result;
    // The divisor is passed as high 0, low value. A zero divisor leaves the result 0.
    Div64(&m_qwValue, 0, value, &result.m_qwValue, nullptr);
    return result;
}

CKelmQwords CKelmQwords::operator/(const CKelmQwords& other) const noexcept
{
    CKelmQwords result;
    Div64(&m_qwValue, &other.m_qwValue, &result.m_qwValue, nullptr);
    return result;
}

CKelmQwords CKelmQwords::operator%(DWORD value) const noexcept
{
    CKelmQwords result;
    // With a zero divisor the result is the dividend itself.
    Div64(&m_qwValue, 0, value, nullptr, &result.m_qwValue);
    return result;
}

CKelmQwords CKelmQwords::operator%(const CKelmQwords& other) const noexcept
{
    CKelmQwords result;
    Div64(&m_qwValue, &other.m_qwValue, nullptr, &result.m_qwValue);
    return result;
}

CKelmQwords& CKelmQwords::operator+=(DWORD value) noexcept
{
    Add64(&m_qwValue, 0, value, &m_qwValue);
    return *this;
}

CKelmQwords& CKelmQwords::operator+=(const CKelmQwords& other) noexcept
{
    Add64(&m_qwValue, &other.m_qwValue, &m_qwValue);
    return *this;
}

CKelmQwords& CKelmQwords::operator-=(DWORD value) noexcept
{
    Sub64(&m_qwValue, 0, value, &m_qwValue);
    return *this;
}

CKelmQwords& CKelmQwords::operator-=(const CKelmQwords& other) noexcept
{
    Sub64(&m_qwValue, &other.m_qwValue, &m_qwValue);
    return *this;
}

CKelmQwords& CKelmQwords::operator*=(DWORD value) noexcept
{
    Mul64(&m_qwValue, 0, value, &m_qwValue);
    return *this;
}

CKelmQwords& CKelmQwords::operator*=(const CKelmQwords& other) noexcept
{
    Mul64(&m_qwValue, &other.m_qwValue, &m_qwValue);
    return *this;
}

CKelmQwords& CKelmQwords::operator/=(DWORD value) noexcept
{
    Div64(&m_qwValue, 0, value, &m_qwValue, nullptr);
    return *this;
}

CKelmQwords& CKelmQwords::operator/=(const CKelmQwords& other) noexcept
{
    // `other` may be this same object: both operands are read before the quotient is stored, so a
    // nonzero x /= x gives 1.
    Div64(&m_qwValue, &other.m_qwValue, &m_qwValue, nullptr);
    return *this;
}

CKelmQwords& CKelmQwords::operator%=(DWORD value) noexcept
{
    Div64(&m_qwValue, 0, value, nullptr, &m_qwValue);
    return *this;
}

CKelmQwords& CKelmQwords::operator%=(const CKelmQwords& other) noexcept
{
    Div64(&m_qwValue, &other.m_qwValue, nullptr, &m_qwValue);
    return *this;
}

bool CKelmQwords::operator==(DWORD value) const noexcept
{
    // The high half must be 0 for a match: high 1, low 5 is not equal to 5.
    return Comp64(&m_qwValue, 0, value) == 0;
}

bool CKelmQwords::operator==(const CKelmQwords& other) const noexcept
{
    return Comp64(&m_qwValue, &other.m_qwValue) == 0;
}

bool CKelmQwords::operator!=(DWORD value) const noexcept
{
    return Comp64(&m_qwValue, 0, value) != 0;
}

bool CKelmQwords::operator!=(const CKelmQwords& other) const noexcept
{
    return Comp64(&m_qwValue, &other.m_qwValue) != 0;
}

bool CKelmQwords::operator<(DWORD value) const noexcept
{
    return Comp64(&m_qwValue, 0, value) < 0;
}

bool CKelmQwords::operator<(const CKelmQwords& other) const noexcept
{
    return Comp64(&m_qwValue, &other.m_qwValue) < 0;
}

bool CKelmQwords::operator>(DWORD value) const noexcept
{
    return Comp64(&m_qwValue, 0, value) > 0;
}

bool CKelmQwords::operator>(const CKelmQwords& other) const noexcept
{
    return Comp64(&m_qwValue, &other.m_qwValue) > 0;
}

bool CKelmQwords::operator<=(DWORD value) const noexcept
{
    return Comp64(&m_qwValue, 0, value) <= 0;
}

bool CKelmQwords::operator<=(const CKelmQwords& other) const noexcept
{
    return Comp64(&m_qwValue, &other.m_qwValue) <= 0;
}

bool CKelmQwords::operator>=(DWORD value) const noexcept
{
    return Comp64(&m_qwValue, 0, value) >= 0;
}

bool CKelmQwords::operator>=(const CKelmQwords& other) const noexcept
{
    return Comp64(&m_qwValue, &other.m_qwValue) >= 0;
}

// Writes the value as unsigned decimal, at most 20 digits and a terminator, so a caller's buffer
// needs 21 bytes. With null the text goes to m_szText, which belongs to this object and is
// overwritten by the next such call.
char* CKelmQwords::GetStringNumber(char* out) noexcept
{
    if (!out)
        out = m_szText;
    uint64_t rest = ToU64(&m_qwValue);
    size_t digitCount = 0;
    // Runs at least once so that 0 gives "0". Digits come out lowest first: 120 is stored as '0',
    // '2', '1' and the loop below reverses it.
    do {
        m_szDigits[digitCount++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    for (size_t i = 0; i < digitCount; ++i)
        out[i] = m_szDigits[digitCount - 1 - i];
    out[digitCount] = '\0';
    return out;
}
