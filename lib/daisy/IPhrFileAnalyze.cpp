/*
 * Supplies the out-of-line base destructor that every implementation's destructor calls.
 */
#include "lib/daisy/IPhrFileAnalyze.h"

IPhrFileAnalyze::~IPhrFileAnalyze() = default;
