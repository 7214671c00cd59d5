// Navigation slots of the project model that walk the chains (headings, groups, pages,
// phrases, times and title information). They are not offered yet: each refuses with -1
// (after the usual state check), so readers of a project see "not supported".
#include "lib/book/CIntermediateBook.h"

int CIntermediateBook::Unoffered()
{
    (void)FirstCheckState(0);  // still reports "no project open" (15)
    return -1;
}

int CIntermediateBook::SetHeadingLevel(int /*level*/) { return Unoffered(); }
int CIntermediateBook::GetHeadingLevel(int* /*level*/, int* /*maxDepth*/) { return Unoffered(); }
int CIntermediateBook::SkipHeading(int /*count*/, int* /*reserved*/) { return Unoffered(); }
int CIntermediateBook::SkipGroup(int /*count*/, int* /*reserved*/) { return Unoffered(); }
int CIntermediateBook::SkipPage(int /*count*/, int* /*reserved*/) { return Unoffered(); }
int CIntermediateBook::JumpHeading(int /*number*/) { return Unoffered(); }
int CIntermediateBook::JumpPage(int /*number*/) { return Unoffered(); }
int CIntermediateBook::SetCurPhrase(CPhraseInfo* /*phrase*/) { return Unoffered(); }
int CIntermediateBook::GetNextPhrase(CPhraseInfo* /*phrase*/) { return Unoffered(); }
int CIntermediateBook::GetPrevPhrase(CPhraseInfo* /*phrase*/) { return Unoffered(); }
int CIntermediateBook::GetTitlePhrase(CPhraseInfo* /*phrase*/) { return Unoffered(); }
int CIntermediateBook::GetHeadingPhrase(CPhraseInfo* /*phrase*/) { return Unoffered(); }
int CIntermediateBook::GetHeadingInfo(IPA_HEADING_INFO* /*info*/, CPhraseInfo* /*phrase*/) { return Unoffered(); }
int CIntermediateBook::GetHeadingInfo(DWORD* /*current*/, DWORD* /*count*/) { return Unoffered(); }
int CIntermediateBook::GetCurHeadingLevel(DWORD* /*level*/) { return Unoffered(); }
int CIntermediateBook::GetPageInfo(DWORD* /*current*/, DWORD* /*maxPage*/, DWORD* /*front*/, DWORD* /*special*/,
                                   DWORD* /*count*/) { return Unoffered(); }
int CIntermediateBook::CheckExistPage(DWORD /*page*/, int* /*exists*/) { return Unoffered(); }
int CIntermediateBook::GetTimeInfo(DWORD* /*elapsed*/, DWORD* /*total*/, DWORD* /*inHeading*/,
                                   DWORD* /*headingLength*/) { return Unoffered(); }
int CIntermediateBook::GetTitleInfo(IPA_TITLE_INFO* /*info*/) { return Unoffered(); }
const char* CIntermediateBook::GetCharacters(CPhraseInfo* /*phrase*/) { (void)Unoffered(); return nullptr; }
int CIntermediateBook::GetPhraseAbsolutePos(CPhraseInfo* /*phrase*/, IPA_PHRASE_ABS_POS* /*pos*/) { return Unoffered(); }
int CIntermediateBook::GetNccCreatationFileTime(DWORD* /*high*/, DWORD* /*low*/) { return Unoffered(); }
int CIntermediateBook::GetGroupInfo(DWORD* /*count*/) { return Unoffered(); }

// A project answers only for itself: the title information of another book is refused.
int CIntermediateBook::GetTitleInfo(const char* /*path*/, IPA_TITLE_INFO* /*info*/) { return -1; }
