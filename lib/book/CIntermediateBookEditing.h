// The edit scope and the two record chains as the book's edits see them. Internal to
// lib/book: included by the source files that edit chains and totals.
#pragma once

#include "lib/book/BookStatus.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/book/ImdRecords.h"
#include "lib/book/RecordChain.h"

/// Keeps the book's in-memory state true to the files when an edit fails half way: the
/// header is read back from "Ncc.imdn" and the totals and heading level restored.
class CIntermediateBook::EditScope {
public:
    explicit EditScope(CIntermediateBook& book) noexcept : m_book(book), m_totals(book.SaveTotals()) {}
    ~EditScope()
    {
        if (m_committed) return;
        const int error = m_book.m_iLastError;
        (void)m_book.ReloadHeader();
        m_book.m_iLastError = error;
        m_book.RestoreTotals(m_totals);
    }
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;

    /// The edit is complete: keep the state as it is now. Returns result for chaining.
    int Commit(int result) noexcept
    {
        m_committed = true;
        return result;
    }

private:
    CIntermediateBook& m_book;
    BookTotals m_totals;
    bool m_committed = false;
};

/// The book's record access as the chain store of both record kinds (lib/book/
/// RecordChain.h): reads of live records and writes through the undo hook; their status
/// goes to the caller, the last error stays for the public edge.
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
