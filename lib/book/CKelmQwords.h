// The library's unsigned 64-bit number for byte counts of files, books and discs, kept as
// two 32-bit words (callers pass 64-bit sizes as pairs of 32-bit words).
#pragma once

#include "platform/WinTypes.h"

/// A 64-bit unsigned value as two 32-bit words, high word first. An in-memory record only:
/// files that hold 64-bit sizes write the two words where their own layout says.
struct KELMQWORD {
    DWORD dwHigh;  ///< bits 63..32
    DWORD dwLow;   ///< bits 31..0
};

/// Unsigned 64-bit number with arithmetic modulo 2^64, comparisons and decimal text.
/// A plain value: copied whole, used by one thread at a time. Every 32-bit operand is taken
/// as high word 0. Division by zero gives quotient 0 and remainder = dividend (so that
/// dividend == quotient * divisor + remainder still holds) and is traced.
class CKelmQwords {
public:
    /// Value 0.
    CKelmQwords() noexcept;
    virtual ~CKelmQwords();
    CKelmQwords(const CKelmQwords&) noexcept = default;

    // Primitives on records; they touch only their arguments, and any argument may be the
    // same record as the output.

    /// High word 0, low word value.
    static void ConvertDWORDtoQWORDS(DWORD value, KELMQWORD* record) noexcept;
    /// Logical shift right / left by count bits (count <= 0: nothing; >= 64: zero).
    static void ShiftR64(KELMQWORD* record, int count) noexcept;
    static void ShiftL64(KELMQWORD* record, int count) noexcept;
    /// 1 when a > b, -1 when a < b, 0 when equal (unsigned).
    [[nodiscard]] static int Comp64(const KELMQWORD* a, const KELMQWORD* b) noexcept;
    [[nodiscard]] static int Comp64(const KELMQWORD* a, DWORD high, DWORD low) noexcept;
    /// out = a + b modulo 2^64.
    static void Add64(const KELMQWORD* a, const KELMQWORD* b, KELMQWORD* out) noexcept;
    static void Add64(const KELMQWORD* a, DWORD high, DWORD low, KELMQWORD* out) noexcept;
    /// out = a - b modulo 2^64 (a smaller a wraps to a large value).
    static void Sub64(const KELMQWORD* a, const KELMQWORD* b, KELMQWORD* out) noexcept;
    static void Sub64(const KELMQWORD* a, DWORD high, DWORD low, KELMQWORD* out) noexcept;
    /// out = the low 64 bits of a * b.
    static void Mul64(const KELMQWORD* a, const KELMQWORD* b, KELMQWORD* out) noexcept;
    static void Mul64(const KELMQWORD* a, DWORD high, DWORD low, KELMQWORD* out) noexcept;
    /// Unsigned division; each result is stored only when its pointer is not null.
    static void Div64(const KELMQWORD* a, const KELMQWORD* b, KELMQWORD* quotient,
                      KELMQWORD* remainder) noexcept;
    static void Div64(const KELMQWORD* a, DWORD high, DWORD low, KELMQWORD* quotient,
                      KELMQWORD* remainder) noexcept;

    /// value = 0 - value.
    void ChangeTo2Complement() noexcept;
    /// Nonzero when bit 63 is set.
    [[nodiscard]] int IsMinus() const noexcept;
    /// The low word when the high word is 0, else 0xFFFFFFFF (saturates). Explicit, so that
    /// `q + 5` picks the 32-bit operator and no count is cut silently.
    explicit operator DWORD() const noexcept;

    CKelmQwords& operator=(DWORD value) noexcept;
    CKelmQwords& operator=(const CKelmQwords& other) noexcept;

    CKelmQwords operator+(DWORD value) const noexcept;
    CKelmQwords operator+(const CKelmQwords& other) const noexcept;
    CKelmQwords operator-(DWORD value) const noexcept;
    CKelmQwords operator-(const CKelmQwords& other) const noexcept;
    CKelmQwords operator*(DWORD value) const noexcept;
    CKelmQwords operator*(const CKelmQwords& other) const noexcept;
    CKelmQwords operator/(DWORD value) const noexcept;
    CKelmQwords operator/(const CKelmQwords& other) const noexcept;
    CKelmQwords operator%(DWORD value) const noexcept;
    CKelmQwords operator%(const CKelmQwords& other) const noexcept;

    CKelmQwords& operator+=(DWORD value) noexcept;
    CKelmQwords& operator+=(const CKelmQwords& other) noexcept;
    CKelmQwords& operator-=(DWORD value) noexcept;
    CKelmQwords& operator-=(const CKelmQwords& other) noexcept;
    CKelmQwords& operator*=(DWORD value) noexcept;
    CKelmQwords& operator*=(const CKelmQwords& other) noexcept;
    CKelmQwords& operator/=(DWORD value) noexcept;
    CKelmQwords& operator/=(const CKelmQwords& other) noexcept;
    CKelmQwords& operator%=(DWORD value) noexcept;
    CKelmQwords& operator%=(const CKelmQwords& other) noexcept;

    bool operator==(DWORD value) const noexcept;
    bool operator==(const CKelmQwords& other) const noexcept;
    bool operator!=(DWORD value) const noexcept;
    bool operator!=(const CKelmQwords& other) const noexcept;
    bool operator<(DWORD value) const noexcept;
    bool operator<(const CKelmQwords& other) const noexcept;
    bool operator>(DWORD value) const noexcept;
    bool operator>(const CKelmQwords& other) const noexcept;
    bool operator<=(DWORD value) const noexcept;
    bool operator<=(const CKelmQwords& other) const noexcept;
    bool operator>=(DWORD value) const noexcept;
    bool operator>=(const CKelmQwords& other) const noexcept;

    /// Writes the value in decimal (no sign, no leading zeros, "0" for zero; at most 20
    /// digits) to out, which must hold 21 bytes, and returns out. Null out: the text goes to
    /// the object's own buffer, valid until the next call or the object's end.
    char* GetStringNumber(char* out) noexcept;

    KELMQWORD m_qwValue;  ///< the number; callers read and set the two words directly

private:
    char m_szDigits[128];  ///< digits of the last GetStringNumber, least significant first
    char m_szText[128];    ///< default output of GetStringNumber
};
