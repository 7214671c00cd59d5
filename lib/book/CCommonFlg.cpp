/*
 * Defines the cancel flag's virtual destructor out of line; everything else is inline.
 */
#include "lib/book/CCommonFlg.h"

CCommonFlg::~CCommonFlg() = default;
