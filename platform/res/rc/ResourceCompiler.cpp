/*
 * Turns a resource script into a list of compiled resources, and such a list into the C++ source
 * of a resource table. The Lexer first reads the script with its includes, applies directives and
 * expands names into one flat token list; the Parser then walks that list by recursive descent and
 * hands the parsed forms to the writers of ResourceFormats.h. Strings are gathered during the walk
 * and become blocks once the script has ended, after which the resources are sorted. Both passes
 * append to one list of input files, and the Parser works on the Lexer's own tokens, so the Lexer
 * must outlive it. The first error in either pass is thrown as a CompileError and ends the run;
 * CompileScript turns it into a message.
 */
#include "platform/res/rc/ResourceCompiler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/res/ResourceFormats.h"

namespace kelm::rc {
namespace {

using res::NameOrId;

constexpr WORD kStringType = KELM_RT_STRING;
// Bounds chains of distinct names, each defined by the next; a name that leads back to itself is
// stopped earlier by m_expanding.
constexpr size_t kExpansionDepthLimit = 32;
// The script itself is depth 0, so sixteen levels of includes below it are read. This is also what
// ends a file that includes itself without a guard.
constexpr size_t kIncludeDepthLimit = 16;

/// Where a token or a statement comes from.
struct Place {
    std::string file;
    // Lines count from 1; 0 stands for the opening of the script itself, before a line of it was
    // read.
    int line = 0;
};

struct CompileError {
    Place place;
    std::string message;
};

// Since this does not return, functions with a result may end on a call to it without a return
// statement.
[[noreturn]] void Fail(const Place& place, std::string message) { throw CompileError{place, std::move(message)}; }

enum class TokenKind { Identifier, Number, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;       // identifier, punctuation, or a string's UTF-8 bytes
    uint64_t value = 0;     // a number's value
    bool isLong = false;    // a number with the L suffix (a 32-bit item of a data block)
    Place place;
};

std::string Upper(std::string_view text) { return platform::AsciiUpperCase(text); }

// Compares ASCII ranges directly, so the locale has no say. Bytes of UTF-8 sequences are no
// identifier characters; outside strings, comments and directives they are refused.
bool IsIdentifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Binary mode keeps pictures and data files byte for byte. An empty file gives an empty text,
// which callers can tell from nullopt for a file that could not be opened.
std::optional<std::string> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The preprocessor and tokenizer: reads a file and its includes into one token list,
/// expanding defined names where they are used.
class Lexer {
public:
    // Holds the caller's input list by reference and appends to it while lexing, so that list must
    // outlive the lexer.
    Lexer(std::vector<std::string> includeFolders, std::vector<std::string>& inputs)
        : m_includeFolders(std::move(includeFolders)), m_inputs(inputs)
    {
    }

    // Appends one file's tokens to m_tokens. `from` is the place of the #include, so a missing
    // file is reported where it was asked for and not inside itself.
    void LexFile(const std::string& path, const Place& from, size_t depth)
    {
        if (depth > kIncludeDepthLimit) Fail(from, "includes nest deeper than " + std::to_string(kIncludeDepthLimit));
        const std::optional<std::string> text = ReadFile(path);
        if (!text) Fail(from, "cannot read \"" + path + "\"");
        // Recorded before the once check, so a file that is skipped the second time is listed
        // again. The list can hold duplicates.
        m_inputs.push_back(path);
        if (m_onceFiles.count(path)) return;
        LexText(*text, path, 1, depth);
    }

    // Handed out as a mutable reference because the Parser appends its end marker to this very
    // list instead of copying it.
    std::vector<Token>& Tokens() { return m_tokens; }

private:
    // One open #ifdef or #ifndef. parentActive remembers whether the surrounding text was live, so
    // #else inside a skipped block cannot switch tokens back on.
    struct Condition {
        bool active;
        bool parentActive;
        bool sawElse;
    };

    bool Active() const { return m_conditions.empty() || m_conditions.back().active; }

    // The main loop, used for whole files and for the bodies of definitions. It consumes white
    // space, comments, directives or one token per round; `line` must advance wherever newlines
    // are stepped over, or later messages point to the wrong line.
    void LexText(const std::string& text, const std::string& file, int firstLine, size_t depth)
    {
        // Conditions of including files are still on the stack, so the balance check at the end
        // compares with this depth and not with zero.
        const size_t conditionDepth = m_conditions.size();
        size_t at = 0;
        int line = firstLine;
        bool lineStart = true;
        while (at < text.size()) {
            const char c = text[at];
            const Place place{file, line};
            if (c == '\n') {
                ++line;
                ++at;
                lineStart = true;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++at;
                continue;
            }
            if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
                while (at < text.size() && text[at] != '\n') ++at;
                continue;
            }
            if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
                const size_t end = text.find("*/", at + 2);
                if (end == std::string::npos) Fail(place, "a comment has no end");
                line += static_cast<int>(std::count(text.begin() + at, text.begin() + end, '\n'));
                at = end + 2;
                continue;
            }
            // A # counts as a directive only as the first thing on its line, with white space or
            // comments before it. Elsewhere it falls through to the unexpected character error.
            if (c == '#' && lineStart) {
                size_t end = at;
                std::string directive;
                // A directive runs to the end of its line; comments in it are dropped.
                while (end < text.size() && text[end] != '\n') {
                    if (text.compare(end, 2, "//") == 0) {
                        while (end < text.size() && text[end] != '\n') ++end;
                        break;
                    }
                    if (text.compare(end, 2, "/*") == 0) {
                        const size_t close = text.find("*/", end + 2);
                        if (close == std::string::npos) Fail(place, "a comment has no end");
                        // A block comment may carry the directive over several lines. The newlines
                        // inside are counted here because the main loop will not see them.
                        line += static_cast<int>(std::count(text.begin() + end, text.begin() + close, '\n'));
                        end = close + 2;
                        directive += ' ';
                        continue;
                    }
                    directive += text[end++];
                }
                // For #include this call lexes the whole other file before it returns, so the
                // included tokens land in m_tokens exactly where the directive stood.
                Directive(directive.substr(1), place, depth);
                // Stops on the newline, not after it, so that the main loop counts it and sets
                // lineStart again.
                at = end;
                continue;
            }
            lineStart = false;
            size_t end = at;
            Token token;
            token.place = place;
            // An L directly before a quote is a string prefix, not a name; the string branch below
            // skips it, so L"abc" and "abc" give the same token.
            if (IsIdentifierStart(c) && !(c == 'L' && at + 1 < text.size() && text[at + 1] == '"')) {
                while (end < text.size() && IsIdentifierChar(text[end])) ++end;
                token.kind = TokenKind::Identifier;
                token.text = text.substr(at, end - at);
            } else if (c >= '0' && c <= '9') {
                while (end < text.size() && IsIdentifierChar(text[end])) ++end;
                token = NumberToken(text.substr(at, end - at), place);
            } else if (c == '"' || c == 'L') {
                end = StringToken(text, at + (c == 'L' ? 1 : 0), token, line);
            } else if (std::string_view(",|()+-*/&~^{}%").find(c) != std::string_view::npos) {
                token.kind = TokenKind::Punct;
                token.text = std::string(1, c);
                end = at + 1;
            } else {
                Fail(place, std::string("unexpected character '") + c + "'");
            }
            at = end;
            // Skipped text is still cut into tokens and then dropped, so a malformed number,
            // string or stray character is an error even inside a false #ifdef.
            if (!Active()) continue;
            Emit(std::move(token), 0);
        }
        // Each text must close the conditions it opened; an #ifdef in an include cannot be ended
        // by an #endif in the file that includes it.
        if (m_conditions.size() != conditionDepth) Fail(Place{file, line}, "#if block has no #endif");
    }

    // The caller passes the whole run of letters and digits, so 12ab arrives as one text and is
    // refused here instead of becoming the number 12 and a name.
    static Token NumberToken(const std::string& text, const Place& place)
    {
        Token token;
        token.kind = TokenKind::Number;
        token.place = place;
        std::string digits = text;
        // Suffixes are cut in any order and number before conversion. 0x10L leaves 0x10, value 16,
        // with isLong set; a U is accepted without effect.
        while (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' || digits.back() == 'u')) {
            if (digits.back() == 'L' || digits.back() == 'l') token.isLong = true;
            digits.pop_back();
        }
        size_t used = 0;
        try {
            // Base 0 picks the base from the prefix as in C: 0x1F is 31, 010 is 8, 10 is 10. A
            // value beyond 64 bits throws, which the handler turns into the bad number error.
            token.value = std::stoull(digits, &used, 0);
        } catch (...) {
            used = 0;
        }
        // Digits left unread make the number bad: for 08 the octal conversion stops after the 0,
        // so used is 1 of 2.
        if (digits.empty() || used != digits.size()) Fail(place, "bad number \"" + text + "\"");
        token.text = text;
        return token;
    }

    /// Reads a string from the quote at `at`; returns the position after it.
    static size_t StringToken(const std::string& text, size_t at, Token& token, int& line)
    {
        token.kind = TokenKind::String;
        std::string value;
        size_t i = at + 1;
        for (;;) {
            // A raw newline ends the search for the closing quote, so a forgotten quote is
            // reported on its own line instead of swallowing the next ones.
            if (i >= text.size() || text[i] == '\n') Fail(token.place, "a string has no end");
            const char c = text[i];
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {  // "" is a quote
                    value += '"';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            if (c != '\\') {
                value += c;
                ++i;
                continue;
            }
            if (i + 1 >= text.size()) Fail(token.place, "a string has no end");
            const char escape = text[i + 1];
            i += 2;
            switch (escape) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case 'a': value += '\a'; break;
            case '\\': value += '\\'; break;
            case '"': value += '"'; break;
            case '\'': value += '\''; break;
            case 'x': {
                unsigned number = 0;
                int count = 0;
                // Takes at most two digits, unlike C++, where a hex escape runs on: \x41B is the
                // two characters A and B.
                while (count < 2 && i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
                    number = number * 16 + static_cast<unsigned>(std::stoi(std::string(1, text[i]), nullptr, 16));
                    ++i;
                    ++count;
                }
                if (count == 0) Fail(token.place, "\\x without hex digits");
                value += static_cast<char>(number);
                break;
            }
            default:
                if (escape >= '0' && escape <= '7') {
                    unsigned number = static_cast<unsigned>(escape - '0');
                    // Up to three octal digits, the first already taken: \101 gives 1, 8, 65, the
                    // letter A. Larger values such as \777 are cut to one byte below.
                    for (int count = 1; count < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++count)
                        number = number * 8 + static_cast<unsigned>(text[i++] - '0');
                    value += static_cast<char>(number & 0xFF);
                } else {
                    Fail(token.place, std::string("unknown escape \\") + escape);
                }
            }
        }
        (void)line;
        token.text = std::move(value);
        return i;
    }

    // Puts a token on the list, replacing a defined name by its tokens, and those again by theirs.
    // The parser therefore sees numbers where a script uses names from a header, and a name that
    // reaches it has no definition or is one that refers back to itself.
    void Emit(Token token, size_t depth)
    {
        if (token.kind == TokenKind::Identifier) {
            const auto found = m_defines.find(token.text);
            // A name is not expanded inside its own expansion. With A defined as B and B as A,
            // using A goes to B and back to A, which then stays a plain identifier.
            if (found != m_defines.end() && !m_expanding.count(token.text)) {
                if (depth > kExpansionDepthLimit) Fail(token.place, "definitions nest too deep");
                m_expanding.insert(token.text);
                // LexDefinition swaps m_defines away while it holds a reference to this
                // definition. That works because swapping a std::map leaves references to its
                // elements valid; another container might not.
                std::vector<Token> expansion = LexDefinition(found->second, token.place);
                for (Token& part : expansion) Emit(std::move(part), depth + 1);
                m_expanding.erase(token.text);
                return;
            }
        }
        m_tokens.push_back(std::move(token));
    }

    /// The tokens of a definition, placed where it is used.
    std::vector<Token> LexDefinition(const std::string& body, const Place& use)
    {
        std::vector<Token> saved;
        // LexText writes to m_tokens, so the list gathered so far is set aside and the member
        // starts empty. It must be put back on both the normal and the failing path.
        saved.swap(m_tokens);
        std::vector<Condition> conditions;
        // With an empty condition stack Active() is true, and the balance check in LexText starts
        // from zero for the body.
        conditions.swap(m_conditions);
        try {
            // Lex the body alone, without expansion: the caller expands each token.
            std::map<std::string, std::string> defines;
            // Without definitions Emit passes names through unchanged. Expansion is left to the
            // caller, which tracks the names in progress and the depth.
            defines.swap(m_defines);
            try {
                LexText(body, use.file, use.line, 0);
            } catch (...) {
                defines.swap(m_defines);
                throw;
            }
            defines.swap(m_defines);
        } catch (...) {
            saved.swap(m_tokens);
            conditions.swap(m_conditions);
            throw;
        }
        std::vector<Token> tokens;
        tokens.swap(m_tokens);
        saved.swap(m_tokens);
        conditions.swap(m_conditions);
        // Errors in expanded tokens are thus reported where the name is used, and file names in
        // them are looked up beside that file.
        for (Token& token : tokens) token.place = use;
        return tokens;
    }

    // Handles one directive, given without its # and comments. Conditionals come before the
    // Active() check, because they must be counted in skipped text too; otherwise the #endif of an
    // inner block would close the outer one.
    void Directive(const std::string& line, const Place& place, size_t depth)
    {
        std::istringstream in(line);
        std::string name;
        in >> name;
        std::string rest;
        std::getline(in, rest);
        const size_t first = rest.find_first_not_of(" \t");
        rest = first == std::string::npos ? std::string() : rest.substr(first);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();

        if (name == "ifdef" || name == "ifndef") {
            const bool defined = m_defines.count(FirstWord(rest, place)) > 0;
            const bool parent = Active();
            m_conditions.push_back(Condition{parent && (name == "ifdef" ? defined : !defined), parent, false});
            return;
        }
        if (name == "else") {
            if (m_conditions.empty() || m_conditions.back().sawElse) Fail(place, "#else without #if");
            Condition& condition = m_conditions.back();
            // Turns live exactly when the first branch was not, and the surrounding text is. In a
            // skipped parent both branches stay off.
            condition.active = condition.parentActive && !condition.active;
            condition.sawElse = true;
            return;
        }
        if (name == "endif") {
            if (m_conditions.empty()) Fail(place, "#endif without #if");
            m_conditions.pop_back();
            return;
        }
        if (!Active()) return;
        if (name.empty() || name == "pragma") {
            // Stores the path as LexFile received it; the check there compares these strings, and
            // it matters from the next inclusion on, since this file is already being read.
            if (rest == "once") m_onceFiles.insert(place.file);
            return;
        }
        if (name == "define") {
            const std::string macro = FirstWord(rest, place);
            std::string body = rest.substr(macro.size());
            // An opening parenthesis counts as an argument list only directly after the name, as
            // in C: X(a) is refused, while X followed by a space and (1) defines X as (1).
            if (!body.empty() && body[0] == '(') Fail(place, "macros with arguments are not supported: " + macro);
            const size_t start = body.find_first_not_of(" \t");
            // Keeps the raw text and lexes it at each use, so a body may name something defined
            // later. A second #define replaces the first without a message, and an empty body
            // makes the name vanish where it is used.
            m_defines[macro] = start == std::string::npos ? std::string() : body.substr(start);
            return;
        }
        if (name == "undef") {
            m_defines.erase(FirstWord(rest, place));
            return;
        }
        if (name == "include") {
            if (rest.size() < 2 || !((rest.front() == '"' && rest.back() == '"') || (rest.front() == '<' && rest.back() == '>')))
                Fail(place, "#include needs \"file\" or <file>");
            // Quotes and angle brackets have served their purpose here; both forms search the same
            // folders in the same order.
            LexFile(FindInclude(rest.substr(1, rest.size() - 2), place), place, depth + 1);
            return;
        }
        Fail(place, "unsupported directive #" + name);
    }

    // Returns the leading identifier and ignores what follows. An empty text fails at end == 0, so
    // text[0] is not reached.
    static std::string FirstWord(const std::string& text, const Place& place)
    {
        size_t end = 0;
        while (end < text.size() && IsIdentifierChar(text[end])) ++end;
        if (end == 0 || !IsIdentifierStart(text[0])) Fail(place, "a name is missing");
        return text.substr(0, end);
    }

    std::string FindInclude(const std::string& name, const Place& place) const
    {
        // The folder of the including file goes first, so a header beside it wins over one of the
        // same name in the include folders. An empty folder means the path had none, and the name
        // is then tried as it is.
        std::vector<std::string> folders{std::string(platform::FolderOfPath(place.file))};
        folders.insert(folders.end(), m_includeFolders.begin(), m_includeFolders.end());
        for (const std::string& folder : folders) {
            const std::string candidate = folder.empty() ? name : platform::JoinPath(folder, name);
            if (std::ifstream(candidate).good()) return candidate;
        }
        Fail(place, "cannot find include file \"" + name + "\"");
    }

    std::vector<std::string> m_includeFolders;
    std::vector<std::string>& m_inputs;
    std::vector<Token> m_tokens;
    std::map<std::string, std::string> m_defines;
    // Names whose expansion is in progress, from the outermost use inwards; Emit erases each one
    // when done, so the next use expands again.
    std::set<std::string> m_expanding;
    std::set<std::string> m_onceFiles;
    std::vector<Condition> m_conditions;
};

// Expects the word in upper case already, as the caller passes it.
bool IsMemoryOption(const std::string& word)
{
    static const std::set<std::string> kOptions = {"PRELOAD", "LOADONCALL", "MOVEABLE", "FIXED", "PURE",
                                                   "IMPURE", "DISCARDABLE", "SHARED", "NONSHARED"};
    return kOptions.count(word) > 0;
}

/// The statements of a script over its tokens.
class Parser {
public:
    // Appends an End token to the shared list, so m_tokens is not empty from here on and Peek and
    // Next need no bounds test. Nothing is added later, which keeps references to tokens valid
    // while parsing goes on.
    Parser(std::vector<Token>& tokens, std::vector<std::string> includeFolders, std::vector<std::string>& inputs)
        : m_tokens(tokens), m_includeFolders(std::move(includeFolders)), m_inputs(inputs)
    {
        Token end;
        end.kind = TokenKind::End;
        // Takes the place of the last real token, so a message about a script that ends too early
        // points to its last line.
        end.place = m_tokens.empty() ? Place{} : m_tokens.back().place;
        m_tokens.push_back(end);
    }

    // Parses the whole script and gives the resources away by move, so it can be called once per
    // Parser.
    std::vector<CompiledResource> Run()
    {
        while (Peek().kind != TokenKind::End) Statement();
        // Must wait for the last statement, since several STRINGTABLEs may fill the same block,
        // and must come before the sort, which has to include the blocks.
        FlushStrings();
        // The order the resource table promises. Named resources have id 0 and so come before
        // numbers from 1 within their type; the language decides last.
        std::sort(m_resources.begin(), m_resources.end(), [](const CompiledResource& a, const CompiledResource& b) {
            return std::tie(a.type, a.id, a.name, a.language) < std::tie(b.type, b.id, b.name, b.language);
        });
        return std::move(m_resources);
    }

private:
    const Token& Peek(size_t ahead = 0) const { return m_tokens[std::min(m_at + ahead, m_tokens.size() - 1)]; }
    // Stays on the End token instead of running past it. Loops that wait for END therefore stop at
    // the end of the script, because the statement parser inside them fails on that token.
    const Token& Next()
    {
        const Token& token = m_tokens[m_at];
        if (m_at + 1 < m_tokens.size()) ++m_at;
        return token;
    }
    bool IsWord(const char* word, size_t ahead = 0) const
    {
        return Peek(ahead).kind == TokenKind::Identifier && Upper(Peek(ahead).text) == word;
    }
    // Punctuation tokens hold exactly one character, so comparing the first is enough.
    bool IsPunct(char c) const { return Peek().kind == TokenKind::Punct && Peek().text[0] == c; }
    bool Accept(char c)
    {
        if (!IsPunct(c)) return false;
        Next();
        return true;
    }
    void Expect(char c, const char* what)
    {
        if (!Accept(c)) Fail(Peek().place, std::string("expected '") + c + "' " + what + Describe(Peek()));
    }
    static std::string Describe(const Token& token)
    {
        switch (token.kind) {
        case TokenKind::End: return ", found the end of the script";
        case TokenKind::String: return ", found a string";
        default: return ", found \"" + token.text + "\"";
        }
    }
    bool IsBegin() const { return IsWord("BEGIN") || IsPunct('{'); }
    bool IsEnd() const { return IsWord("END") || IsPunct('}'); }
    void ExpectBegin()
    {
        if (!IsBegin()) Fail(Peek().place, "expected BEGIN" + Describe(Peek()));
        Next();
    }
    bool AcceptEnd()
    {
        if (!IsEnd()) return false;
        Next();
        return true;
    }
    void AcceptComma() { Accept(','); }

    // Numbers: C operators over 64 bits, kept to 32 by the callers.
    uint64_t Primary()
    {
        const Token& token = Peek();
        if (token.kind == TokenKind::Number) return Next().value;
        if (Accept('(')) {
            const uint64_t value = Expression();
            Expect(')', "after an expression");
            return value;
        }
        // Unsigned negation wraps: -1 is 64 one bits, which the callers' casts turn into
        // 0xFFFFFFFF as a DWORD, 0xFFFF as a WORD or -1 as a SHORT.
        if (Accept('-')) return 0 - Primary();
        if (Accept('+')) return Primary();
        if (Accept('~')) return ~Primary();
        if (token.kind == TokenKind::Identifier) Fail(token.place, "unknown name \"" + token.text + "\"");
        Fail(token.place, "expected a number" + Describe(token));
    }
    // Multiplication and division bind tighter than Sum, which binds tighter than &, ^ and | in
    // that order, as in C. 1 | 2 + 3 * 4 is therefore 1 | 14, or 15.
    uint64_t Term()
    {
        uint64_t value = Primary();
        while (IsPunct('*') || IsPunct('/') || IsPunct('%')) {
            const char op = Next().text[0];
            // The operator is consumed already, so this is the place of the divisor.
            const Place place = Peek().place;
            const uint64_t right = Primary();
            if (op != '*' && right == 0) Fail(place, "division by zero");
            value = op == '*' ? value * right : op == '/' ? value / right : value % right;
        }
        return value;
    }
    uint64_t Sum()
    {
        uint64_t value = Term();
        while (IsPunct('+') || IsPunct('-')) value = Next().text[0] == '+' ? value + Term() : value - Term();
        return value;
    }
    uint64_t AndExpression()
    {
        uint64_t value = Sum();
        while (Accept('&')) value &= Sum();
        return value;
    }
    uint64_t XorExpression()
    {
        uint64_t value = AndExpression();
        while (Accept('^')) value ^= AndExpression();
        return value;
    }
    uint64_t Expression()
    {
        uint64_t value = XorExpression();
        while (Accept('|')) value |= XorExpression();
        return value;
    }
    // Keeps the low 32 bits. Callers that need 16 bits either compare with 0xFFFF and fail, or
    // cast and drop the rest.
    DWORD Number() { return static_cast<DWORD>(Expression()); }
    // Drops to 16 bits with sign, so -5 stays -5 although it is computed as a huge unsigned
    // number.
    SHORT Coordinate() { return static_cast<SHORT>(Expression()); }
    /// "x, y, cx, cy" of a dialog or a control.
    void Rectangle(SHORT& x, SHORT& y, SHORT& cx, SHORT& cy, const char* where)
    {
        x = Coordinate();
        for (SHORT* next : {&y, &cx, &cy}) {
            Expect(',', where);
            *next = Coordinate();
        }
    }

    /// A style: terms joined by "|", each "NOT x" clearing x from what came before.
    DWORD Style(DWORD base)
    {
        DWORD style = base;
        do {
            if (IsWord("NOT")) {
                Next();
                // Parses with XorExpression, one level below |, so that the | between terms is
                // left to this loop and NOT covers one term. From 0x50000000, "NOT 0x10000000 |
                // 0x80" gives 0x40000000 and then 0x40000080.
                style &= ~static_cast<DWORD>(XorExpression());
            } else {
                style |= static_cast<DWORD>(XorExpression());
            }
        } while (Accept('|'));
        return style;
    }

    /// A string converted to CP932.
    std::string Text()
    {
        const Token& token = Peek();
        if (token.kind != TokenKind::String) Fail(token.place, "expected a string" + Describe(token));
        Next();
        return ToCp932(token.text, token.place);
    }
    // Fails on a character without a CP932 form instead of letting a substitute into the compiled
    // data.
    static std::string ToCp932(const std::string& utf8, const Place& place)
    {
        bool ok = false;
        std::string cp932 = platform::Utf8ToCp932(utf8, &ok);
        if (!ok) Fail(place, "the text \"" + utf8 + "\" holds a character that code page 932 lacks");
        return cp932;
    }

    /// The bytes of a file a resource names: beside the script, else in an include folder.
    std::string FileArgument()
    {
        const Token& token = Peek();
        if (token.kind != TokenKind::String && token.kind != TokenKind::Identifier)
            Fail(token.place, "expected a file name" + Describe(token));
        Next();
        // Used as read, in UTF-8; unlike resource texts, file names are not converted to CP932.
        const std::string& name = token.text;
        std::vector<std::string> candidates;
        if (!name.empty() && name[0] == '/') {
            candidates.push_back(name);
        } else {
            // Relative to the file in which the name was written, which may be an include, so a
            // header can name pictures beside itself.
            candidates.push_back(platform::JoinPath(platform::FolderOfPath(token.place.file), name));
            for (const std::string& folder : m_includeFolders) candidates.push_back(platform::JoinPath(folder, name));
        }
        for (const std::string& path : candidates) {
            if (const std::optional<std::string> bytes = ReadFile(path)) {
                m_inputs.push_back(path);
                // Bitmap and Icon report bad contents at this place, so this method has to run
                // before them.
                m_filePlace = token.place;
                return *bytes;
            }
        }
        Fail(token.place, "cannot read \"" + name + "\"");
    }

    // These words are accepted for the sake of scripts that carry them and have no effect on the
    // output.
    void SkipMemoryOptions()
    {
        while (Peek().kind == TokenKind::Identifier && IsMemoryOption(Upper(Peek().text))) Next();
    }

    /// CHARACTERISTICS, VERSION and LANGUAGE before a resource's body; LANGUAGE sets `language`.
    bool OptionalStatement(WORD& language)
    {
        if (IsWord("LANGUAGE")) {
            Next();
            const DWORD primary = Number();
            Expect(',', "in LANGUAGE");
            const DWORD sub = Number();
            // The sublanguage takes the upper 6 bits and the primary language the lower 10:
            // LANGUAGE 17, 1 gives 1 * 1024 + 17 = 1041, or 0x0411.
            language = static_cast<WORD>((sub << 10) | primary);
            return true;
        }
        if (IsWord("CHARACTERISTICS") || IsWord("VERSION")) {
            Next();
            // The number must be there and parse, but its value is dropped.
            Number();
            return true;
        }
        return false;
    }

    // Refuses a second resource with the same type, id, name and language, naming the place of the
    // first. The same id in another language is a different key and passes.
    void Add(CompiledResource resource, const Place& place)
    {
        const auto key = std::make_tuple(resource.type, resource.id, resource.name, resource.language);
        if (auto found = m_seen.find(key); found != m_seen.end()) {
            const std::string what = resource.name.empty() ? std::to_string(resource.id) : resource.name;
            Fail(place, "duplicate resource " + what + " of type " + std::to_string(resource.type) + " (first at " +
                            found->second.file + ":" + std::to_string(found->second.line) + ")");
        }
        m_seen.emplace(key, place);
        m_resources.push_back(std::move(resource));
    }

    // Parses one top-level statement: LANGUAGE, STRINGTABLE, or a name, a type and a body. For the
    // last form the type word picks the method that reads the body.
    void Statement()
    {
        const Token& first = Peek();
        if (first.kind == TokenKind::Identifier && Upper(first.text) == "LANGUAGE") {
            // Passes the member itself, so this changes the language of the statements that
            // follow. Inside a resource a copy is passed, and the change ends with that resource.
            OptionalStatement(m_language);
            return;
        }
        if (first.kind == TokenKind::Identifier && Upper(first.text) == "STRINGTABLE") {
            Next();
            StringTable();
            return;
        }
        // name type ...
        CompiledResource resource;
        resource.language = m_language;
        const Place place = first.place;
        if (first.kind == TokenKind::Number) {
            // Names defined by #define are numbers by now, so "IDD_MAIN DIALOG" gets a numeric id
            // when IDD_MAIN is defined and otherwise becomes a resource named IDD_MAIN.
            const DWORD id = Number();
            if (id > 0xFFFF) Fail(place, "resource id " + std::to_string(id) + " does not fit 16 bits");
            resource.id = static_cast<WORD>(id);
        } else if (first.kind == TokenKind::Identifier) {
            // Names are stored in upper case, as the table demands, so main and MAIN count as
            // duplicates.
            resource.name = Upper(Next().text);
        } else if (first.kind == TokenKind::String) {
            resource.name = Upper(ToCp932(Next().text, place));
        } else {
            Fail(place, "expected a resource name" + Describe(first));
        }
        const Token& typeToken = Peek();
        if (typeToken.kind == TokenKind::Number) {
            // A numeric type has its body taken as raw data or as a file, without a parser or
            // check for that format, even when the number is a known type.
            const DWORD type = Number();
            if (type == 0 || type > 0xFFFF) Fail(typeToken.place, "resource type out of range");
            resource.type = static_cast<WORD>(type);
            SkipMemoryOptions();
            while (OptionalStatement(resource.language)) {}
            resource.data = DataBlock();
            Add(std::move(resource), place);
            return;
        }
        if (typeToken.kind != TokenKind::Identifier) Fail(typeToken.place, "expected a resource type" + Describe(typeToken));
        const std::string type = Upper(Next().text);
        SkipMemoryOptions();
        if (type == "MENU") {
            resource.type = KELM_RT_MENU;
            while (OptionalStatement(resource.language)) {}
            ExpectBegin();
            resource.data = res::WriteMenu(MenuItems(0));
        } else if (type == "DIALOG" || type == "DIALOGEX") {
            resource.type = KELM_RT_DIALOG;
            // Dialog takes the language by reference, because a LANGUAGE line may stand among the
            // dialog's own header lines.
            resource.data = res::WriteDialog(Dialog(type == "DIALOGEX", resource.language));
        } else if (type == "ACCELERATORS") {
            resource.type = KELM_RT_ACCELERATOR;
            while (OptionalStatement(resource.language)) {}
            resource.data = res::WriteAccelerators(Accelerators());
        } else if (type == "BITMAP") {
            resource.type = KELM_RT_BITMAP;
            resource.data = Bitmap(FileArgument());
        } else if (type == "ICON") {
            resource.type = KELM_RT_GROUP_ICON;
            // Adds an RT_ICON resource for each image on the way; what comes back here is the
            // group that lists them.
            resource.data = Icon(FileArgument(), resource.language);
        } else if (type == "VERSIONINFO") {
            resource.type = KELM_RT_VERSION;
            resource.data = res::WriteVersion(VersionInfo());
        } else if (type == "TOOLBAR") {
            resource.type = KELM_RT_TOOLBAR;
            resource.data = res::WriteToolbar(Toolbar());
        } else if (type == "RCDATA") {
            resource.type = KELM_RT_RCDATA;
            while (OptionalStatement(resource.language)) {}
            resource.data = DataBlock();
        } else {
            Fail(typeToken.place, "unknown resource type \"" + typeToken.text + "\"");
        }
        Add(std::move(resource), place);
    }

    void StringTable()
    {
        SkipMemoryOptions();
        // A copy, so LANGUAGE in the table's header applies to this table alone.
        WORD language = m_language;
        while (OptionalStatement(language)) {}
        ExpectBegin();
        while (!AcceptEnd()) {
            const Place place = Peek().place;
            const DWORD id = Number();
            if (id > 0xFFFF) Fail(place, "string id " + std::to_string(id) + " does not fit 16 bits");
            AcceptComma();
            std::string text = Text();
            if (text.size() > 0xFFFF) Fail(place, "string " + std::to_string(id) + " is longer than 65535 bytes");
            // Ids must be unique per language over the whole script, not just within one table,
            // because the tables are merged later.
            const auto key = std::make_pair(language, static_cast<WORD>(id));
            if (auto found = m_stringPlaces.find(key); found != m_stringPlaces.end())
                Fail(place, "duplicate string id " + std::to_string(id) + " (first at " + found->second.file + ":" +
                                std::to_string(found->second.line) + ")");
            m_stringPlaces.emplace(key, place);
            m_strings[key] = std::move(text);
        }
    }

    // Distributes the gathered strings over blocks of 16 and adds one resource per language and
    // block in use. A string's number is not stored; it follows from the block and the position.
    void FlushStrings()
    {
        std::map<std::pair<WORD, WORD>, std::vector<std::string>> blocks;  // (language, block)
        for (const auto& [key, text] : m_strings) {
            // String 100 goes to block 100 >> 4 = 6, position 100 & 15 = 4, and ends up in the
            // resource with id 7.
            std::vector<std::string>& block = blocks[{key.first, static_cast<WORD>(key.second >> 4)}];
            // Fills the gaps with empty texts, which mean absent. For a block that exists already
            // this changes nothing.
            block.resize(16);
            block[key.second & 15] = text;
        }
        for (const auto& [key, texts] : blocks) {
            CompiledResource resource;
            resource.type = kStringType;
            // Block numbers start at 0 but resource ids at 1, as on Win32; a lookup has to add the
            // same 1.
            resource.id = static_cast<WORD>(key.second + 1);
            resource.language = key.first;
            resource.data = res::WriteStringBlock(texts);
            m_resources.push_back(std::move(resource));
        }
    }

    // Collects option words with or without commas between them and stops in front of the first
    // other word, which is left for the caller.
    WORD MenuOptions()
    {
        WORD flags = 0;
        for (;;) {
            AcceptComma();
            if (IsWord("GRAYED")) flags |= MF_GRAYED;
            else if (IsWord("INACTIVE")) flags |= MF_DISABLED;
            else if (IsWord("CHECKED")) flags |= MF_CHECKED;
            else if (IsWord("MENUBARBREAK")) flags |= MF_MENUBARBREAK;
            else if (IsWord("MENUBREAK")) flags |= MF_MENUBREAK;
            else if (IsWord("HELP")) flags |= MF_HELP;
            else return flags;
            Next();
        }
    }

    // Reads items up to and including END; the caller has consumed BEGIN. Popups recurse, and the
    // limit keeps a script from exhausting the stack.
    std::vector<res::MenuTemplateItem> MenuItems(size_t depth)
    {
        if (depth > 16) Fail(Peek().place, "popups nest deeper than 16");
        std::vector<res::MenuTemplateItem> items;
        while (!AcceptEnd()) {
            res::MenuTemplateItem item;
            const Place place = Peek().place;
            if (IsWord("MENUITEM")) {
                Next();
                // A separator keeps the defaults: no text, id 0 and no flags.
                if (IsWord("SEPARATOR")) {
                    Next();
                } else {
                    item.text = Text();
                    Expect(',', "after a menu item's text");
                    const DWORD id = Number();
                    if (id > 0xFFFF) Fail(place, "menu command " + std::to_string(id) + " does not fit 16 bits");
                    item.id = static_cast<WORD>(id);
                    item.flags = MenuOptions();
                }
            } else if (IsWord("POPUP")) {
                Next();
                item.text = Text();
                // MF_END is not set here; marking the last item of a level is left to the writer.
                item.flags = static_cast<WORD>(MenuOptions() | MF_POPUP);
                ExpectBegin();
                item.items = MenuItems(depth + 1);
                if (item.items.empty()) Fail(place, "an empty POPUP");
            } else {
                Fail(place, "expected MENUITEM, POPUP or END" + Describe(Peek()));
            }
            items.push_back(std::move(item));
        }
        return items;
    }

    // Reads rectangle, header lines in any order, then the controls between BEGIN and END.
    res::DialogTemplate Dialog(bool extended, WORD& language)
    {
        res::DialogTemplate dialog;
        dialog.extended = extended;
        Rectangle(dialog.x, dialog.y, dialog.cx, dialog.cy, "in a dialog's rectangle");
        if (extended && Accept(',')) dialog.helpId = Number();
        // Until STYLE says otherwise: WS_POPUP | WS_BORDER | WS_SYSMENU. CAPTION and FONT add
        // their bits whether they come before or after STYLE.
        dialog.style = 0x80880000u;
        // Bits that CAPTION and FONT have asked for so far. STYLE replaces the style and ORs these
        // in again; without a STYLE line, CAPTION and FONT turn 0x80880000 into 0x80C80040.
        DWORD addedBits = 0;
        for (;;) {
            if (OptionalStatement(language)) continue;
            if (IsWord("STYLE")) {
                Next();
                dialog.style = Style(0) | addedBits;
            } else if (IsWord("EXSTYLE")) {
                Next();
                dialog.exStyle = Style(0);
            } else if (IsWord("CAPTION")) {
                Next();
                dialog.title = Text();
                addedBits |= 0x00C00000u;  // WS_CAPTION
                dialog.style |= addedBits;
            } else if (IsWord("FONT")) {
                Next();
                dialog.pointSize = static_cast<WORD>(Number());
                Expect(',', "after the font size");
                dialog.typeface = Text();
                if (extended) {
                    // The charset when the script gives none: DEFAULT_CHARSET. Weight, italic and
                    // charset are nested since each may follow only if the one before it is
                    // present.
                    dialog.charset = 1;
                    if (Accept(',')) {
                        dialog.weight = static_cast<WORD>(Number());
                        if (Accept(',')) {
                            dialog.italic = static_cast<BYTE>(Number());
                            if (Accept(',')) dialog.charset = static_cast<BYTE>(Number());
                        }
                    }
                }
                addedBits |= 0x40u;  // DS_SETFONT
                dialog.style |= addedBits;
            } else if (IsWord("MENU")) {
                Next();
                dialog.menu = NameOrNumber();
            } else if (IsWord("CLASS")) {
                Next();
                dialog.windowClass = NameOrNumber();
            } else {
                break;
            }
        }
        ExpectBegin();
        while (!AcceptEnd()) dialog.items.push_back(Control(extended));
        return dialog;
    }

    // A bare word counts as a text and is raised to upper case like resource names, while a quoted
    // text keeps its case.
    NameOrId NameOrNumber()
    {
        if (Peek().kind == TokenKind::String) return NameOrId::Text(Text());
        if (Peek().kind == TokenKind::Identifier) return NameOrId::Text(Upper(Next().text));
        return NameOrId::Id(static_cast<WORD>(Number()));
    }

    // Parses one control line. The keyword selects a row of the table below, which fixes the
    // class, whether a text comes first, and the styles; CONTROL spells out class and style
    // itself, ahead of the rectangle.
    res::DialogItem Control(bool extended)
    {
        struct Kind {
            const char* keyword;
            WORD classId;         // 0: CONTROL names its class
            bool hasText;
            // The two columns differ on purpose. A plain LTEXT gets 0x50020000 with the group bit,
            // but LTEXT with the style 0x80 gets 0x50000080 without it; likewise COMBOBOX goes
            // from 0x50010001 to its base 0x50000000 plus the given style.
            DWORD defaultStyle;   // without a style argument
            DWORD baseStyle;      // under a style argument
        };
        constexpr DWORD kTabStop = 0x00010000u, kGroup = 0x00020000u, kBorder = 0x00800000u, kVScroll = 0x00200000u;
        static const Kind kKinds[] = {
            {"LTEXT", 0x82, true, 0x0000 | kGroup, 0x0000},
            {"CTEXT", 0x82, true, 0x0001 | kGroup, 0x0001},
            {"RTEXT", 0x82, true, 0x0002 | kGroup, 0x0002},
            {"PUSHBUTTON", 0x80, true, 0x0000 | kTabStop, 0x0000 | kTabStop},
            {"DEFPUSHBUTTON", 0x80, true, 0x0001 | kTabStop, 0x0001 | kTabStop},
            {"GROUPBOX", 0x80, true, 0x0007, 0x0007},
            {"EDITTEXT", 0x81, false, 0x0000 | kBorder | kTabStop, 0x0000 | kBorder | kTabStop},
            {"COMBOBOX", 0x85, false, 0x0001 | kTabStop, 0x0000},
            {"LISTBOX", 0x83, false, 0x0001 | kBorder | kVScroll, 0x0000 | kBorder},
            {"SCROLLBAR", 0x84, false, 0x0000, 0x0000},
            {"CONTROL", 0, true, 0, 0},
        };
        constexpr DWORD kChildVisible = 0x50000000u;  // WS_CHILD | WS_VISIBLE
        const Token& keyword = Peek();
        if (keyword.kind != TokenKind::Identifier) Fail(keyword.place, "expected a control" + Describe(keyword));
        const std::string word = Upper(keyword.text);
        const Kind* kind = nullptr;
        for (const Kind& candidate : kKinds)
            if (word == candidate.keyword) kind = &candidate;
        if (!kind) Fail(keyword.place, "unknown control \"" + keyword.text + "\"");
        Next();

        res::DialogItem item;
        if (kind->hasText) {
            // The text can be a number instead, such as the id of an icon in a static control.
            item.title = Peek().kind == TokenKind::String ? NameOrId::Text(Text()) : NameOrId::Id(static_cast<WORD>(Number()));
            Expect(',', "after a control's text");
        }
        item.id = Number();
        // An id of -1 is 0xFFFFFFFF here; a plain template has 16 bits for it and keeps 0xFFFF, an
        // extended one keeps all 32.
        if (!extended) item.id &= 0xFFFF;
        Expect(',', "after a control's id");
        if (kind->classId == 0) {
            // CONTROL text, id, class, style, x, y, cx, cy [, exstyle [, help id]]
            item.windowClass = ControlClass();
            Expect(',', "after a control's class");
            item.style = Style(kChildVisible);
            Expect(',', "after a control's style");
        } else {
            item.windowClass = NameOrId::Id(kind->classId);
        }
        Rectangle(item.x, item.y, item.cx, item.cy, "in a control's rectangle");
        if (kind->classId != 0) {
            item.style = kind->defaultStyle | kChildVisible;
            // Starts from the visible child bits, so "NOT 0x10000000" in the argument can hide the
            // control.
            if (Accept(',')) item.style = Style(kind->baseStyle | kChildVisible);
        }
        if (Accept(',')) {
            item.exStyle = Style(0);
            if (extended && Accept(',')) item.helpId = Number();
        }
        return item;
    }

    // Turns the six predefined class names, quoted or bare and in whatever case, into their
    // numbers. Other names stay texts in the case they were written in.
    NameOrId ControlClass()
    {
        static const std::map<std::string, WORD> kPredefined = {{"BUTTON", 0x80}, {"EDIT", 0x81}, {"STATIC", 0x82},
                                                                {"LISTBOX", 0x83}, {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
        const Token& token = Peek();
        if (token.kind == TokenKind::String || token.kind == TokenKind::Identifier) {
            Next();
            const std::string name = token.kind == TokenKind::String ? ToCp932(token.text, token.place) : token.text;
            if (auto found = kPredefined.find(Upper(name)); found != kPredefined.end()) return NameOrId::Id(found->second);
            return NameOrId::Text(name);
        }
        return NameOrId::Id(static_cast<WORD>(Number()));
    }

    // Reads key, command and option words per entry. The key's final form depends on VIRTKEY,
    // which comes after it, so letters are adjusted once the options are read.
    std::vector<res::AcceleratorEntry> Accelerators()
    {
        ExpectBegin();
        std::vector<res::AcceleratorEntry> entries;
        while (!AcceptEnd()) {
            res::AcceleratorEntry entry;
            const Token& event = Peek();
            bool fromText = false;
            if (event.kind == TokenKind::String) {
                Next();
                const std::string text = ToCp932(event.text, event.place);
                if (text.size() == 2 && text[0] == '^') {
                    // "^Z" is the key Ctrl+Z, as windres stores it.
                    const char letter = platform::AsciiUpper(text[1]);
                    if (letter < 'A' || letter > 'Z') Fail(event.place, "\"^\" takes a letter");
                    entry.key = static_cast<WORD>(letter);
                    entry.flags |= FVIRTKEY | FCONTROL;
                } else if (text.size() == 1) {
                    // The cast through BYTE prevents sign extension: the byte 0xB1 must give key
                    // 0x00B1, not 0xFFB1, where char is signed.
                    entry.key = static_cast<BYTE>(text[0]);
                    fromText = true;
                } else {
                    // Length is measured in CP932 bytes, so a double-byte character is refused
                    // too, as is an empty string.
                    Fail(event.place, "an accelerator key is one character or \"^\" and a letter");
                }
            } else {
                entry.key = static_cast<WORD>(Number());
            }
            Expect(',', "after an accelerator's key");
            entry.command = static_cast<WORD>(Number());
            // ASCII is recognised but sets nothing, since a key without FVIRTKEY is a character
            // anyway.
            for (;;) {
                AcceptComma();
                if (IsWord("VIRTKEY")) entry.flags |= FVIRTKEY;
                else if (IsWord("ASCII")) {}
                else if (IsWord("NOINVERT")) entry.flags |= FNOINVERT;
                else if (IsWord("SHIFT")) entry.flags |= FSHIFT;
                else if (IsWord("CONTROL")) entry.flags |= FCONTROL;
                else if (IsWord("ALT")) entry.flags |= FALT;
                else break;
                Next();
            }
            // A virtual key given as a character names the key, which is its upper case.
            if (fromText && (entry.flags & FVIRTKEY)) entry.key = static_cast<BYTE>(platform::AsciiUpper(static_cast<char>(entry.key)));
            entries.push_back(entry);
        }
        if (entries.empty()) Fail(Peek().place, "an empty accelerator table");
        return entries;
    }

    /// A data block: numbers are 16-bit (32 with L), strings their bytes without a NUL.
    std::vector<BYTE> DataBlock()
    {
        if (!IsBegin()) {
            const std::string bytes = FileArgument();
            return std::vector<BYTE>(bytes.begin(), bytes.end());
        }
        Next();
        std::vector<BYTE> data;
        while (!AcceptEnd()) {
            if (Peek().kind == TokenKind::String) {
                const std::string text = Text();
                data.insert(data.end(), text.begin(), text.end());
            } else {
                // Must be read before Number moves past the item's first token, which decides the
                // width: 0x1234 writes 34 12, and 0x1234L writes 34 12 00 00.
                const bool isLong = Peek().isLong;
                const DWORD value = Number();
                data.push_back(static_cast<BYTE>(value));
                data.push_back(static_cast<BYTE>(value >> 8));
                if (isLong) {
                    data.push_back(static_cast<BYTE>(value >> 16));
                    data.push_back(static_cast<BYTE>(value >> 24));
                }
            }
            AcceptComma();
        }
        return data;
    }

    std::vector<BYTE> Bitmap(const std::string& file)
    {
        constexpr size_t kFileHeader = 14;
        // The smallest size is the 14-byte file header plus a 40-byte BITMAPINFOHEADER, 54 bytes.
        // The size test comes first so that the two signature bytes exist.
        if (file.size() < kFileHeader + 40 || file[0] != 'B' || file[1] != 'M')
            Fail(m_filePlace, "not a .bmp file");
        std::vector<BYTE> data(file.begin() + kFileHeader, file.end());
        res::FormatError error;
        // Runs the loader's own reader over the result, so a picture it would refuse at run time
        // already stops the compilation.
        if (!res::ReadBitmap(data, &error)) Fail(m_filePlace, error.message);
        return data;
    }

    // Splits an .ico file into one RT_ICON resource per image and returns the group that refers to
    // them by id. The file starts with a 6-byte header, followed by 16-byte entries: the 12 bytes
    // shared with the group and a 32-bit offset.
    std::vector<BYTE> Icon(const std::string& file, WORD language)
    {
        const auto* bytes = reinterpret_cast<const BYTE*>(file.data());
        platform::ByteReader reader(std::span<const BYTE>(bytes, file.size()));
        const WORD reserved = reader.Le16();
        const WORD type = reader.Le16();
        const WORD count = reader.Le16();
        if (!reader.Ok() || reserved != 0 || type != 1 || count == 0) Fail(m_filePlace, "not an .ico file");
        std::vector<res::IconGroupEntry> entries;
        for (WORD i = 0; i < count; ++i) {
            res::IconGroupEntry entry = res::ReadIconEntryFields(reader);
            const DWORD offset = reader.Le32();
            // The offset is tested first, because file.size() - offset would wrap around for a
            // larger one and let a bad length pass.
            if (!reader.Ok() || offset > file.size() || entry.bytes > file.size() - offset)
                Fail(m_filePlace, "an icon image lies outside the .ico file");
            // Counts on over all icons of the script, starting at 1, so images of different groups
            // do not share an id.
            entry.iconId = ++m_lastIconId;
            CompiledResource image;
            image.type = KELM_RT_ICON;
            image.id = entry.iconId;
            image.language = language;
            image.data.assign(bytes + offset, bytes + offset + entry.bytes);
            // Goes through Add so that an id already taken by an RT_ICON written out in the script
            // is reported.
            Add(std::move(image), m_filePlace);
            entries.push_back(entry);
        }
        return res::WriteIconGroup(entries);
    }

    res::VersionNode VersionInfo()
    {
        // The 13 DWORDs of Win32's VS_FIXEDFILEINFO, starting with its signature and structure
        // version. What the script does not set stays 0, including the two date fields at the end,
        // for which there is no keyword.
        DWORD fixed[13] = {0xFEEF04BDu, 0x00010000u};
        // Packs up to four version numbers into two DWORDs: 1,2,3,4 becomes 0x00010002 and
        // 0x00030004. Missing parts count as 0, so a lone 2 becomes 0x00020000 and 0.
        auto version = [&](int index) {
            const DWORD a = Number();
            DWORD parts[3] = {};
            for (DWORD& part : parts) {
                if (!Accept(',')) break;
                part = Number();
            }
            fixed[index] = (a << 16) | (parts[0] & 0xFFFF);
            fixed[index + 1] = (parts[1] << 16) | (parts[2] & 0xFFFF);
        };
        for (;;) {
            if (IsWord("FILEVERSION")) { Next(); version(2); }
            else if (IsWord("PRODUCTVERSION")) { Next(); version(4); }
            else if (IsWord("FILEFLAGSMASK")) { Next(); fixed[6] = Number(); }
            else if (IsWord("FILEFLAGS")) { Next(); fixed[7] = Number(); }
            else if (IsWord("FILEOS")) { Next(); fixed[8] = Number(); }
            else if (IsWord("FILETYPE")) { Next(); fixed[9] = Number(); }
            else if (IsWord("FILESUBTYPE")) { Next(); fixed[10] = Number(); }
            else break;
        }
        res::VersionNode root;
        root.key = "VS_VERSION_INFO";
        // Written byte by byte from the lowest, so the 52 bytes are little-endian on whatever
        // machine compiles the script.
        for (DWORD value : fixed)
            for (int shift = 0; shift < 32; shift += 8) root.value.push_back(static_cast<BYTE>(value >> shift));
        ExpectBegin();
        root.children = VersionBlock(0);
        return root;
    }

    // Reads BLOCK and VALUE entries up to and including END; the usual StringFileInfo with its
    // language block inside reaches depth 2.
    std::vector<res::VersionNode> VersionBlock(size_t depth)
    {
        if (depth > 4) Fail(Peek().place, "version blocks nest too deep");
        std::vector<res::VersionNode> nodes;
        while (!AcceptEnd()) {
            res::VersionNode node;
            if (IsWord("BLOCK")) {
                Next();
                node.key = Text();
                ExpectBegin();
                node.children = VersionBlock(depth + 1);
                node.text = true;
            } else if (IsWord("VALUE")) {
                Next();
                node.key = Text();
                // Strings get a NUL each and mark the node as text; numbers are binary. VALUE
                // "Translation", 0x409, 1200 stores 09 04 B0 04 and leaves text false.
                while (Accept(',')) {
                    if (Peek().kind == TokenKind::String) {
                        const std::string text = Text();
                        node.value.insert(node.value.end(), text.begin(), text.end());
                        node.value.push_back(0);
                        node.text = true;
                    } else {
                        const bool isLong = Peek().isLong;
                        const DWORD value = Number();
                        for (int shift = 0; shift < (isLong ? 32 : 16); shift += 8) node.value.push_back(static_cast<BYTE>(value >> shift));
                    }
                }
            } else {
                Fail(Peek().place, "expected BLOCK, VALUE or END" + Describe(Peek()));
            }
            nodes.push_back(std::move(node));
        }
        return nodes;
    }

    // Reads the button size and the command list; a separator becomes command 0, so it keeps its
    // position among the buttons.
    res::ToolbarTemplate Toolbar()
    {
        res::ToolbarTemplate toolbar;
        toolbar.width = static_cast<WORD>(Number());
        Expect(',', "after a toolbar's button width");
        toolbar.height = static_cast<WORD>(Number());
        ExpectBegin();
        while (!AcceptEnd()) {
            if (IsWord("BUTTON")) {
                Next();
                toolbar.commands.push_back(static_cast<WORD>(Number()));
            } else if (IsWord("SEPARATOR")) {
                Next();
                toolbar.commands.push_back(0);
            } else {
                Fail(Peek().place, "expected BUTTON, SEPARATOR or END" + Describe(Peek()));
            }
        }
        return toolbar;
    }

    std::vector<Token>& m_tokens;
    std::vector<std::string> m_includeFolders;
    std::vector<std::string>& m_inputs;
    // Index of the current token, moved by Next alone and kept at or before the End token.
    size_t m_at = 0;
    WORD m_language = 0;
    WORD m_lastIconId = 0;
    Place m_filePlace;
    std::vector<CompiledResource> m_resources;
    std::map<std::tuple<WORD, WORD, std::string, WORD>, Place> m_seen;
    std::map<std::pair<WORD, WORD>, std::string> m_strings;
    std::map<std::pair<WORD, WORD>, Place> m_stringPlaces;
};

}  // namespace

// Runs both passes on one script. The input list lives in the result, so it holds the files read
// so far even when the run fails, while resources are filled in only on success.
CompileResult CompileScript(const std::string& path, const std::vector<std::string>& includeFolders)
{
    CompileResult result;
    try {
        Lexer lexer(includeFolders, result.inputs);
        lexer.LexFile(path, Place{path, 0}, 0);
        Parser parser(lexer.Tokens(), includeFolders, result.inputs);
        result.resources = parser.Run();
        // Reached only when neither pass threw, so ok implies a complete resource list.
        result.ok = true;
    } catch (const CompileError& error) {
        result.error = error.place.file + ":" + std::to_string(error.place.line) + ": " + error.message;
    }
    return result;
}

// Writes the source of a module's table in the order given. The list must already be sorted, as
// Run leaves it, because nothing is reordered here.
std::string TableSource(const std::vector<CompiledResource>& resources)
{
    std::string out =
        "// Generated by kelm_rc: the compiled resources of this module.\n"
        "#include \"platform/res/ResourceTable.h\"\n\nnamespace {\n\n";
    // Large enough for the longest piece, " 0xFF," with its NUL: 7 bytes.
    char hex[8];
    for (size_t i = 0; i < resources.size(); ++i) {
        const std::vector<BYTE>& data = resources[i].data;
        out += "const BYTE kData" + std::to_string(i) + "[] = {";
        // An empty resource still gets one zero byte, as C++ has no arrays of length 0; its entry
        // below records the true size 0.
        for (size_t b = 0; b < std::max<size_t>(data.size(), 1); ++b) {
            if (b % 16 == 0) out += "\n   ";
            std::snprintf(hex, sizeof hex, " 0x%02X,", b < data.size() ? data[b] : 0);
            out += hex;
        }
        out += "\n};\n";
    }
    if (!resources.empty()) {
        out += "\nconst KvrResource kEntries[] = {\n";
        for (size_t i = 0; i < resources.size(); ++i) {
            const CompiledResource& r = resources[i];
            std::string name = "nullptr";
            if (!r.name.empty()) {
                name = "\"";
                // Escapes each byte, also plain letters. A hex escape in C++ takes in the hex
                // digits that follow, so a letter such as A left bare after one would be read as
                // part of it.
                for (unsigned char c : r.name) {
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    name += hex;
                }
                name += "\"";
            }
            out += "    {" + std::to_string(r.type) + ", " + std::to_string(r.id) + ", " + name + ", " +
                   std::to_string(r.language) + ", " + std::to_string(r.data.size()) + ", kData" + std::to_string(i) + "},\n";
        }
        out += "};\n";
    }
    // Without resources there is no kEntries array to point to, so the table holds a count of 0
    // and a null pointer. Default visibility keeps the entry point findable by name even when the
    // module is built with hidden symbols.
    out += "\nconst KvrResources kTable = {kKvrResourceMagic, " + std::to_string(resources.size()) + ", " +
           (resources.empty() ? "nullptr" : "kEntries") + "};\n\n}  // namespace\n\n"
           "extern \"C\" __attribute__((visibility(\"default\"))) const KvrResources* KvrResourceTable()\n{\n"
           "    return &kTable;\n}\n";
    return out;
}

}  // namespace kelm::rc
