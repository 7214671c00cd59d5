/*
 * Defines the virtual destructor that lets ncc.html writers be deleted through their base.
 */
#include "lib/daisy/INccFileCreate.h"

INccFileCreate::~INccFileCreate() = default;
