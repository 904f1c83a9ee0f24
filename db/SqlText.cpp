#include "db/SqlText.h"

#include "util/Text.h"

namespace su::db::sqltext {
namespace {

bool IsWordChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

}  // namespace

std::vector<Token> Tokenize(std::string_view s) {
    std::vector<Token> out;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? n : e + 2;
            continue;
        }
        Token t{Token::Punct, i, i, {}};
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            t.kind = c == '\'' ? Token::String : Token::QuotedName;
            size_t j = i + 1;
            for (;;) {
                if (j >= n) break;
                if (s[j] == close) {
                    if (close != ']' && j + 1 < n && s[j + 1] == close) {
                        t.text += close;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                t.text += s[j++];
            }
            t.end = j;
            i = j;
        } else if ((c >= '0' && c <= '9') ||
                   (c == '.' && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9')) {
            size_t j = i;
            while (j < n && (IsWordChar(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
            t.kind = Token::Number;
            t.end = j;
            t.text = std::string(s.substr(i, j - i));
            i = j;
        } else if (IsWordChar(c)) {
            size_t j = i;
            while (j < n && IsWordChar(static_cast<unsigned char>(s[j]))) ++j;
            t.kind = Token::Word;
            t.end = j;
            t.text = UpperCase(s.substr(i, j - i));
            i = j;
        } else {
            t.end = i + 1;
            t.text = std::string(1, static_cast<char>(c));
            ++i;
        }
        out.push_back(std::move(t));
    }
    return out;
}

size_t MatchingParen(const std::vector<Token>& tokens, size_t open) {
    int depth = 0;
    for (size_t i = open; i < tokens.size(); ++i) {
        if (IsPunct(tokens[i], '(')) ++depth;
        if (IsPunct(tokens[i], ')') && --depth == 0) return i;
    }
    return tokens.size();
}

std::string NameText(std::string_view sql, const Token& t) {
    if (t.kind == Token::QuotedName) return t.text;
    return std::string(sql.substr(t.begin, t.end - t.begin));
}

std::string ViewSelectText(const std::string& createView) {
    const std::vector<Token> tk = Tokenize(createView);
    for (size_t i = 0; i < tk.size(); ++i) {
        if (IsPunct(tk[i], '(')) {
            i = MatchingParen(tk, i);
            continue;
        }
        if (IsWord(tk[i], "AS") && i + 1 < tk.size()) {
            std::string select = createView.substr(tk[i + 1].begin);
            while (!select.empty() &&
                   (select.back() == ';' || select.back() == ' ' || select.back() == '\n'))
                select.pop_back();
            return select;
        }
    }
    return {};
}

bool ReplaceColumnDefault(std::string& sql, const std::string& column,
                          const std::string& newDefault) {
    const std::vector<Token> tk = Tokenize(sql);
    size_t open = 0;
    while (open < tk.size() && !IsPunct(tk[open], '(')) ++open;
    if (open >= tk.size()) return false;
    const size_t close = MatchingParen(tk, open);
    if (close >= tk.size()) return false;
    // Column definitions: runs of tokens between top-level commas.
    size_t start = open + 1;
    while (start < close) {
        size_t end = start;
        int depth = 0;
        while (end < close) {
            if (IsPunct(tk[end], '(')) ++depth;
            if (IsPunct(tk[end], ')')) --depth;
            if (depth == 0 && IsPunct(tk[end], ',')) break;
            ++end;
        }
        const Token& first = tk[start];
        const bool constraint = IsWord(first, "CONSTRAINT") || IsWord(first, "PRIMARY") ||
                                IsWord(first, "UNIQUE") || IsWord(first, "CHECK") ||
                                IsWord(first, "FOREIGN");
        if (!constraint && IsName(first) && EqualsNoCase(NameText(sql, first), column)) {
            // Find an existing DEFAULT clause at depth 0.
            size_t cutBegin = std::string::npos, cutEnd = std::string::npos;
            for (size_t k = start + 1; k < end; ++k) {
                if (IsPunct(tk[k], '(')) {
                    k = MatchingParen(tk, k);
                    continue;
                }
                if (!IsWord(tk[k], "DEFAULT") || k + 1 >= end) continue;
                size_t v = k + 1;
                if (IsPunct(tk[v], '(')) {
                    v = MatchingParen(tk, v);
                } else if ((IsPunct(tk[v], '-') || IsPunct(tk[v], '+')) && v + 1 < end) {
                    ++v;
                }
                cutBegin = tk[k].begin;
                cutEnd = tk[std::min(v, end - 1)].end;
                break;
            }
            const std::string clause = newDefault.empty() ? "" : " DEFAULT " + newDefault;
            if (cutBegin != std::string::npos) {
                size_t b = cutBegin;
                while (b > 0 && sql[b - 1] == ' ') --b;
                sql.replace(b, cutEnd - b, clause);
            } else {
                sql.insert(tk[end - 1].end, clause);
            }
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace su::db::sqltext
