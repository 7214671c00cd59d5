// The two small books whose written files are kept byte for byte in tests/data: a DAISY
// 2.02 book in Shift_JIS with Japanese headings and a DAISY 2.0 book in iso-8859-1. Both
// have two heading levels, the three page kinds, a group, a phrase that is a page and a
// group at once, several clips per audio file, and texts that need escaping.
#pragma once

#include <span>
#include <string>

#include "lib/daisy/tests/DaisyBookFixture.h"

namespace kelm::testing {

BookLayout JapaneseBook202();
BookLayout LatinBook20();

/// tests/data/<name>/ (UTF-8 path).
std::string GoldenFolder(const std::string& name);

/// A kept book: the folder name under tests/data and the layout whose files it holds.
struct GoldenBook {
    const char* name;
    BookLayout (*layout)();
};

/// Both kept books: "golden-202-sjis" (JapaneseBook202) and "golden-20-latin" (LatinBook20).
std::span<const GoldenBook> GoldenBooks();

}  // namespace kelm::testing
