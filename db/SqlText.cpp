/*
 * Finds and edits clauses inside SQL text, chiefly CREATE TABLE statements, without a full parser.
 * Tokenize cuts the text into tokens that remember their byte offsets, Parts groups those into
 * column definitions and table constraints, and the remaining functions search the tokens, then
 * cut or splice the original string at the offsets. What lies outside the edit thus keeps its
 * spacing, quoting and comments. Offsets are good only for the string they were read from, so one
 * tokenization serves one edit, and further edits start from a new one. An editing function that
 * returns false has left its string as it was.
 */
#include "db/SqlText.h"

#include "util/Text.h"

namespace su::db::sqltext {
namespace {

// Bytes from 0x80 up count as word characters, so a name in UTF-8 Cyrillic stays one token instead
// of falling apart into single bytes.
bool IsWordChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

}  // namespace

// Each token holds its kind, its begin and exclusive end offset in `s`, and a text made ready for
// comparing. Blanks and comments give no token, so neighbours in the result may be far apart in
// the source.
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
        // A block comment without its end swallows the rest of the text, as it does in SQLite.
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? n : e + 2;
            continue;
        }
        // Starts as punctuation of no length; the branches below set the real end and, for
        // anything else, the kind.
        Token t{Token::Punct, i, i, {}};
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            // Only "[" closes with a different character; the other three quotes close with
            // themselves.
            const char close = c == '[' ? ']' : static_cast<char>(c);
            t.kind = c == '\'' ? Token::String : Token::QuotedName;
            size_t j = i + 1;
            for (;;) {
                // An unclosed quote ends with the text: the token then runs to the last byte and
                // no error is raised.
                if (j >= n) break;
                if (s[j] == close) {
                    // "]]" inside brackets too: a Jet name may hold "]".
                    if (j + 1 < n && s[j + 1] == close) {
                        // A doubled closing quote stands for one such character: 'it''s' gives the
                        // text it's, while begin and end still span all seven source bytes.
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
            // Tested before words, because IsWordChar takes digits too. Letters and dots are
            // swallowed along, so 0x1F and 1.5e3 are one token each, but 1e-5 becomes three: 1e, -
            // and 5.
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
            // Upper-cased so that keywords compare directly; the spelling as written is recovered
            // by NameText from the offsets.
            t.text = UpperCase(s.substr(i, j - i));
            i = j;
        } else {
            // Punctuation is one character a token, so an operator such as <= arrives as two
            // tokens.
            t.end = i + 1;
            t.text = std::string(1, static_cast<char>(c));
            ++i;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// `open` must be the index of a "(". Returns the index of its partner, or tokens.size() when it is
// never closed; callers either test for that or let it end their loop.
size_t MatchingParen(const std::vector<Token>& tokens, size_t open) {
    int depth = 0;
    for (size_t i = open; i < tokens.size(); ++i) {
        if (IsPunct(tokens[i], '(')) ++depth;
        if (IsPunct(tokens[i], ')') && --depth == 0) return i;
    }
    return tokens.size();
}

// A quoted name is given without its quotes and with doubled ones undone; any other token is read
// from the source, since a word's own text has lost its case. `sql` must be the string the token
// came from.
std::string NameText(std::string_view sql, const Token& t) {
    if (t.kind == Token::QuotedName) return t.text;
    return std::string(sql.substr(t.begin, t.end - t.begin));
}

// Compares whole tokens, so looking for Order does not hit OrderNo, nor a mention in a comment.
bool NamesName(std::string_view sql, std::string_view name) {
    for (const auto& token : Tokenize(sql))
        if (IsName(token) && EqualsNoCase(NameText(sql, token), name)) return true;
    return false;
}

// Takes everything behind the first AS outside parentheses: from CREATE VIEW v(a) AS SELECT 1; it
// returns SELECT 1. Later AS words, such as column aliases, are never reached. Empty when there is
// no such AS.
std::string ViewSelectText(const std::string& createView) {
    const std::vector<Token> tk = Tokenize(createView);
    for (size_t i = 0; i < tk.size(); ++i) {
        if (IsPunct(tk[i], '(')) {
            // Jumps over the view's column list, where a name could be mistaken for the keyword.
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

// Sets, changes or, with an empty `newDefault`, drops the DEFAULT of one column. For a INT DEFAULT
// -1 NOT NULL, the new default 5 gives a INT DEFAULT 5 NOT NULL and an empty one a INT NOT NULL.
// True means the column was found, even if there was no default to drop.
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
        // Commas inside parentheses, as in DECIMAL(10,2), do not end a definition.
        int depth = 0;
        while (end < close) {
            if (IsPunct(tk[end], '(')) ++depth;
            if (IsPunct(tk[end], ')')) --depth;
            if (depth == 0 && IsPunct(tk[end], ',')) break;
            ++end;
        }
        const Token& first = tk[start];
        // A table constraint also starts with a word; without this test that word could pass for a
        // column's name.
        const bool constraint = IsWord(first, "CONSTRAINT") || IsWord(first, "PRIMARY") ||
                                IsWord(first, "UNIQUE") || IsWord(first, "CHECK") ||
                                IsWord(first, "FOREIGN");
        if (!constraint && IsName(first) && EqualsNoCase(NameText(sql, first), column)) {
            // Find an existing DEFAULT clause at depth 0.
            size_t cutBegin = std::string::npos, cutEnd = std::string::npos;
            for (size_t k = start + 1; k < end; ++k) {
                // Words within an expression, say a CHECK, are not clauses of the column.
                if (IsPunct(tk[k], '(')) {
                    k = MatchingParen(tk, k);
                    continue;
                }
                if (!IsWord(tk[k], "DEFAULT") || k + 1 >= end) continue;
                size_t v = k + 1;
                if (IsPunct(tk[v], '(')) {
                    v = MatchingParen(tk, v);
                } else if ((IsPunct(tk[v], '-') || IsPunct(tk[v], '+')) && v + 1 < end) {
                    // A signed number is two tokens, so the cut must reach past the sign to the
                    // number itself.
                    ++v;
                }
                cutBegin = tk[k].begin;
                // `v` may lie beyond the definition when a parenthesis has no partner; the cut is
                // held to the column's last token.
                cutEnd = tk[std::min(v, end - 1)].end;
                break;
            }
            const std::string clause = newDefault.empty() ? "" : " DEFAULT " + newDefault;
            if (cutBegin != std::string::npos) {
                // The blanks before the old clause go with it, as the new clause brings its own
                // leading blank.
                size_t b = cutBegin;
                while (b > 0 && sql[b - 1] == ' ') --b;
                sql.replace(b, cutEnd - b, clause);
            } else {
                // Without an old clause the new one goes to the end of the definition, before the
                // comma or closing parenthesis.
                sql.insert(tk[end - 1].end, clause);
            }
            return true;
        }
        start = end + 1;
    }
    return false;
}

namespace {

// One entry of the parenthesized list. Parts never yields an empty one, so first <= last and
// tk[first] can be read without a test.
struct Part {
    size_t first;  // token indices, inclusive
    size_t last;
};

// The column definitions and table constraints of CREATE TABLE (...).
std::vector<Part> Parts(const std::vector<Token>& tk, size_t* openOut = nullptr) {
    // Splits at commas of the outer level only: (a INT, b DECIMAL(10,2)) has the tokens 0 to 11
    // and gives the parts 1-2 and 4-10. With no parenthesis at all the result is empty and
    // `openOut` is not written.
    std::vector<Part> parts;
    size_t open = 0;
    while (open < tk.size() && !IsPunct(tk[open], '(')) ++open;
    if (open >= tk.size()) return parts;
    if (openOut) *openOut = open;
    const size_t close = MatchingParen(tk, open);
    size_t start = open + 1;
    int depth = 0;
    for (size_t i = start; i <= close && i < tk.size(); ++i) {
        if (i < close && IsPunct(tk[i], '(')) ++depth;
        if (i < close && IsPunct(tk[i], ')')) --depth;
        // The closing parenthesis ends the last part just as a comma ends the others.
        if (i == close || (depth == 0 && IsPunct(tk[i], ','))) {
            if (i > start) parts.push_back({start, i - 1});
            start = i + 1;
        }
    }
    return parts;
}

bool IsConstraintStart(const Token& t) {
    return IsWord(t, "CONSTRAINT") || IsWord(t, "PRIMARY") || IsWord(t, "UNIQUE") ||
           IsWord(t, "CHECK") || IsWord(t, "FOREIGN");
}

// Names in the parenthesis at tokens[open] (ignoring COLLATE/ASC/DESC).
std::vector<std::string> NameList(const std::string& sql, const std::vector<Token>& tk,
                                  size_t open) {
    // Only the first token after each comma counts as a name; clearing `expectName` after it is
    // what passes over a collation or sort order.
    std::vector<std::string> names;
    const size_t close = MatchingParen(tk, open);
    bool expectName = true;
    for (size_t i = open + 1; i < close; ++i) {
        if (IsPunct(tk[i], ',')) {
            expectName = true;
            continue;
        }
        if (expectName && IsName(tk[i])) names.push_back(NameText(sql, tk[i]));
        expectName = false;
    }
    return names;
}

// Order matters: a key on (a, b) is not the same as one on (b, a).
bool SameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!EqualsNoCase(a[i], b[i])) return false;
    return true;
}

// Removes a whole part with the comma that separates it from its neighbour.
void CutPart(std::string& sql, const std::vector<Token>& tk, const std::vector<Part>& parts,
             size_t k) {
    // Exactly one comma must go with the part. Behind a neighbour it is the comma before: cutting
    // b from (a, b, c) leaves (a, c). The first part takes the comma after it: cutting a leaves
    // (b, c). A sole part has none.
    size_t begin, end;
    if (k > 0) {
        begin = tk[parts[k - 1].last].end;
        end = tk[parts[k].last].end;
    } else if (parts.size() > 1) {
        begin = tk[parts[0].first].begin;
        end = tk[parts[1].first].begin;
    } else {
        begin = tk[parts[0].first].begin;
        end = tk[parts[0].last].end;
    }
    sql.erase(begin, end - begin);
}

void CutTokens(std::string& sql, const std::vector<Token>& tk, size_t first, size_t last) {
    // Takes the blanks before the clause and leaves those after it, so the tokens on both sides
    // stay separated by what followed the cut.
    size_t begin = tk[first].begin;
    while (begin > 0 && sql[begin - 1] == ' ') --begin;
    sql.erase(begin, tk[last].end - begin);
}

// The end of a foreign-key clause that starts with REFERENCES at i.
size_t ReferencesEnd(const std::vector<Token>& tk, size_t i, size_t last) {
    // Returns the index of the clause's last token, not the one behind it, and never looks past
    // `last`, the end of the column's part.
    size_t j = i + 1;  // the parent's name
    if (j + 1 <= last && IsPunct(tk[j + 1], '(')) j = MatchingParen(tk, j + 1);
    while (j + 1 <= last) {
        const Token& t = tk[j + 1];
        // NOT belongs to the reference only before DEFERRABLE; a NOT NULL here is the column's own
        // and has to survive the cut.
        if (IsWord(t, "NOT") && j + 2 <= last && IsWord(tk[j + 2], "DEFERRABLE")) {
            j += 2;
            continue;
        }
        static const char* const kClause[] = {
            "ON",       "DELETE",    "UPDATE", "SET",   "DEFAULT",    "CASCADE",
            "RESTRICT", "NO",        "ACTION", "MATCH", "DEFERRABLE", "INITIALLY",
            "DEFERRED", "IMMEDIATE", "SIMPLE", "FULL",  "PARTIAL"};
        bool clause = false;
        for (const char* w : kClause) clause = clause || IsWord(t, w);
        // NULL counts only as the end of SET NULL. In REFERENCES p(id) ON DELETE SET NULL NOT NULL
        // the clause thus ends at the first NULL.
        if (IsWord(t, "NULL") && IsWord(tk[j], "SET")) clause = true;
        if (!clause) break;
        ++j;
    }
    return j;
}

}  // namespace

// Removes one foreign key, the last in the text that is on exactly these columns in this order. It
// may be written as a table constraint or, for a single column, as REFERENCES within the column's
// definition.
bool RemoveForeignKey(std::string& sql, const std::vector<std::string>& columns) {
    const auto tk = Tokenize(sql);
    const auto parts = Parts(tk);
    for (size_t k = parts.size(); k-- > 0;) {
        const Part p = parts[k];
        size_t i = p.first;
        // Steps over CONSTRAINT and its name to the word that tells the kind of constraint.
        if (IsWord(tk[i], "CONSTRAINT")) i += 2;
        if (i <= p.last && IsWord(tk[i], "FOREIGN") && i + 2 <= p.last && IsPunct(tk[i + 2], '(') &&
            SameNames(NameList(sql, tk, i + 2), columns)) {
            CutPart(sql, tk, parts, k);
            return true;
        }
        // The short form in a column's definition can only describe a key of one column.
        if (IsConstraintStart(tk[p.first]) || columns.size() != 1) continue;
        if (!EqualsNoCase(NameText(sql, tk[p.first]), columns[0])) continue;
        for (size_t j = p.first + 1; j <= p.last; ++j) {
            if (!IsWord(tk[j], "REFERENCES")) continue;
            size_t from = j;
            // A named clause is cut with its CONSTRAINT and name, which would otherwise be left
            // standing without a constraint.
            if (from >= 2 && IsWord(tk[from - 2], "CONSTRAINT")) from -= 2;
            CutTokens(sql, tk, from, ReferencesEnd(tk, j, p.last));
            return true;
        }
    }
    return false;
}

// `keep` is asked with the parent table's name, unquoted. Clauses it keeps are asked about again
// on each pass, so its answer for a name must not change between calls.
bool RemoveForeignKeysUnless(std::string& sql,
                             const std::function<bool(const std::string&)>& keep) {
    bool removed = false;
    // One clause at a time: each cut moves the tokens after it.
    for (bool cut = true; cut;) {
        cut = false;
        const auto tk = Tokenize(sql);
        const auto parts = Parts(tk);
        // Stops at the first cut, because the tokens no longer match the string. Two clauses to
        // remove take three passes, the last one finding nothing.
        for (size_t k = parts.size(); k-- > 0 && !cut;) {
            const Part p = parts[k];
            size_t i = p.first;
            if (IsWord(tk[i], "CONSTRAINT")) i += 2;
            const bool tableClause = i <= p.last && IsWord(tk[i], "FOREIGN");
            for (size_t j = i; j + 1 <= p.last && !cut; ++j) {
                if (!IsWord(tk[j], "REFERENCES") || keep(NameText(sql, tk[j + 1]))) continue;
                // In a table constraint the reference makes up the whole entry along with its
                // column list; in a column only the clause goes and the column remains.
                if (tableClause) {
                    CutPart(sql, tk, parts, k);
                } else {
                    size_t from = j;
                    if (from >= 2 && IsWord(tk[from - 2], "CONSTRAINT")) from -= 2;
                    CutTokens(sql, tk, from, ReferencesEnd(tk, j, p.last));
                }
                cut = removed = true;
            }
        }
    }
    return removed;
}

// Drops the first NOT NULL of the column's definition; false when the column is missing or has
// none.
bool RemoveNotNull(std::string& sql, const std::string& column) {
    const auto tk = Tokenize(sql);
    for (const Part& p : Parts(tk)) {
        if (IsConstraintStart(tk[p.first]) || !EqualsNoCase(NameText(sql, tk[p.first]), column))
            continue;
        for (size_t j = p.first + 1; j + 1 <= p.last; ++j) {
            if (!IsWord(tk[j], "NOT") || !IsWord(tk[j + 1], "NULL")) continue;
            size_t from = j, to = j + 1;
            if (from >= 2 && IsWord(tk[from - 2], "CONSTRAINT")) from -= 2;
            // A conflict clause, such as ON CONFLICT FAIL, is three more tokens that belong to the
            // NOT NULL and cannot stand without it.
            if (to + 3 <= p.last && IsWord(tk[to + 1], "ON") && IsWord(tk[to + 2], "CONFLICT"))
                to += 3;
            CutTokens(sql, tk, from, to);
            return true;
        }
    }
    return false;
}

namespace {

// The part that defines the column; false when there is none.
bool FindColumn(const std::string& sql, const std::vector<Token>& tk, const std::string& column,
                Part& found) {
    // `found` is written only on success.
    for (const Part& p : Parts(tk)) {
        if (IsConstraintStart(tk[p.first]) || !EqualsNoCase(NameText(sql, tk[p.first]), column))
            continue;
        found = p;
        return true;
    }
    return false;
}

// The CHECK clauses from token `from` to `last`, with their CONSTRAINT names.
std::vector<std::string> ChecksIn(const std::string& sql, const std::vector<Token>& tk, size_t from,
                                  size_t last) {
    // The clauses are returned as written in the source. Other parentheses are jumped over, so a
    // CHECK is taken only at the outer level of the range.
    std::vector<std::string> checks;
    for (size_t j = from; j + 1 <= last; ++j) {
        if (IsPunct(tk[j], '(')) {
            j = MatchingParen(tk, j);
            continue;
        }
        if (!IsWord(tk[j], "CHECK") || !IsPunct(tk[j + 1], '(')) continue;
        // The bound keeps the look back inside the range, so a token before `from` is never taken
        // for the CONSTRAINT.
        const size_t begin = j >= from + 2 && IsWord(tk[j - 2], "CONSTRAINT") ? j - 2 : j;
        const size_t close = MatchingParen(tk, j + 1);
        if (close > last) break;
        checks.push_back(sql.substr(tk[begin].begin, tk[close].end - tk[begin].begin));
        j = close;
    }
    return checks;
}

}  // namespace

// Starts behind the column's name, so that the name itself is not read as a clause.
std::vector<std::string> ColumnCheckList(const std::string& sql, const std::string& column) {
    const auto tk = Tokenize(sql);
    Part p{};
    if (!FindColumn(sql, tk, column, p)) return {};
    return ChecksIn(sql, tk, p.first + 1, p.last);
}

// Every clause gets a blank in front, so the result can be put straight behind a definition (see
// AppendToColumn); empty when there is no check.
std::string ColumnChecks(const std::string& sql, const std::string& column) {
    std::string checks;
    for (const auto& c : ColumnCheckList(sql, column)) checks += " " + c;
    return checks;
}

// The counterpart of ColumnCheckList: the definition with its checks left out. It copies the
// stretches between them, so a INT CHECK (a>0) NOT NULL becomes a INT and NOT NULL with both
// surrounding blanks kept.
std::string ColumnDefinitionText(const std::string& sql, const std::string& column) {
    const auto tk = Tokenize(sql);
    Part p{};
    if (!FindColumn(sql, tk, column, p)) return {};
    std::string text;
    size_t from = tk[p.first].begin;
    for (size_t j = p.first + 1; j + 1 <= p.last; ++j) {
        if (IsPunct(tk[j], '(')) {
            j = MatchingParen(tk, j);
            continue;
        }
        if (!IsWord(tk[j], "CHECK") || !IsPunct(tk[j + 1], '(')) continue;
        const size_t begin = j >= p.first + 3 && IsWord(tk[j - 2], "CONSTRAINT") ? j - 2 : j;
        const size_t close = MatchingParen(tk, j + 1);
        if (close > p.last) break;
        text += sql.substr(from, tk[begin].begin - from);
        from = tk[close].end;
        j = close;
    }
    text += sql.substr(from, tk[p.last].end - from);
    return Trim(text);
}

// Returns the computed-value clause from its CONSTRAINT name or GENERATED ALWAYS, where present,
// through VIRTUAL or STORED. Empty for an ordinary column.
std::string ColumnGenerated(const std::string& sql, const std::string& column) {
    const auto tk = Tokenize(sql);
    Part p{};
    if (!FindColumn(sql, tk, column, p)) return {};
    for (size_t j = p.first + 1; j + 1 <= p.last; ++j) {
        if (IsPunct(tk[j], '(')) {
            j = MatchingParen(tk, j);
            continue;
        }
        // AS must be followed by a parenthesis; the AS of a CAST inside an expression was already
        // jumped over above.
        if (!IsWord(tk[j], "AS") || !IsPunct(tk[j + 1], '(')) continue;
        size_t begin = j;
        // The order of these two steps matters: the name stands before GENERATED, so `begin` has
        // to be moved there first.
        if (begin >= p.first + 3 && IsWord(tk[begin - 1], "ALWAYS") &&
            IsWord(tk[begin - 2], "GENERATED"))
            begin -= 2;
        if (begin >= p.first + 3 && IsWord(tk[begin - 2], "CONSTRAINT")) begin -= 2;
        size_t end = MatchingParen(tk, j + 1);
        if (end > p.last) return {};
        if (end + 1 <= p.last && (IsWord(tk[end + 1], "VIRTUAL") || IsWord(tk[end + 1], "STORED")))
            ++end;
        return sql.substr(tk[begin].begin, tk[end].end - tk[begin].begin);
    }
    return {};
}

// Expects a clause as ColumnGenerated returns it, where the storage word comes last. Without one
// SQLite computes the value on reading, hence false.
bool IsStoredGenerated(const std::string& clause) {
    const auto tk = Tokenize(clause);
    return !tk.empty() && IsWord(tk.back(), "STORED");
}

// Lists only checks that are entries of their own; those within column definitions are left to
// ColumnCheckList.
std::vector<std::string> TableChecks(const std::string& sql) {
    const auto tk = Tokenize(sql);
    std::vector<std::string> checks;
    for (const Part& p : Parts(tk)) {
        size_t i = p.first;
        if (IsWord(tk[i], "CONSTRAINT")) i += 2;
        if (i > p.last || !IsWord(tk[i], "CHECK")) continue;
        // Starts at the part's first token, unlike the search in a column, because a leading
        // CONSTRAINT belongs to the result.
        for (auto& c : ChecksIn(sql, tk, p.first, p.last)) checks.push_back(std::move(c));
    }
    return checks;
}

// The text between the parentheses of the first CHECK, so CONSTRAINT c CHECK (a > 0) gives a > 0.
std::string CheckCondition(const std::string& clause) {
    const auto tk = Tokenize(clause);
    for (size_t j = 0; j + 1 < tk.size(); ++j) {
        if (!IsWord(tk[j], "CHECK") || !IsPunct(tk[j + 1], '(')) continue;
        const size_t close = MatchingParen(tk, j + 1);
        // Unclosed or empty parentheses give an empty condition; the second test also keeps the
        // length below from going negative.
        if (close >= tk.size() || close == j + 2) return {};
        return clause.substr(tk[j + 2].begin, tk[close - 1].end - tk[j + 2].begin);
    }
    return {};
}

// Constraint names play no part. Two clauses without a condition are not the same, since an empty
// one matches nothing.
bool SameCondition(const std::string& a, const std::string& b) {
    const std::string x = CheckCondition(a);
    return !x.empty() && SameTokens(x, CheckCondition(b));
}

// Equal up to blanks, comments, the case of names and their quoting: [Qty]>0 is the same as qty >
// 0. Values are compared as text, so 'a' differs from 'A' and 1 from 1.0.
bool SameTokens(const std::string& a, const std::string& b) {
    const auto x = Tokenize(a);
    const auto y = Tokenize(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        // A name is the same name bare or quoted.
        const bool name = IsName(x[i]) && IsName(y[i]);
        if (!name && x[i].kind != y[i].kind) return false;
        if (name ? !EqualsNoCase(x[i].text, y[i].text) : x[i].text != y[i].text) return false;
    }
    return true;
}

// Goes behind the last entry, where SQL allows table constraints after all columns. The clause is
// inserted as given; false when the statement has no entries.
bool AppendTableConstraint(std::string& sql, const std::string& clause) {
    const auto tk = Tokenize(sql);
    const auto parts = Parts(tk);
    if (parts.empty()) return false;
    sql.insert(tk[parts.back().last].end, ", " + clause);
    return true;
}

// A column must come before the table constraints: b INT added to (a INT, PRIMARY KEY(a)) gives (a
// INT, b INT, PRIMARY KEY(a)).
bool AppendColumnDefinition(std::string& sql, const std::string& definition) {
    const auto tk = Tokenize(sql);
    const auto parts = Parts(tk);
    // parts.size() stands for "no column seen", as no index can have that value.
    size_t lastColumn = parts.size();
    for (size_t k = 0; k < parts.size(); ++k)
        if (!IsConstraintStart(tk[parts[k].first])) lastColumn = k;
    if (lastColumn == parts.size()) return false;
    sql.insert(tk[parts[lastColumn].last].end, ", " + definition);
    return true;
}

// `definition` replaces the whole entry, so it must begin with the column's name. With `plainOnly`
// a false can mean either a missing column or one that carries one of the clauses below.
bool ReplaceColumnDefinition(std::string& sql, const std::string& column,
                             const std::string& definition, bool plainOnly) {
    const auto tk = Tokenize(sql);
    for (const Part& p : Parts(tk)) {
        if (IsConstraintStart(tk[p.first]) || !EqualsNoCase(NameText(sql, tk[p.first]), column))
            continue;
        if (plainOnly) {
            // Clauses that make an index, a key, a reference or a computed
            // value out of the column; words inside parentheses do not count.
            for (size_t j = p.first + 1; j <= p.last; ++j) {
                if (IsPunct(tk[j], '(')) {
                    j = MatchingParen(tk, j);
                    continue;
                }
                for (const char* word : {"PRIMARY", "UNIQUE", "REFERENCES", "GENERATED", "AS"})
                    if (IsWord(tk[j], word)) return false;
            }
        }
        sql.replace(tk[p.first].begin, tk[p.last].end - tk[p.first].begin, definition);
        return true;
    }
    return false;
}

// `clauses` is inserted directly behind the last token and must bring its own leading blank.
bool AppendToColumn(std::string& sql, const std::string& column, const std::string& clauses) {
    const auto tk = Tokenize(sql);
    for (const Part& p : Parts(tk)) {
        if (IsConstraintStart(tk[p.first]) || !EqualsNoCase(NameText(sql, tk[p.first]), column))
            continue;
        sql.insert(tk[p.last].end, clauses);
        return true;
    }
    return false;
}

// Removes the last key in the text on exactly these columns in this order, written as a table
// constraint or, for one column, in its definition. From id INTEGER PRIMARY KEY AUTOINCREMENT NOT
// NULL remains id INTEGER NOT NULL.
bool RemoveKeyClause(std::string& sql, bool primary, const std::vector<std::string>& columns) {
    const auto tk = Tokenize(sql);
    const auto parts = Parts(tk);
    const char* word = primary ? "PRIMARY" : "UNIQUE";
    for (size_t k = parts.size(); k-- > 0;) {
        const Part p = parts[k];
        size_t i = p.first;
        if (IsWord(tk[i], "CONSTRAINT")) i += 2;
        if (i <= p.last && IsWord(tk[i], word)) {
            // PRIMARY KEY is two words before the parenthesis, UNIQUE is one.
            const size_t open = i + (primary ? 2 : 1);
            if (open <= p.last && IsPunct(tk[open], '(') &&
                SameNames(NameList(sql, tk, open), columns)) {
                CutPart(sql, tk, parts, k);
                return true;
            }
            continue;
        }
        if (IsConstraintStart(tk[p.first]) || columns.size() != 1) continue;
        if (!EqualsNoCase(NameText(sql, tk[p.first]), columns[0])) continue;
        for (size_t j = p.first + 1; j <= p.last; ++j) {
            if (!IsWord(tk[j], word)) continue;
            // Sort order, AUTOINCREMENT and the conflict clause depend on the key and are taken
            // into the cut with it.
            size_t from = j, to = primary ? j + 1 : j;
            if (from >= 2 && IsWord(tk[from - 2], "CONSTRAINT")) from -= 2;
            while (to + 1 <= p.last && (IsWord(tk[to + 1], "ASC") || IsWord(tk[to + 1], "DESC") ||
                                        IsWord(tk[to + 1], "AUTOINCREMENT")))
                ++to;
            if (to + 3 <= p.last && IsWord(tk[to + 1], "ON") && IsWord(tk[to + 2], "CONFLICT"))
                to += 3;
            CutTokens(sql, tk, from, to);
            return true;
        }
    }
    return false;
}

// A type may be several tokens or missing: with TEXT, a VARCHAR(50) NOT NULL becomes a TEXT NOT
// NULL, and a NOT NULL also becomes a TEXT NOT NULL.
bool ReplaceColumnType(std::string& sql, const std::string& column, const std::string& type) {
    const auto tk = Tokenize(sql);
    Part p{};
    if (!FindColumn(sql, tk, column, p)) return false;
    // The type is every token up to the first column constraint.
    size_t end = p.first + 1;
    while (end <= p.last) {
        bool constraint = false;
        for (const char* word : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK",
                                 "DEFAULT", "COLLATE", "REFERENCES", "GENERATED", "AS"})
            constraint = constraint || IsWord(tk[end], word);
        if (constraint) break;
        if (IsPunct(tk[end], '(')) end = MatchingParen(tk, end);
        ++end;
    }
    if (end == p.first + 1)
        sql.insert(tk[p.first].end, " " + type);
    else
        sql.replace(tk[p.first + 1].begin, tk[end - 1].end - tk[p.first + 1].begin, type);
    return true;
}

// Everything behind the closing parenthesis is replaced, a trailing semicolon or comment included;
// empty `options` leave the statement ending at the parenthesis.
bool ReplaceTableOptions(std::string& sql, const std::string& options) {
    const auto tk = Tokenize(sql);
    size_t open = 0;
    if (Parts(tk, &open).empty()) return false;
    const size_t close = MatchingParen(tk, open);
    if (close >= tk.size()) return false;
    sql.erase(tk[close].end);
    if (!options.empty()) sql += " " + options;
    return true;
}

// Matches whole tokens, so STRICTLY does not count as STRICT, and comments are not searched.
bool HasWord(const std::string& sql, std::string_view word) {
    for (const auto& t : Tokenize(sql))
        if (IsWord(t, word)) return true;
    return false;
}

std::string WithTableName(const std::string& sql, const std::string& quotedName) {
    const auto tk = Tokenize(sql);
    size_t i = 0;
    while (i < tk.size() && !IsWord(tk[i], "TABLE")) ++i;
    ++i;
    if (i + 2 < tk.size() && IsWord(tk[i], "IF") && IsWord(tk[i + 1], "NOT")) i += 3;
    if (i >= tk.size()) return sql;
    size_t end = tk[i].end;
    // A schema prefix is replaced along with the name, so the new name must carry its own if one
    // is wanted.
    if (i + 2 < tk.size() && IsPunct(tk[i + 1], '.')) end = tk[i + 2].end;
    return sql.substr(0, tk[i].begin) + quotedName + sql.substr(end);
}

}  // namespace su::db::sqltext
