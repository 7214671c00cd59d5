/*
 * Checks CKelmQwords, a 64-bit number kept as a high and a low 32-bit word, against the compiler's
 * own wide integers. Make splits a native value into the two words, the operator or primitive
 * under test runs, and Wide joins the result into 128 bits, where the expected value can be worked
 * out without overflow and then reduced to 64 bits. The two pair tests run over kValues crossed
 * with itself; the later tests cover decimal text, wrap-around, saturation, shifts, optional
 * outputs and a zero divisor. Comparisons on U128 use EXPECT_TRUE, so the traced operands are what
 * identifies a failing pair.
 */
#include "lib/book/CKelmQwords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Trace.h"

namespace {

using U128 = unsigned __int128;
// The modulus of the class's arithmetic. It needs 65 bits, which is why the expected values are
// computed in U128 and not in uint64_t.
constexpr U128 kTwo64 = static_cast<U128>(1) << 64;

// Splits the value by shifting and truncating: 0x100000001 becomes high word 1 and low word 1. The
// fields are set directly, so no constructor or operator under test takes part.
CKelmQwords Make(uint64_t value)
{
    CKelmQwords q;
    q.m_qwValue.dwHigh = static_cast<DWORD>(value >> 32);
    q.m_qwValue.dwLow = static_cast<DWORD>(value);
    return q;
}

U128 Wide(const KELMQWORD& record)
{
    // The cast has to come before the shift: shifting a 32-bit DWORD by 32 is undefined, and the
    // high word would be lost.
    return (static_cast<U128>(record.dwHigh) << 32) | record.dwLow;
}

U128 Wide(const CKelmQwords& q)
{
    return Wide(q.m_qwValue);
}

// Decimal text worked out with 128-bit arithmetic, independent of the class.
std::string Decimal(U128 value)
{
    std::string digits;
    // The loop body runs once even for 0, which gives "0" and not an empty text. Digits come out
    // lowest first, so each one is inserted at the front: 12 yields "2", then "12".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::string Hex(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Values around every carry and borrow across the two words, and the largest ones.
const uint64_t kValues[] = {
    0,
    1,
    2,
    9,
    10,
    0x7FFFFFFFull,
    0x80000000ull,
    0xFFFFFFFEull,
    0xFFFFFFFFull,
    0x100000000ull,
    0x100000001ull,
    0x1FFFFFFFFull,
    0xFFFFFFFF00000000ull,
    0xFFFFFFFF80000000ull,
    0x7FFFFFFFFFFFFFFFull,
    0x8000000000000000ull,
    0x8000000000000001ull,
    9999999999999999999ull,
    10000000000000000000ull,
    12345678901234567890ull,
    0x00000003B9ACA000ull,  // 16,000,000,000 bytes: both words set
    0xFFFFFFFFFFFFFFFEull,
    0xFFFFFFFFFFFFFFFFull,
};

// Takes each ordered pair, so a - b and b - a are both covered, as are pairs of equal values.
// Results are expected modulo 2^64, as with unsigned native arithmetic.
TEST(CKelmQwordsTest, ArithmeticMatchesWideIntegersForEveryPair)
{
    for (uint64_t a : kValues) {
        for (uint64_t b : kValues) {
            SCOPED_TRACE(Hex(a) + " op " + Hex(b));
            const CKelmQwords qa = Make(a);
            const CKelmQwords qb = Make(b);
            const U128 wa = a;
            const U128 wb = b;
            EXPECT_TRUE(Wide(qa + qb) == (wa + wb) % kTwo64);
            // Adding 2^64 first keeps the difference from dropping below zero: 0 - 1 is computed
            // as 2^64 - 1, which is the wrapped result.
            EXPECT_TRUE(Wide(qa - qb) == (wa + kTwo64 - wb) % kTwo64);
            // The product of two 64-bit values is below 2^128, so it is exact here before the
            // reduction.
            EXPECT_TRUE(Wide(qa * qb) == (wa * wb) % kTwo64);
            // A zero divisor has its own test below, since native division by zero is undefined
            // and could not supply an expected value.
            if (b != 0) {
                EXPECT_TRUE(Wide(qa / qb) == wa / wb);
                EXPECT_TRUE(Wide(qa % qb) == wa % wb);
            }
            // The 32-bit operand forms take the low word of b as the whole operand.
            const DWORD low = static_cast<DWORD>(b);
            EXPECT_TRUE(Wide(qa + low) == (wa + low) % kTwo64);
            EXPECT_TRUE(Wide(qa - low) == (wa + kTwo64 - low) % kTwo64);
            EXPECT_TRUE(Wide(qa * low) == (wa * low) % kTwo64);
            // Tested apart from b: for b = 0x100000000 the low word is 0 although b is not.
            if (low != 0) {
                EXPECT_TRUE(Wide(qa / low) == wa / low);
                EXPECT_TRUE(Wide(qa % low) == wa % low);
            }
            // The compound forms, and the primitives with an output that is also an input.
            CKelmQwords sum = qa;
            sum += qb;
            EXPECT_TRUE(Wide(sum) == Wide(qa + qb));
            CKelmQwords product = qa;
            product *= qb;
            EXPECT_TRUE(Wide(product) == Wide(qa * qb));
            CKelmQwords difference = qa;
            difference -= low;
            EXPECT_TRUE(Wide(difference) == Wide(qa - low));
            KELMQWORD record = qa.m_qwValue;
            // One record serves as both operands and the output, so the primitive must have read
            // what it needs before it overwrites a word.
            CKelmQwords::Sub64(&record, &record, &record);
            EXPECT_TRUE(Wide(record) == 0);
            record = qa.m_qwValue;
            CKelmQwords::Add64(&record, qb.m_qwValue.dwHigh, qb.m_qwValue.dwLow, &record);
            EXPECT_TRUE(Wide(record) == Wide(qa + qb));
            record = qa.m_qwValue;
            CKelmQwords::Mul64(&record, qb.m_qwValue.dwHigh, qb.m_qwValue.dwLow, &record);
            EXPECT_TRUE(Wide(record) == Wide(qa * qb));
            if (b != 0) {
                KELMQWORD quotient = qa.m_qwValue;
                KELMQWORD remainder{};
                // The quotient overwrites the dividend here, yet the remainder must still be that
                // of the original dividend.
                CKelmQwords::Div64(&quotient, &qb.m_qwValue, &quotient, &remainder);
                EXPECT_TRUE(Wide(quotient) == wa / wb);
                EXPECT_TRUE(Wide(remainder) == wa % wb);
                CKelmQwords dividend = qa;
                dividend %= qb;
                EXPECT_TRUE(Wide(dividend) == wa % wb);
                dividend = qa;
                dividend /= qb;
                EXPECT_TRUE(Wide(dividend) == wa / wb);
            }
        }
    }
}

TEST(CKelmQwordsTest, ComparisonsMatchWideIntegersForEveryPair)
{
    for (uint64_t a : kValues) {
        for (uint64_t b : kValues) {
            SCOPED_TRACE(Hex(a) + " vs " + Hex(b));
            const CKelmQwords qa = Make(a);
            const CKelmQwords qb = Make(b);
            EXPECT_EQ(qa == qb, a == b);
            EXPECT_EQ(qa != qb, a != b);
            EXPECT_EQ(qa < qb, a < b);
            EXPECT_EQ(qa > qb, a > b);
            EXPECT_EQ(qa <= qb, a <= b);
            EXPECT_EQ(qa >= qb, a >= b);
            // Comp64 answers exactly 1, -1 or 0, not just a value with the right sign.
            EXPECT_EQ(CKelmQwords::Comp64(&qa.m_qwValue, &qb.m_qwValue), a > b ? 1 : a < b ? -1 : 0);
            // A 32-bit operand counts as high word 0: `<` holds only for a high word of 0.
            const DWORD low = static_cast<DWORD>(b);
            EXPECT_EQ(qa == low, a == low);
            EXPECT_EQ(qa != low, a != low);
            EXPECT_EQ(qa < low, a < low);
            EXPECT_EQ(qa > low, a > low);
            EXPECT_EQ(qa <= low, a <= low);
            EXPECT_EQ(qa >= low, a >= low);
            EXPECT_EQ(CKelmQwords::Comp64(&qa.m_qwValue, 0, low), a > low ? 1 : a < low ? -1 : 0);
        }
    }
}

TEST(CKelmQwordsTest, DecimalTextMatchesWideIntegers)
{
    for (uint64_t value : kValues) {
        SCOPED_TRACE(Hex(value));
        CKelmQwords q = Make(value);
        // Room for the 20 digits of the largest value and the terminating NUL.
        char text[21];
        // With the array full of 'x', no stray zero byte can stand in for the terminator that
        // GetStringNumber has to write.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(q.GetStringNumber(text), text);
        EXPECT_EQ(std::string(text), Decimal(value));
    }
    CKelmQwords largest = Make(UINT64_MAX);
    char text[21];
    EXPECT_STREQ(largest.GetStringNumber(text), "18446744073709551615");  // 20 digits, no sign
    CKelmQwords zero;
    const char* own = zero.GetStringNumber(nullptr);
    EXPECT_STREQ(own, "0");
    EXPECT_EQ(zero.GetStringNumber(nullptr), own);  // the object's own buffer
}

TEST(CKelmQwordsTest, WrapAroundAndTwosComplement)
{
    CKelmQwords allOnes = Make(UINT64_MAX);
    // The carry runs out of the low word, through the high word and off the top, leaving 0.
    EXPECT_TRUE(allOnes + 1u == 0u);
    CKelmQwords zero;
    CKelmQwords minusOne = zero - 1u;
    EXPECT_TRUE(Wide(minusOne) == UINT64_MAX);
    // The sign is the top bit of the high word: all ones counts as minus, while
    // 0x7FFFFFFFFFFFFFFF, the largest value with that bit clear, does not.
    EXPECT_NE(minusOne.IsMinus(), 0);
    EXPECT_EQ(Make(0x7FFFFFFFFFFFFFFFull).IsMinus(), 0);

    CKelmQwords carry = Make(0xFFFFFFFFull);
    carry += 1u;
    EXPECT_EQ(carry.m_qwValue.dwHigh, 1u);
    EXPECT_EQ(carry.m_qwValue.dwLow, 0u);

    const uint64_t complements[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, 0x8000000000000000ull, UINT64_MAX};
    for (uint64_t value : complements) {
        SCOPED_TRACE(Hex(value));
        CKelmQwords q = Make(value);
        q.ChangeTo2Complement();
        // The outer reduction matters for 0, where 2^64 - 0 must come back to 0.
        // 0x8000000000000000 is its own complement, and 0x100000000 becomes 0xFFFFFFFF00000000.
        EXPECT_TRUE(Wide(q) == (kTwo64 - value) % kTwo64);
    }
}

TEST(CKelmQwordsTest, LowWordConversionSaturates)
{
    struct Case {
        uint64_t value;
        DWORD low;
    };
    // A value with a nonzero high word converts to 0xFFFFFFFF instead of losing its upper bits, so
    // 0x100000000 does not turn into 0. The result 0xFFFFFFFF therefore means "this or more".
    const Case cases[] = {{0, 0}, {0xFFFFFFFEull, 0xFFFFFFFEu}, {0xFFFFFFFFull, 0xFFFFFFFFu},
                          {0x100000000ull, 0xFFFFFFFFu}, {UINT64_MAX, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.value));
        EXPECT_EQ(static_cast<DWORD>(Make(c.value)), c.low);
    }
    CKelmQwords assigned = Make(UINT64_MAX);
    assigned = 5u;  // an unsigned long becomes high word 0
    EXPECT_TRUE(Wide(assigned) == 5);
}

TEST(CKelmQwordsTest, ShiftsTable)
{
    const int counts[] = {-1, 0, 1, 31, 32, 33, 63, 64, 65};
    // The first value has bits 63, 32, 31 and 0 set, the two ends of both words, so a bit lost or
    // doubled at the word boundary shows up.
    for (uint64_t value : {uint64_t{0x8000000180000001ull}, uint64_t{UINT64_MAX}}) {
        for (int count : counts) {
            SCOPED_TRACE(Hex(value) + " by " + std::to_string(count));
            KELMQWORD left = Make(value).m_qwValue;
            KELMQWORD right = left;
            CKelmQwords::ShiftL64(&left, count);
            CKelmQwords::ShiftR64(&right, count);
            // A native shift by a negative count or by 64 and more is undefined, so those cases
            // are spelled out: a count of 0 or less changes nothing and 64 or more clears the
            // value. For the first value, 33 to the left leaves 0x200000000.
            const uint64_t expectLeft = count <= 0 ? value : count >= 64 ? 0 : value << count;
            const uint64_t expectRight = count <= 0 ? value : count >= 64 ? 0 : value >> count;
            EXPECT_TRUE(Wide(left) == expectLeft);
            EXPECT_TRUE(Wide(right) == expectRight);
        }
    }
    // Starts with a nonzero high word, so the conversion has to clear it and not just store the
    // low one.
    KELMQWORD record{7, 7};
    CKelmQwords::ConvertDWORDtoQWORDS(0xFFFFFFFFu, &record);
    EXPECT_EQ(record.dwHigh, 0u);
    EXPECT_EQ(record.dwLow, 0xFFFFFFFFu);
}

TEST(CKelmQwordsTest, Div64StoresOnlyTheResultsAskedFor)
{
    // The dividend is larger than 32 bits, so the division by 1000 has to carry a remainder from
    // the high word into the low one.
    const KELMQWORD dividend = Make(1000000000007ull).m_qwValue;
    KELMQWORD remainder{};
    CKelmQwords::Div64(&dividend, 0, 1000, nullptr, &remainder);
    EXPECT_TRUE(Wide(remainder) == 7);
    CKelmQwords::Div64(&dividend, 0, 1000, nullptr, nullptr);  // nothing to store, no crash
}

TEST(CKelmQwordsTest, DivisionByZeroReturnsZeroQuotientAndTheDividend)
{
    // Must exist before the first division, so that the trace text checked at the end is captured.
    kelm::platform::TraceCapture trace;
    const CKelmQwords value = Make(0x123456789ABCDEFull);
    const CKelmQwords zero;
    EXPECT_TRUE(Wide(value / zero) == 0);
    EXPECT_TRUE(Wide(value % zero) == Wide(value));
    EXPECT_TRUE(Wide(value / 0u) == 0);
    EXPECT_TRUE(Wide(value % 0u) == Wide(value));
    CKelmQwords compound = value;
    compound /= 0u;
    EXPECT_TRUE(Wide(compound) == 0);
    compound = value;
    compound %= zero;
    EXPECT_TRUE(Wide(compound) == Wide(value));
    // Starts as nonzero so that a quotient left unwritten is noticed; unlike a null output, a zero
    // divisor still stores both results.
    KELMQWORD quotient{1, 1};
    KELMQWORD remainder{};
    CKelmQwords::Div64(&value.m_qwValue, 0, 0, &quotient, &remainder);
    EXPECT_TRUE(Wide(quotient) == 0);
    EXPECT_TRUE(Wide(remainder) == Wide(value));
    EXPECT_TRUE(trace.Contains("division by zero"));
}

}  // namespace
