// What outside tools (isoinfo, iso-info, xorriso) list of a disc image, parsed into one
// form, and the listing a track plan should give; shared by the tests that judge images.
#pragma once

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "lib/disc/CdfsFormat.h"
#include "lib/disc/tests/TrackImage.h"
#include "platform/CodePage.h"

namespace kelm::disc::testing {

inline std::string Cp932(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }
inline std::string Utf8(const std::string& cp932) { return kelm::platform::Cp932ToUtf8(cp932); }

/// Bytes that differ at every position, so a block read from the wrong place shows.
inline std::string Pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
    return bytes;
}

// Files are dated 2024-03-15 18:30:12 at UTC+9, directories 09:00:00 at UTC: both read
// back in UTC.
inline const DATETIME_S kFileDate{124, 3, 15, 18, 30, 12, 36};
inline const DATETIME_S kDirectoryDate{124, 3, 15, 9, 0, 0, 0};
inline const char* const kFileDateUtc = "Mar 15 2024 09:30:12";
inline const char* const kDirectoryDateUtc = "Mar 15 2024 09:00:00";

/// A track at 0 of nested folders made out of name order, 表紙.html, an empty file and a
/// file of exactly one block.
inline TrackPlan NestedTreePlan()
{
    TrackPlan plan;
    plan.dwStart = 0;
    plan.label = "KELM BOOK VOLUME 001";
    plan.directories = {"Zeta", "alpha", "Zeta/inner", Cp932("Zeta/inner/表紙")};
    plan.files = {
        {"", Cp932("表紙.html"), Pattern(3000, 1), kFileDate},
        {"Zeta", "empty.txt", "", kFileDate},
        {"Zeta/inner", "block.bin", Pattern(2048, 2), kFileDate},
        {"alpha", "Ncc.html", Pattern(100, 3), kFileDate},
        {Cp932("Zeta/inner/表紙"), "page.smil", Pattern(10, 5), kFileDate},
    };
    return plan;
}

/// One entry as a tool lists it, by its full UTF-8 path ("/Zeta/inner").
struct Listed {
    bool directory = false;
    DWORD size = 0;
    DWORD address = 0;
    std::string date;  ///< only where the tool is asked for it
    bool operator==(const Listed&) const = default;
};
using Listing = std::map<std::string, Listed>;

inline std::string Describe(const Listing& listing)
{
    std::ostringstream text;
    for (const auto& [path, entry] : listing)
        text << (entry.directory ? "d " : "- ") << path << " size " << entry.size << " at " << entry.address << " "
             << entry.date << "\n";
    return text.str();
}

/// What a tool should list for a track: every directory and file below the root.
inline Listing Expected(const TrackPlan& plan, const TrackImage& image)
{
    Listing listing;
    for (size_t i = 0; i < plan.directories.size(); ++i)
        listing["/" + Utf8(plan.directories[i])] =
            Listed{true, image.directorySizes[i + 1], image.directoryExtents[i + 1], kDirectoryDateUtc};
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const auto& file = plan.files[i];
        const std::string folder = file.directory.empty() ? "" : "/" + Utf8(file.directory);
        listing[folder + "/" + Utf8(file.name)] =
            Listed{false, static_cast<DWORD>(file.bytes.size()), image.fileAddresses[i], kFileDateUtc};
    }
    return listing;
}

/// The same listing with some fields left out (set to their defaults) and the paths
/// changed as a tool prints them; entries the filter refuses are dropped.
template <class Path, class Keep>
inline Listing As(const Listing& listing, bool size, bool address, bool date, Path path, Keep keep)
{
    Listing shown;
    for (const auto& [name, entry] : listing) {
        if (!keep(name, entry)) continue;
        shown[path(name)] = Listed{entry.directory, size ? entry.size : 0, address ? entry.address : 0,
                                   date ? entry.date : ""};
    }
    return shown;
}

inline bool IsAscii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

/// isoinfo cannot print CJK: each character that is not ASCII comes out as "_".
inline std::string AsIsoinfoPrints(const std::string& utf8)
{
    std::string shown;
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) shown += c;
        else if ((byte & 0xC0) != 0x80) shown += '_';
    }
    return shown;
}

/// iso-info (libcdio 2.1) drops the last character of a Joliet directory name that is not
/// all ASCII (it does the same with images genisoimage makes): entries under such a
/// directory, or naming one, cannot be compared by path.
inline bool ShowsWholeDirectoryNames(const std::string& path, bool directory)
{
    std::string folders = directory ? path : path.substr(0, path.rfind('/'));
    return IsAscii(folders);
}

inline std::string Tools() { return "LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC "; }

/// A listing printed folder by folder: a line naming the folder, then one line per entry
/// whose name is group `nameGroup` of `entry`; "." and ".." are left out.
template <class Make>
inline Listing FolderListing(const std::string& output, const std::regex& folder, const std::regex& entry, size_t nameGroup,
                      Make make)
{
    Listing listing;
    std::string current;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, folder))
            current = m[1];
        else if (std::regex_match(line, m, entry) && m[nameGroup] != "." && m[nameGroup] != "..")
            listing[current + m[nameGroup].str()] = make(m);
    }
    return listing;
}

inline DWORD Number(const std::ssub_match& digits) { return static_cast<DWORD>(std::stoul(digits.str())); }

/// `isoinfo -J -l`: "Directory listing of /a/b/" then one line per entry.
inline Listing IsoinfoListing(const std::string& output)
{
    static const std::regex folder(R"(^Directory listing of (/.*)$)");
    static const std::regex entry(
        R"(^([d-])\S+\s+\d+\s+\d+\s+\d+\s+(\d+) \w{3} [ \d]\d \d{4} \[\s*(\d+) \d+\]  (.*) $)");
    return FolderListing(output, folder, entry, 4,
                         [](const std::smatch& m) { return Listed{m[1] == "d", Number(m[2]), Number(m[3]), ""}; });
}

/// `iso-info -l`: "/a/b/:" then "  d [LSN     33]      2048 Mar 15 2024 09:00:00  name".
inline Listing IsoInfoListing(const std::string& output)
{
    static const std::regex folder(R"(^(/.*):$)");
    static const std::regex entry(R"(^\s+([d-]) \[LSN\s+(\d+)\]\s+(\d+) (\w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d)  (.*)$)");
    return FolderListing(output, folder, entry, 5,
                         [](const std::smatch& m) { return Listed{m[1] == "d", Number(m[3]), Number(m[2]), m[4]}; });
}

/// `xorriso -find / -exec lsdl` (kinds and sizes) and `-exec report_lba` (file addresses).
inline Listing XorrisoListing(const std::string& lsdl, const std::string& lba)
{
    // A date within the last half year shows its time instead of its year.
    static const std::regex entry(R"(^([d-])\S+\s+\d+\s+\d+\s+\d+\s+(\d+) \w{3} [ \d]\d\s+(?:\d{4}|\d\d:\d\d) '(.*)'$)");
    static const std::regex file(R"(^File data lba:\s+\d+ ,\s+(\d+) ,\s+\d+ ,\s+\d+ , '(.*)'$)");
    Listing listing;
    std::istringstream lines(lsdl);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry) && m[3] != "/")
            listing[m[3]] = Listed{m[1] == "d", Number(m[2]), 0, ""};
    }
    std::istringstream addresses(lba);
    for (std::string line; std::getline(addresses, line);) {
        std::smatch m;
        if (std::regex_match(line, m, file)) listing[m[2]].address = Number(m[1]);
    }
    return listing;
}

}  // namespace kelm::disc::testing
