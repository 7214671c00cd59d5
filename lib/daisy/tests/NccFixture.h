// Generated ncc.html files for the tests of the NCC object model and the readers above it:
// any sequence of headings, pages, groups and note spans, each linked to a SMIL fragment,
// and long repeating sequences for the list limits.
#pragma once

#include <string>
#include <vector>

namespace kelm::testing {

/// One body element of a generated ncc.html.
struct NccItem {
    enum class Kind { Heading, PageNormal, PageFront, PageSpecial, Group, NoteRef, Sidebar, ProdNote };
    Kind kind = Kind::Heading;
    int level = 1;      ///< headings: h1 to h6
    std::string text;   ///< the anchor's text (a page's number or label)
    std::string rel;    ///< a rel value for the anchor; "" for none
    std::string href;   ///< the anchor's href; "" gives "b.smil#eN" (N the element's number)
};

NccItem NccHeading(int level, std::string text);
NccItem NccPage(NccItem::Kind kind, std::string label);
NccItem NccGroup();
NccItem NccNote(NccItem::Kind kind, std::string text);

/// An XHTML ncc.html (UTF-8) holding the items in order; each element has the id "eN".
/// `metas` are inserted into the head as they stand (e.g. "<meta name=... />").
std::string MakeNcc(const std::vector<NccItem>& items, const std::string& metas = "");

/// `count` elements repeating a cycle of ten: h1 "Chapter k", normal page 2k+1, h2,
/// group, normal page 2k+2, h3, noteref, front page "i", h2, group (k = cycle number from
/// 0). Each cycle has four headings (levels 1, 2, 3, 2), three pages and two groups.
std::vector<NccItem> CycleItems(size_t count);

}  // namespace kelm::testing
