/*
 * Defines the virtual destructor, so writers can be deleted through the interface.
 */
#include "lib/daisy/ISmilFileCreate.h"

ISmilFileCreate::~ISmilFileCreate() = default;
