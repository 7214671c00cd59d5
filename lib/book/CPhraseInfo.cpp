// The navigation position record: owned texts with 16-bit capacities, and the values.
#include "lib/book/CPhraseInfo.h"

#include <cstring>

#include "platform/CodePage.h"

namespace {

// The limit is 65,534 bytes of text, so that with the NUL the capacity reaches at most 65,535, the
// largest WORD.
constexpr size_t kMaxTextBytes = 0xFFFF - 1;  // the capacity, NUL included, fits 16 bits

}  // namespace

// The base is default-constructed, so the copy is in no list and its data word is null. The
// members start empty, so the assignment gives the copy buffers of its own.
CPhraseInfo::CPhraseInfo(const CPhraseInfo& other) : CProtoElement()
{
    *this = other;
}

CPhraseInfo::~CPhraseInfo() = default;

// Leaves the list links and the data word alone, so an item that is still linked keeps its place.
void CPhraseInfo::Delete() noexcept
{
    m_pszFilePath.reset();
    m_wFilePathSize = 0;
    m_pszCaption.reset();
    m_wCaptionSize = 0;
    m_dwClipBegin = m_dwReserved = m_dwClipEnd = m_dwElapsed = m_dwCarried = 0;
    m_dwFlags = 0;
    m_wHeadingLevel = m_wPageNo = 0;
    m_dwElementNo = m_dwSectionNo = m_dwPhraseNo = m_dwExtraNo = 0;
}

CPhraseInfo& CPhraseInfo::operator=(const CPhraseInfo& other)
{
    if (this == &other) return *this;
    CopyText(m_pszFilePath, m_wFilePathSize, other.m_pszFilePath.get());
    CopyText(m_pszCaption, m_wCaptionSize, other.m_pszCaption.get());
    m_dwClipBegin = other.m_dwClipBegin;
    m_dwReserved = other.m_dwReserved;
    m_dwClipEnd = other.m_dwClipEnd;
    m_dwElapsed = other.m_dwElapsed;
    m_dwCarried = other.m_dwCarried;
    m_dwFlags = other.m_dwFlags;
    m_wHeadingLevel = other.m_wHeadingLevel;
    m_wPageNo = other.m_wPageNo;
    m_dwElementNo = other.m_dwElementNo;
    m_dwSectionNo = other.m_dwSectionNo;
    m_dwPhraseNo = other.m_dwPhraseNo;
    m_dwExtraNo = other.m_dwExtraNo;
    return *this;
}

// Texts, times and levels are not compared: two tail records with phrase numbers 5 and 9 are
// equal.
bool CPhraseInfo::operator==(const CPhraseInfo& other) const noexcept
{
    if (m_dwFlags != other.m_dwFlags) return false;
    if (m_dwFlags & PHRINFO_ENDS_MASK) return true;
    return m_dwElementNo == other.m_dwElementNo && m_dwSectionNo == other.m_dwSectionNo &&
           m_dwPhraseNo == other.m_dwPhraseNo;
}

void CPhraseInfo::SetFilePath(const char* path)
{
    StoreText(m_pszFilePath, m_wFilePathSize, path);
}

void CPhraseInfo::SetCaption(const char* caption)
{
    StoreText(m_pszCaption, m_wCaptionSize, caption);
}

// A buffer grows but never shrinks here: storing "abcd" sets capacity 5, and a later "x" reuses it
// with capacity still 5.
void CPhraseInfo::StoreText(std::unique_ptr<char[]>& buffer, WORD& capacity, const char* text)
{
    if (text == nullptr) text = "";
    const size_t length = kelm::platform::Cp932PrefixLength(text, kMaxTextBytes);
    if (!buffer || length + 1 > capacity) {
        // Allocate before touching the old buffer: text may point into it.
        auto grown = std::make_unique<char[]>(length + 1);
        std::memcpy(grown.get(), text, length);
        grown[length] = '\0';
        buffer = std::move(grown);
        capacity = static_cast<WORD>(length + 1);
        return;
    }
    // The text may overlap the buffer, as when a caption is set from a later part of itself, so
    // memcpy would not do.
    std::memmove(buffer.get(), text, length);
    buffer[length] = '\0';
}

void CPhraseInfo::CopyText(std::unique_ptr<char[]>& buffer, WORD& capacity, const char* source)
{
    // Keeps "no text" apart from "", which StoreText would store for null.
    if (source == nullptr) {
        buffer.reset();
        capacity = 0;
        return;
    }
    StoreText(buffer, capacity, source);
}
