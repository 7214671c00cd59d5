/*
 * Builds the text of an ncc.html in memory from a list of items. Small makers fill one item each,
 * CycleItems strings them into a long repeating sequence, and MakeNcc turns a list into markup in
 * a single pass. Ids are given out during that pass, by place in the list, so an item carries no
 * number of its own and may be listed twice. Texts, hrefs and metas go in without escaping, so a
 * caller passes them already escaped for XML.
 */
#include "lib/daisy/tests/NccFixture.h"

#include <utility>

namespace kelm::testing {

NccItem NccHeading(int level, std::string text)
{
    NccItem item;
    item.level = level;
    item.text = std::move(text);
    return item;
}

NccItem NccPage(NccItem::Kind kind, std::string label)
{
    // The level keeps its default of 1, which MakeNcc reads for headings and for nothing else.
    NccItem item;
    item.kind = kind;
    item.text = std::move(label);
    return item;
}

NccItem NccGroup()
{
    NccItem item;
    item.kind = NccItem::Kind::Group;
    item.text = "!";
    return item;
}

NccItem NccNote(NccItem::Kind kind, std::string text) { return NccPage(kind, std::move(text)); }

std::string MakeNcc(const std::vector<NccItem>& items, const std::string& metas)
{
    std::string ncc =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n"
        "<meta http-equiv=\"Content-type\" content=\"text/html; charset=utf-8\" />\r\n"
        "<title>Generated</title>\r\n"
        "<meta name=\"dc:title\" content=\"Generated\" />\r\n"
        "<meta name=\"ncc:charset\" content=\"utf-8\" />\r\n";
    ncc += metas;
    ncc += "</head>\r\n<body>\r\n";
    // A rough 80 bytes an element saves repeated reallocation; longer elements still fit, as the
    // string grows.
    ncc.reserve(ncc.size() + items.size() * 80);
    size_t number = 0;
    for (const NccItem& item : items) {
        const std::string id = "e" + std::to_string(++number);
        std::string tag;
        std::string cls;
        switch (item.kind) {
        case NccItem::Kind::Heading:
            tag = "h" + std::to_string(item.level);
            // The class goes to a heading that is the very first item. If a page comes first, no
            // heading gets it.
            cls = number == 1 ? "title" : "";
            break;
        case NccItem::Kind::PageNormal: tag = "span"; cls = "page-normal"; break;
        case NccItem::Kind::PageFront: tag = "span"; cls = "page-front"; break;
        case NccItem::Kind::PageSpecial: tag = "span"; cls = "page-special"; break;
        case NccItem::Kind::Group: tag = "div"; cls = "group"; break;
        case NccItem::Kind::NoteRef: tag = "span"; cls = "noteref"; break;
        case NccItem::Kind::Sidebar: tag = "span"; cls = "sidebar"; break;
        case NccItem::Kind::ProdNote: tag = "span"; cls = "optional-prodnote"; break;
        }
        ncc += "<" + tag;
        if (!cls.empty()) ncc += " class=\"" + cls + "\"";
        // A group in third place without an href becomes <div class="group" id="e3"><a
        // href="b.smil#e3">!</a></div>.
        ncc += " id=\"" + id + "\"><a href=\"" + (item.href.empty() ? "b.smil#" + id : item.href) + "\"";
        if (!item.rel.empty()) ncc += " rel=\"" + item.rel + "\"";
        ncc += ">" + item.text + "</a></" + tag + ">\r\n";
    }
    ncc += "</body>\r\n</html>\r\n";
    return ncc;
}

std::vector<NccItem> CycleItems(size_t count)
{
    using Kind = NccItem::Kind;
    std::vector<NccItem> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // For i = 23, k is 2 and the case is 3, a group; that cycle's normal pages are 5 and 6. A
        // count that is no multiple of ten ends in mid-cycle.
        const size_t k = i / 10;
        switch (i % 10) {
        case 0: items.push_back(NccHeading(1, "Chapter " + std::to_string(k))); break;
        case 1: items.push_back(NccPage(Kind::PageNormal, std::to_string(2 * k + 1))); break;
        case 2: items.push_back(NccHeading(2, "Section " + std::to_string(k) + ".1")); break;
        case 3: items.push_back(NccGroup()); break;
        case 4: items.push_back(NccPage(Kind::PageNormal, std::to_string(2 * k + 2))); break;
        case 5: items.push_back(NccHeading(3, "Item " + std::to_string(k) + ".1.1")); break;
        case 6: items.push_back(NccNote(Kind::NoteRef, "1")); break;
        case 7: items.push_back(NccPage(Kind::PageFront, "i")); break;
        case 8: items.push_back(NccHeading(2, "Section " + std::to_string(k) + ".2")); break;
        case 9: items.push_back(NccGroup()); break;
        }
    }
    return items;
}

}  // namespace kelm::testing
