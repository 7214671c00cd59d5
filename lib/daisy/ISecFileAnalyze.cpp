/*
 * Holds the one destructor definition that implementing readers link against.
 */
#include "lib/daisy/ISecFileAnalyze.h"

ISecFileAnalyze::~ISecFileAnalyze() = default;
