// What the main view copied or cut from the book, kept for pasting: items each holding their
// own copy of a project, section or phrase record, in a list the view owns.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "lib/book/CHrdList.h"
#include "lib/book/CProtoElement.h"
#include "lib/book/ImdRecords.h"

class CIntermediateBook;

/// One copied record. Owns its copy, so later edits of the book leave it as it was copied.
class CClipboardItem : public CProtoElement {
public:
    enum Kind { kProject = 0, kSection = 1, kPhrase = 2 };

    explicit CClipboardItem(const IMDBOOK_PRJ_INFO& project);
    /// `value`: the section's row in the section list.
    CClipboardItem(const IMDBOOK_SEC_INFO& section, int value);
    /// `value`: the phrase's 0-based position in its section, or its row in the phrase list.
    CClipboardItem(const IMDBOOK_PHR_INFO& phrase, int value);
    ~CClipboardItem() override;

    int GetKind() const noexcept { return m_nKind; }
    /// The position given by the creator; 0 for a project record.
    int GetValue() const noexcept { return m_nValue; }
    /// The record of the item's kind; null for the other kinds.
    const IMDBOOK_PRJ_INFO* GetProject() const noexcept { return m_pProject.get(); }
    const IMDBOOK_SEC_INFO* GetSection() const noexcept { return m_pSection.get(); }
    const IMDBOOK_PHR_INFO* GetPhrase() const noexcept { return m_pPhrase.get(); }

private:
    int m_nKind;
    int m_nValue = 0;
    std::unique_ptr<IMDBOOK_PRJ_INFO> m_pProject;
    std::unique_ptr<IMDBOOK_SEC_INFO> m_pSection;
    std::unique_ptr<IMDBOOK_PHR_INFO> m_pPhrase;
};

/// The view's clipboard: CClipboardItem elements. Owns its items: every copy empties it with
/// deletion first, and the destructor deletes what is left. One thread (the view's).
class CClipboardList : public CHrdList {
public:
    enum Content { kEmpty = 0, kSections = 2, kPhrases = 3 };

    CClipboardList() = default;
    ~CClipboardList() override;

    int GetContentKind() const noexcept { return m_nContentKind; }
    void SetContentKind(int kind) noexcept { m_nContentKind = kind; }
    /// Deletes every item and its record; the content becomes empty.
    void Clear();

    /// Copies whole sections, given as (section id, row in the section list) in list order:
    /// for each, an item per phrase (value its 0-based position), then the section's item.
    /// Content kSections. FALSE (the list left empty) when a section or phrase cannot be read.
    BOOL CopySections(CIntermediateBook& book, const std::vector<std::pair<int, int>>& sections);
    /// Copies phrases of one section, given as (phrase id, row in the phrase list): one
    /// item each. Content kPhrases. FALSE (the list left empty) when one cannot be read.
    BOOL CopyPhrases(CIntermediateBook& book, int sectionId, const std::vector<std::pair<int, int>>& phrases);

private:
    int m_nContentKind = kEmpty;
    int m_nReserved1 = 0;
    int m_nReserved2 = 0;
};
