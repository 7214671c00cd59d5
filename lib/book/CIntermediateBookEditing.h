// The edge of the book's edits and the two record chains as the edits see them. Internal
// to lib/book: included by the source files that edit chains and totals.
#pragma once

#include "lib/book/BookStatus.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/book/ImdRecords.h"
#include "lib/book/RecordChain.h"

template <class Edit>
bool CIntermediateBook::RunEdit(Edit&& edit)
{
    if (!KeepError(BeginCall(Access::Write))) return false;
    const BookTotals totals = m_Totals;
    const kelm::book::BookStatus status = AllOrNothing([&] { return edit(); });
    if (status != kelm::book::BookStatus::Ok) {
        (void)ReloadHeader();
        m_Totals = totals;
    }
    return KeepError(status);
}

template <class Edit>
bool CIntermediateBook::RunPhraseEdit(int sectionId, int phraseId, Edit&& edit)
{
    return RunEdit([&] {
        IMD_SECTION_DATA section{};
        IMD_PHRASE_DATA phrase{};
        if (const kelm::book::BookStatus status = LoadLiveSectionAndPhrase(sectionId, section, phraseId, phrase);
            status != kelm::book::BookStatus::Ok)
            return status;
        return edit(section, phrase);
    });
}

/// The book's record access as the chain store of both record kinds (lib/book/
/// RecordChain.h): reads of live records and writes through the undo hook.
class CIntermediateBook::ChainStore {
public:
    explicit ChainStore(CIntermediateBook& book) noexcept : m_book(book) {}
    kelm::book::BookStatus Read(int id, IMD_SECTION_DATA& record) { return m_book.LoadSection(id, record); }
    kelm::book::BookStatus Read(int id, IMD_PHRASE_DATA& record) { return m_book.LoadPhrase(id, record); }
    kelm::book::BookStatus Write(int id, const IMD_SECTION_DATA& record) { return m_book.StoreSection(id, record); }
    kelm::book::BookStatus Write(int id, const IMD_PHRASE_DATA& record) { return m_book.StorePhrase(id, record); }

private:
    CIntermediateBook& m_book;
};

/// The book's section chain (ends in the header) and a section's phrase chain (ends in
/// the section record the caller holds and writes).
struct CIntermediateBook::SectionChain
    : private CIntermediateBook::ChainStore,
      public kelm::book::RecordChain<kelm::book::SectionChainTraits, CIntermediateBook::ChainStore> {
    explicit SectionChain(CIntermediateBook& book)
        : ChainStore(book),
          RecordChain(static_cast<ChainStore&>(*this), book.m_Header.iFirstSecID, book.m_Header.iLastSecID,
                      book.SectionRecordCount())
    {
    }
};

struct CIntermediateBook::PhraseChain
    : private CIntermediateBook::ChainStore,
      public kelm::book::RecordChain<kelm::book::PhraseChainTraits, CIntermediateBook::ChainStore> {
    PhraseChain(CIntermediateBook& book, IMD_SECTION_DATA& section)
        : ChainStore(book),
          RecordChain(static_cast<ChainStore&>(*this), section.iFirstPhrID, section.iLastPhrID,
                      book.PhraseRecordCount())
    {
    }
};
