// quogrammar: compiles the inflection grammar (data/inflection.txt, UTF-8) into the
// matcher's tables as a C++ source (Inflection.h gives the byte formats).
//   quogrammar GRAMMAR.txt OUT.cpp
// A mistake is reported as "GRAMMAR.txt:LINE: what" and the exit status is 1, so the
// build stops there.
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "speech/textanalysis/Inflection.h"

namespace {

using kelm::speech::kConnectionBitsUsed;
using kelm::speech::kConnectionRowBytes;
using kelm::speech::kContinuationListCount;
using kelm::speech::kStemListCount;

// One grammar line, checked and converted. `text` and `reading` are at most 255 bytes and `row` is
// 0-255, because ListBytes stores each length and the row in a single byte.
struct Rule {
    std::string text;     // CP932
    std::string reading;  // CP932 half-width
    int row = 0;
    int attribute = 0;
    int line = 0;
};

// An empty optional is a list not declared yet, which is how Parse finds a second declaration; a
// declared list may still have no rules. `rowNames` leads from a row's name to its key in `rows`.
struct Grammar {
    std::array<std::optional<std::vector<Rule>>, kStemListCount> stems;
    std::array<std::optional<std::vector<Rule>>, kContinuationListCount> continuations;
    std::map<int, std::array<BYTE, kConnectionRowBytes>> rows;
    std::map<std::string, int> rowNames;
};

// Thrown by the parsing helpers and caught in main, which puts the file name in front of the line.
// It does not derive from std::exception.
class GrammarError {
public:
    GrammarError(int line, std::string what) : line(line), what(std::move(what)) {}
    int line;
    std::string what;
};

// The whole token must be a number: "12a" stops after 2 of 3 characters and gives nothing. Text
// without digits and values too large for an int make stoi throw, and they give nothing as well.
std::optional<int> Number(const std::string& token, int base = 10)
{
    try {
        size_t used = 0;
        const int value = std::stoi(token, &used, base);
        if (used == token.size()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string Cp932Of(const std::string& utf8, int line, const char* what)
{
    bool ok = false;
    std::string cp932 = kelm::platform::Utf8ToCp932(utf8, &ok);
    if (!ok) throw GrammarError(line, std::string(what) + " \"" + utf8 + "\" is not CP932 text");
    // ListBytes writes the length as one byte; a longer text would have its length cut and every
    // record after it would be read from the wrong place.
    if (cp932.size() > 255) throw GrammarError(line, std::string(what) + " is longer than 255 bytes");
    return cp932;
}

// Converts a rule's ending, with "-" standing for the empty one. Only stem lists may hold an empty
// ending: a continuation list ends with a 0 byte, and a record whose length byte is 0 would look
// the same.
std::string Ending(const std::string& token, bool allowEmpty, int line)
{
    if (token == "-") {
        if (!allowEmpty) throw GrammarError(line, "an empty ending would end a continuation list");
        return {};
    }
    const std::string text = Cp932Of(token, line, "the ending");
    // Every character allowed here takes two bytes in CP932, so the loop steps by pairs. A
    // one-byte character lands in `lead` and is refused, and a lone last byte gets a trail of 0,
    // which matches neither test.
    for (size_t at = 0; at < text.size(); at += 2) {
        const BYTE lead = static_cast<BYTE>(text[at]);
        const BYTE trail = at + 1 < text.size() ? static_cast<BYTE>(text[at + 1]) : 0;
        // 0x829F to 0x82F1 is the CP932 run from small ぁ to ん.
        const bool hiragana = lead == 0x82 && trail >= 0x9F && trail <= 0xF1;
        const bool mark = lead == 0x81 && (trail == 0x5B || trail == 0x60);  // ー ～
        if (!hiragana && !mark) throw GrammarError(line, "the ending \"" + token + "\" holds more than hiragana");
    }
    return text;
}

std::string Reading(const std::string& token, int line)
{
    if (token == "-") return {};
    const std::string text = Cp932Of(token, line, "the reading");
    for (const char c : text) {
        const BYTE b = static_cast<BYTE>(c);
        // 0xA6 to 0xDF are the one-byte half-width katakana with their long-vowel and voicing
        // marks, so checking byte by byte is enough here.
        if (c != '^' && (b < 0xA6 || b > 0xDF))
            throw GrammarError(line, "the reading \"" + token + "\" holds more than half-width katakana and \"^\"");
    }
    return text;
}

// Reads the grammar line by line. Rows have to be declared above the rules that name them, since a
// rule's row is looked up at once. The first mistake throws and nothing of the grammar is
// returned.
Grammar Parse(std::istream& in)
{
    Grammar grammar;
    // The lists that the following rules go to. The pointers lead into the arrays inside
    // `grammar`, whose elements do not move while lines are read. A row line leaves them as they
    // are, so rules after it still join the lists opened before it.
    std::vector<std::vector<Rule>*> current;
    bool currentIsStem = false;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        // A "#" starts a comment wherever it stands, so no name or message text in the grammar can
        // contain one.
        if (const size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
        std::istringstream fields(text);
        std::vector<std::string> tokens;
        for (std::string token; fields >> token;) tokens.push_back(token);
        if (tokens.empty()) continue;

        if (tokens[0] == "row") {
            if (tokens.size() < 4 || tokens[3] != ":") throw GrammarError(line, "a row is: row NUMBER NAME : LIST...");
            const std::optional<int> number = Number(tokens[1]);
            // The number has to fit the single byte that a rule's record has for its row.
            if (!number || *number < 0 || *number > 255) throw GrammarError(line, "a row number is 0-255");
            // Both the number and the name must be new; otherwise a later row would silently
            // replace the earlier one for rules already read.
            if (grammar.rows.count(*number) || grammar.rowNames.count(tokens[2])) throw GrammarError(line, "the row is declared twice");
            std::array<BYTE, kConnectionRowBytes> bits{};
            for (size_t i = 4; i < tokens.size(); ++i) {
                const std::optional<int> bit = Number(tokens[i]);
                if (!bit || *bit < 0 || *bit >= kConnectionBitsUsed) throw GrammarError(line, "a continuation list is 0-111");
                // List 0 is the highest bit of the first byte. List 10 gives byte 10 / 8 = 1 and
                // bit 0x80 >> 2 = 0x20; list 111 gives byte 13 and bit 0x01.
                bits[static_cast<size_t>(*bit / 8)] |= static_cast<BYTE>(0x80 >> (*bit % 8));
            }
            grammar.rows[*number] = bits;
            grammar.rowNames[tokens[2]] = *number;
            continue;
        }
        if (tokens[0] == "stem" || tokens[0] == "cont") {
            currentIsStem = tokens[0] == "stem";
            // One header may open several lists, as in "stem 3 5 name", and each rule below it is
            // then copied into all of them.
            current.clear();
            const int count = currentIsStem ? kStemListCount : kContinuationListCount;
            for (size_t i = 1; i < tokens.size(); ++i) {
                const std::optional<int> index = Number(tokens[i]);
                // The first token that is not a number ends the list numbers; it and whatever
                // follows are not looked at.
                if (!index) break;  // the name
                if (*index < 0 || *index >= count) throw GrammarError(line, "no such list: " + tokens[i]);
                auto& list = currentIsStem ? grammar.stems[static_cast<size_t>(*index)] : grammar.continuations[static_cast<size_t>(*index)];
                if (list) throw GrammarError(line, "list " + tokens[i] + " is declared twice");
                list.emplace();
                // The pointer is taken after emplace, when the vector exists.
                current.push_back(&*list);
            }
            if (current.empty()) throw GrammarError(line, "a list needs its number");
            continue;
        }
        if (current.empty()) throw GrammarError(line, "a rule before any list");
        if (tokens.size() != 4) throw GrammarError(line, "a rule is: ENDING READING ROW ATTRIBUTE");
        Rule rule;
        rule.line = line;
        rule.text = Ending(tokens[0], currentIsStem, line);
        rule.reading = Reading(tokens[1], line);
        // Names are tried before numbers, so a row that is named "7" wins over the row numbered 7.
        // A bare number must belong to a declared row.
        if (const auto named = grammar.rowNames.find(tokens[2]); named != grammar.rowNames.end()) {
            rule.row = named->second;
        } else if (const std::optional<int> number = Number(tokens[2]); number && grammar.rows.count(*number)) {
            rule.row = *number;
        } else {
            throw GrammarError(line, "no such row: " + tokens[2]);
        }
        // The "0x" is required and cut off before the digits are read in base 16; a bare "10" is
        // refused, not read as decimal.
        const std::optional<int> attribute = tokens[3].rfind("0x", 0) == 0 ? Number(tokens[3].substr(2), 16) : std::nullopt;
        // The low four bits are the accent type and 0x40 must be clear. 0x93 passes, with type 3
        // and the bits 0x80 and 0x10; 0x15 fails because its type is 5.
        if (!attribute || *attribute < 0 || *attribute > 0xFF || (*attribute & 0x0F) > 4 || (*attribute & 0x40))
            throw GrammarError(line, "an attribute is 0x.. with an accent type 0-4 and the bits 0x10, 0x20, 0x80");
        rule.attribute = *attribute;
        for (std::vector<Rule>* list : current) list->push_back(rule);
    }
    return grammar;
}

// A list's bytes; its rules by decreasing length, in grammar order among equals.
std::vector<BYTE> ListBytes(std::vector<Rule> rules, bool stem)
{
    // A scan from the front meets longer endings before shorter ones that they contain. The sort
    // must be stable, or rules of equal length would lose the order the grammar gives them.
    std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.text.size() > b.text.size(); });
    std::vector<BYTE> bytes;
    for (const Rule& rule : rules) {
        // A record is four bytes (text length, reading length, row, attribute) and then the two
        // texts without terminators. A two-byte ending with a one-byte reading takes 4 + 2 + 1 = 7
        // bytes.
        bytes.push_back(static_cast<BYTE>(rule.text.size()));
        bytes.push_back(static_cast<BYTE>(rule.reading.size()));
        bytes.push_back(static_cast<BYTE>(rule.row));
        bytes.push_back(static_cast<BYTE>(rule.attribute));
        bytes.insert(bytes.end(), rule.text.begin(), rule.text.end());
        bytes.insert(bytes.end(), rule.reading.begin(), rule.reading.end());
    }
    // The end mark is written even for a list without rules, so no list is ever zero bytes long.
    bytes.push_back(stem ? kelm::speech::kStemListEnd : 0);
    return bytes;
}

void WriteArray(std::ostream& out, const char* name, const std::vector<BYTE>& bytes)
{
    out << "const BYTE " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n    ";
        char hex[8];
        // "0xNN," is five characters and a terminator, which fits the eight-byte buffer. The comma
        // after the last byte is allowed in a C++ initialiser.
        std::snprintf(hex, sizeof hex, "0x%02X,", bytes[i]);
        out << hex;
    }
    out << "\n};\n";
}

// Joins all lists of a kind into one byte array and writes each list as an offset and a length
// into it. The spans follow list numbers, so undeclared lists need their place too.
void WriteSource(std::ostream& out, const Grammar& grammar)
{
    out << "// Made by quogrammar from data/inflection.txt: edit the grammar, not this file.\n"
           "#include \"speech/textanalysis/Inflection.h\"\n\nnamespace kelm::speech {\nnamespace {\n\n";
    std::vector<BYTE> stems;
    std::vector<size_t> stemStarts;
    for (const auto& list : grammar.stems) {
        stemStarts.push_back(stems.size());
        const std::vector<BYTE> bytes = ListBytes(list.value_or(std::vector<Rule>()), true);
        stems.insert(stems.end(), bytes.begin(), bytes.end());
    }
    // One more start than there are lists, so that list i runs from start i to start i + 1, the
    // last one included. Lists of 7, 1 and 12 bytes give the starts 0, 7, 8 and 20.
    stemStarts.push_back(stems.size());
    std::vector<BYTE> continuations;
    std::vector<size_t> continuationStarts;
    for (const auto& list : grammar.continuations) {
        continuationStarts.push_back(continuations.size());
        const std::vector<BYTE> bytes = ListBytes(list.value_or(std::vector<Rule>()), false);
        continuations.insert(continuations.end(), bytes.begin(), bytes.end());
    }
    continuationStarts.push_back(continuations.size());
    // Rows are stored by number, so the table reaches up to the highest one, which is the map's
    // last key. Rows 0 and 5 alone make six rows. With no rows at all, one is still written, since
    // a C++ array cannot be empty.
    const int rowCount = grammar.rows.empty() ? 1 : grammar.rows.rbegin()->first + 1;
    // Numbers that no row line declares stay all zero, which means no continuation list is allowed
    // after them.
    std::vector<BYTE> rows(static_cast<size_t>(rowCount * kConnectionRowBytes), 0);
    for (const auto& [number, bits] : grammar.rows) std::copy(bits.begin(), bits.end(), rows.begin() + number * kConnectionRowBytes);

    WriteArray(out, "kStemBytes", stems);
    WriteArray(out, "kContinuationBytes", continuations);
    WriteArray(out, "kRowBytes", rows);
    out << "\n}  // namespace\n\nconst InflectionTables& GrammarTables() noexcept\n{\n    static const InflectionTables tables{\n        {{";
    for (size_t i = 0; i + 1 < stemStarts.size(); ++i)
        out << (i ? ", " : "") << "\n            std::span<const BYTE>(kStemBytes + " << stemStarts[i] << ", " << stemStarts[i + 1] - stemStarts[i] << ")";
    out << "}},\n        {{";
    for (size_t i = 0; i + 1 < continuationStarts.size(); ++i)
        out << (i ? ", " : "") << "\n            std::span<const BYTE>(kContinuationBytes + " << continuationStarts[i] << ", "
            << continuationStarts[i + 1] - continuationStarts[i] << ")";
    out << "}},\n        std::span<const BYTE>(kRowBytes, sizeof kRowBytes)};\n    return tables;\n}\n\n}  // namespace kelm::speech\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: quogrammar GRAMMAR.txt OUT.cpp\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    Grammar grammar;
    try {
        grammar = Parse(in);
    } catch (const GrammarError& error) {
        std::cerr << argv[1] << ":" << error.line << ": " << error.what << "\n";
        return 1;
    }
    // The source is built in memory and the output opened only after the grammar has been parsed,
    // so a mistake in the grammar leaves an earlier output file untouched.
    std::ostringstream source;
    WriteSource(source, grammar);
    // Binary mode writes the line ends as plain LF on every host, so the same grammar gives the
    // same bytes.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << source.str();
    if (!out.flush()) {
        std::cerr << argv[2] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
