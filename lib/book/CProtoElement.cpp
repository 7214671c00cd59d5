/*
 * Holds the list item's virtual destructor and its neutral default comparison.
 */
#include "lib/book/CProtoElement.h"

CProtoElement::~CProtoElement() = default;

int CProtoElement::Compare(const CProtoElement* /*other*/) const
{
    return 0;
}
