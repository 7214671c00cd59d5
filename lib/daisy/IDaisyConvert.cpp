// The bookmark defaults: a sink that overrides only progress and the end carries none.
#include "lib/daisy/IDaisyConvert.h"

int IDaisyConvert::OnBookmarkStart(IPA_TITLE_INFO* /*source*/, IPA_TITLE_INFO* /*destination*/) { return 0; }

int IDaisyConvert::OnBookmarkEnd(IPA_TITLE_INFO* /*source*/, IPA_TITLE_INFO* /*destination*/, int /*cancelled*/)
{
    return 0;
}

int IDaisyConvert::OnGetBookmark(CPhraseInfo* /*mark*/, int /*index*/) { return -1; }

int IDaisyConvert::OnSetBookmark(CPhraseInfo* /*position*/, int /*index*/) { return 0; }

IDaisyConvert::~IDaisyConvert() = default;
