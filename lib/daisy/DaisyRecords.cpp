/*
 * Sets the start values of the records that the DAISY readers and writers fill, and resets them
 * for reuse. The constructors go through Init, so a new record and a reused one start alike,
 * except for the kind flags of CDaisyInformation. Book metadata starts at zero, while positions
 * and times in the other records start at 0xFFFFFFFF, because 0 is a real offset or time there.
 */
#include "lib/daisy/DaisyRecords.h"

CBookInformation::CBookInformation() { Init(); }

CBookInformation::~CBookInformation() = default;

void CBookInformation::Init()
{
    // Every text, not only those the NCC reader fills: a reader that reuses the record for
    // another book must not leave the last book's genre or producer behind.
    for (CString* text : {&m_strTitle, &m_strAuthor, &m_strSource, &m_strIdentifier, &m_strPublisher,
                          &m_strGenerator, &m_strGenre, &m_strGenreScheme, &m_strLanguage, &m_strCharset,
                          &m_strNarrator, &m_strProducer, &m_strScriptFile, &m_strScriptType})
        text->Empty();
    // Members are reset through this list, so a number added to the class must be added here as
    // well.
    for (DWORD* number : {&m_dwDepth, &m_dwTotalTime, &m_dwMaxPageNormal, &m_dwPageNormal, &m_dwPageFront,
                          &m_dwPageSpecial, &m_dwTocItems, &m_dwReserved1, &m_dwReserved2, &m_dwSetSize,
                          &m_dwSetNumber, &m_dwNccFileSize, &m_dwScriptCount})
        *number = 0;
}

CDaisyElement::~CDaisyElement() = default;

CDaisyInformation::CDaisyInformation() noexcept
{
    Init();
    // Must follow Init, which sets 0xFFFF. As the flags take part in operator==, a newly built
    // record differs from one that has been through Init again.
    m_wFlags = 0x00FF;
}

CDaisyInformation::~CDaisyInformation() = default;

void CDaisyInformation::Init() noexcept
{
    m_wFlags = 0xFFFF;
    m_dwElementNo = m_dwNccPos = m_dwPhraseFileOffset = m_dwElapsed = 0xFFFFFFFF;
    // Only the first byte is cleared, which empties each text as a C string; older bytes may
    // remain behind it.
    m_szRel[0] = m_szPhraseFile[0] = m_szFragment[0] = '\0';
    m_dwOrdinal = m_dwLevel = 0xFFFFFFFF;
    m_byState = 0;
}

bool CDaisyInformation::operator==(const CDaisyInformation& other) const noexcept
{
    return m_wFlags == other.m_wFlags && m_dwElementNo == other.m_dwElementNo && m_dwNccPos == other.m_dwNccPos &&
           m_dwPhraseFileOffset == other.m_dwPhraseFileOffset && m_dwElapsed == other.m_dwElapsed &&
           m_dwOrdinal == other.m_dwOrdinal && m_dwLevel == other.m_dwLevel;
}

CSectionInformation::CSectionInformation() { Init(); }

CSectionInformation::~CSectionInformation() = default;

void CSectionInformation::Init()
{
    m_dwTotalElapsed = m_dwTimeInThis = 0xFFFFFFFF;
    for (CString* text : {&m_strGenerator, &m_strTitle, &m_strCaption, &m_strIdentifier, &m_strCharset})
        text->Empty();
}

CPhraseInformation::CPhraseInformation() noexcept { Init(); }

CPhraseInformation::~CPhraseInformation() = default;

void CPhraseInformation::Init() noexcept
{
    m_szSource[0] = m_szValue[0] = '\0';
    m_dwOffset = m_dwClipBegin = m_dwClipEnd = m_dwElapsed = 0xFFFFFFFF;
    m_byKind = 255;
}

CPhraseInformation& CPhraseInformation::operator=(const CPhraseInformation* other) noexcept
{
    // Assigning the dereferenced record picks the by-reference operator, so this does not call
    // itself.
    if (other) return *this = *other;
    m_szSource[0] = m_szValue[0] = '\0';
    // Zeros here, not the 0xFFFFFFFF and 255 of Init: a record assigned from null reads as offset
    // 0 and kind 0, not as unknown.
    m_dwOffset = m_dwClipBegin = m_dwClipEnd = m_dwElapsed = 0;
    m_byKind = 0;
    return *this;
}
