// SPDX-License-Identifier: MIT
#include "CallSites.h"

#include <algorithm>
#include <cctype>

namespace qvesetup {

namespace {

struct Macro {
    std::string_view name;
    SiteKind kind;
};

constexpr Macro kMacros[] = {{"QVE_PRINT", SiteKind::Print},
                             {"QVE_PRINT_ANON", SiteKind::Print},
                             {"QVE_DUMP", SiteKind::Dump},
                             {"QVE_DUMP_EX", SiteKind::Dump},
                             {"QVE_ASSERT_FAILED", SiteKind::Assertion}};

bool isIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The source as the compiler reads it once the lines that end in a
// backslash are joined to the next, with each character's line in the
// source (and the line of the end).
struct Spliced {
    std::string text;
    std::vector<int> lines;
};

Spliced splice(std::string_view source) {
    Spliced out;
    out.text.reserve(source.size());
    out.lines.reserve(source.size() + 1);
    int line = 1;
    for (size_t i = 0; i < source.size();) {
        if (source[i] == '\\') {
            size_t joined = source.substr(i, 2) == "\\\n"     ? 2
                            : source.substr(i, 3) == "\\\r\n" ? 3
                                                              : 0;
            if (joined > 0) {
                i += joined;
                ++line;
                continue;
            }
        }
        out.text += source[i];
        out.lines.push_back(line);
        line += source[i] == '\n' ? 1 : 0;
        ++i;
    }
    out.lines.push_back(line);
    return out;
}

// Reads spliced source text one piece at a time: white space and comments,
// literals, identifiers, single characters.
class Scanner {
  public:
    explicit Scanner(const Spliced& source) : s_(source.text), lines_(source.lines) {}

    bool done() const { return i_ >= s_.size(); }
    // The source line of what comes next.
    int line() const { return lines_[std::min(i_, s_.size())]; }
    // The line ends passed, which a directive must follow to be one.
    int lineEnds() const { return lineEnds_; }
    char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    // Skips white space and comments; true when there were any.
    bool skipBlank() {
        size_t start = i_;
        while (!done()) {
            if (isSpace(peek())) {
                advance(1);
            } else if (peek() == '/' && peek(1) == '/') {
                skipLineComment();
            } else if (peek() == '/' && peek(1) == '*') {
                skipBlockComment();
            } else {
                break;
            }
        }
        return i_ > start;
    }

    // At "//": the comment, to its line's end.
    void skipLineComment() {
        while (!done() && peek() != '\n') {
            advance(1);
        }
    }

    // At "/*": the comment, to its "*/" (on a later line, or the end).
    void skipBlockComment() {
        advance(2);
        while (!done() && !(peek() == '*' && peek(1) == '/')) {
            advance(1);
        }
        advance(2);
    }

    // At the start of a string or character literal (with any encoding
    // prefix, raw strings included): its whole text, else empty.
    std::string_view literal() {
        size_t start = i_;
        size_t p = i_;
        while (p < s_.size() && isIdentifierChar(s_[p]) && p - i_ < 3) {
            ++p;
        }
        std::string_view prefix = s_.substr(i_, p - i_);
        bool known = prefix.empty() || prefix == "u8" || prefix == "u" || prefix == "U" ||
                     prefix == "L" || prefix == "R" || prefix == "u8R" || prefix == "uR" ||
                     prefix == "UR" || prefix == "LR";
        if (!known || p >= s_.size() || (s_[p] != '"' && s_[p] != '\'')) {
            return {};
        }
        char quote = s_[p];
        if (!prefix.empty() && prefix.back() == 'R' && quote == '"') {
            size_t open = s_.find('(', p);
            if (open == std::string_view::npos) {
                return {};
            }
            std::string close(1, ')');
            close.append(s_.substr(p + 1, open - p - 1));
            close += '"';
            size_t end = s_.find(close, open);
            end = end == std::string_view::npos ? s_.size() : end + close.size();
            advance(end - i_);
            return s_.substr(start, i_ - start);
        }
        advance(p + 1 - i_);
        while (!done() && peek() != quote && peek() != '\n') {
            advance(peek() == '\\' && peek(1) != '\0' ? 2 : 1);
        }
        advance(1);
        return s_.substr(start, i_ - start);
    }

    // At a number (a digit, or a '.' before one): the whole preprocessing
    // number, C++14 digit separators and exponent signs included, else
    // empty. Read apart so that a separator is not taken for a character
    // literal: 1'000.
    std::string_view number() {
        if (!(std::isdigit(static_cast<unsigned char>(peek())) != 0 ||
              (peek() == '.' && std::isdigit(static_cast<unsigned char>(peek(1))) != 0))) {
            return {};
        }
        size_t start = i_;
        while (!done()) {
            char c = peek();
            char before = i_ > start ? s_[i_ - 1] : '\0';
            bool sign = (c == '+' || c == '-') &&
                        (before == 'e' || before == 'E' || before == 'p' || before == 'P');
            bool separator = c == '\'' && isIdentifierChar(peek(1));
            if (!isIdentifierChar(c) && c != '.' && !sign && !separator) {
                break;
            }
            advance(1);
        }
        return s_.substr(start, i_ - start);
    }

    // Where the scanner is, to come back to.
    struct Mark {
        size_t at;
        int lineEnds;
    };
    Mark mark() const { return {i_, lineEnds_}; }
    void reset(Mark m) {
        i_ = m.at;
        lineEnds_ = m.lineEnds;
    }

    std::string_view identifier() {
        size_t start = i_;
        while (!done() && isIdentifierChar(peek())) {
            advance(1);
        }
        return s_.substr(start, i_ - start);
    }

    // A preprocessor directive, as the compiler ends it: at the first line
    // end outside a block comment (which may end the line, or run on over
    // lines). A line comment runs to that line end, whatever it holds.
    void skipDirective() {
        while (!done() && peek() != '\n') {
            if (peek() == '/' && peek(1) == '/') {
                skipLineComment();
            } else if (peek() == '/' && peek(1) == '*') {
                skipBlockComment();
            } else if (!literal().empty()) {
                continue;
            } else {
                advance(1);
            }
        }
    }

    void advance(size_t count) {
        for (; count > 0 && i_ < s_.size(); --count, ++i_) {
            if (s_[i_] == '\n') {
                ++lineEnds_;
            }
        }
    }

  private:
    std::string_view s_;
    const std::vector<int>& lines_;
    size_t i_ = 0;
    int lineEnds_ = 0;
};

// One macro argument, its white space and comments folded into single
// spaces as the # operator does.
struct Argument {
    std::string text;
    bool onlyLiterals = true; // string literals and spaces, at least one
    bool anyLiteral = false;
};

// At a directive: whether it is #else or #elif (any form), which ends the
// branch a call was opened in. Moves nothing.
bool isBranchEnd(Scanner& in) {
    Scanner::Mark at = in.mark();
    in.advance(1);
    while (in.peek() == ' ' || in.peek() == '\t') {
        in.advance(1);
    }
    std::string_view name = in.identifier();
    in.reset(at);
    return name == "else" || name.substr(0, 4) == "elif";
}

// Reads the arguments of a call whose '(' is next; false when there is none.
bool readArguments(Scanner& in, std::vector<Argument>& arguments) {
    in.skipBlank();
    if (in.peek() != '(') {
        return false;
    }
    in.advance(1);
    Argument current;
    int depth = 0;
    auto space = [&current] {
        if (!current.text.empty() && current.text.back() != ' ') {
            current.text += ' ';
        }
    };
    bool lineStart = false;
    while (!in.done()) {
        int before = in.lineEnds();
        if (in.skipBlank()) {
            lineStart = lineStart || in.lineEnds() > before;
            space();
            continue;
        }
        char c = in.peek();
        // The compiler sees one branch of an #if: the call ends where its
        // branch does, and an #else branch's own opening is a call of its
        // own. Other directives are passed over.
        bool branchEnd = lineStart && c == '#' && isBranchEnd(in);
        if (lineStart && c == '#' && !branchEnd) {
            in.skipDirective();
            continue;
        }
        lineStart = false;
        if (branchEnd || (depth == 0 && (c == ',' || c == ')'))) {
            while (!current.text.empty() && current.text.back() == ' ') {
                current.text.pop_back();
            }
            current.onlyLiterals = current.onlyLiterals && current.anyLiteral;
            arguments.push_back(current);
            current = Argument();
            if (branchEnd) {
                return true;
            }
            in.advance(1);
            if (c == ')') {
                return true;
            }
            continue;
        }
        std::string_view number = in.number();
        if (!number.empty()) {
            current.text += number;
            current.onlyLiterals = false;
            continue;
        }
        std::string_view literal = in.literal();
        if (!literal.empty()) {
            if (literal.front() == '"' || literal.back() == '"') {
                current.anyLiteral = true;
            } else {
                current.onlyLiterals = false;
            }
            current.text += literal;
            continue;
        }
        if (isIdentifierStart(c)) {
            current.text += in.identifier();
            current.onlyLiterals = false;
            continue;
        }
        depth += (c == '(' || c == '[' || c == '{')   ? 1
                 : (c == ')' || c == ']' || c == '}') ? -1
                                                      : 0;
        current.text += c;
        current.onlyLiterals = false;
        in.advance(1);
    }
    return false;
}

// An integer literal as C reads it (decimal, 0x hexadecimal, 0 octal, with
// u and l suffixes) that fits 32 bits.
bool literalLevel(const std::string& text, uint32_t& value) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == 'u' || text[end - 1] == 'U' || text[end - 1] == 'l' ||
                       text[end - 1] == 'L')) {
        --end;
    }
    std::string digits = text.substr(0, end);
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        digits = digits.substr(1);
    }
    if (digits.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c)) != 0
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : 99;
        if (d >= base) {
            return false;
        }
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > UINT32_MAX) {
            return false;
        }
    }
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

std::vector<CallSite> findCallSites(std::string_view source) {
    std::vector<CallSite> sites;
    const Spliced spliced = splice(source);
    Scanner in(spliced);
    bool lineStart = true;
    while (!in.done()) {
        int before = in.lineEnds();
        if (in.skipBlank()) {
            lineStart = lineStart || in.lineEnds() > before;
            continue;
        }
        if (lineStart && in.peek() == '#') {
            in.skipDirective();
            continue;
        }
        lineStart = false;
        if (!in.number().empty() || !in.literal().empty()) {
            continue;
        }
        if (!isIdentifierStart(in.peek())) {
            in.advance(1);
            continue;
        }
        int line = in.line();
        std::string_view name = in.identifier();
        Scanner::Mark afterName = in.mark();
        for (const Macro& macro : kMacros) {
            std::vector<Argument> arguments;
            if (name != macro.name || !readArguments(in, arguments)) {
                continue;
            }
            int lastLine = in.line();
            // Its arguments are read again as source, for the calls nested
            // in them (an assertion in a print's arguments).
            in.reset(afterName);
            CallSite site{line, lastLine, macro.kind, std::string(name), false, 0, {}};
            if (macro.kind == SiteKind::Assertion) {
                site.text = arguments[0].text;
            } else {
                site.literalLevel = literalLevel(arguments[0].text, site.level);
                if (macro.kind == SiteKind::Print && arguments.size() > 1 &&
                    arguments[1].onlyLiterals) {
                    site.text = arguments[1].text;
                }
            }
            sites.push_back(site);
            break;
        }
    }
    return sites;
}

} // namespace qvesetup
