/*
 * Holds the single definitions behind the view tests' shared header.
 */
#include "app/shell/tests/ViewSession.h"

namespace kelm::shell::viewtesting {

std::vector<std::pair<UINT, WPARAM>> g_posted;

IMPLEMENT_DYNCREATE(CTestView, CMyView)

}  // namespace kelm::shell::viewtesting
