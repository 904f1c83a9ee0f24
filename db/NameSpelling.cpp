/*
 * Rewrites names in SQL text to the spelling stored in the database, because SQLite folds case for
 * ASCII letters only and would not find Äpfel when the text says äpfel. The detail function
 * gathers table and view names from the schema and passes them, with a column lookup, to the
 * sqltext function. That one tokenizes the text, sets aside the names the statement itself
 * defines, ties aliases to their tables, then matches each remaining non-ASCII name against the
 * pools that suit its position. Only the matched tokens are replaced. A name that fits no
 * spelling, or several equally well, stays as written.
 */
#include "db/NameSpelling.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "db/Internal.h"
#include "db/SqlText.h"
#include "util/Text.h"

namespace su::db {
namespace {

// Names of ASCII letters only are matched by SQLite itself.
bool HasWideLetters(std::string_view s) {
    // The cast matters where char is signed: byte 0xC3 would read as -61 there and never compare
    // as 0x80 or above.
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool HasWideName(const std::vector<sqltext::Token>& tk) {
    return std::any_of(tk.begin(), tk.end(), [](const sqltext::Token& t) {
        return sqltext::IsName(t) && HasWideLetters(t.text);
    });
}

}  // namespace

namespace sqltext {
namespace {

// The file's spelling written as the token was: bare, in brackets or quotes.
std::string Written(std::string_view token, const std::string& name) {
    // The delimiter style is taken from the token's first character, so for a file name Äpfel the
    // token äpfel becomes Äpfel and [äpfel] becomes [Äpfel]. An empty token counts as
    // double-quoted.
    const char open = token.empty() ? '"' : token.front();
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u) || c == '_';
    });
    // A bare token stays bare only if the new name needs no quoting; otherwise it falls through to
    // double quotes.
    if (open != '"' && open != '[' && open != '`' && plain) return name;
    // Brackets have no escape for "]", so a name holding one is written in double quotes instead.
    if (open == '[' && name.find(']') == std::string::npos) return "[" + name + "]";
    const char quote = open == '`' ? '`' : '"';
    std::string out(1, quote);
    for (char c : name) {
        if (c == quote) out += quote;
        out += c;
    }
    return out + quote;
}

// Words that follow a table's name without being its alias.
bool ClauseWord(const Token& t) {
    // Without this list, the WHERE in "FROM Artikel WHERE ..." would be taken as an alias of
    // Artikel. The comparison is exact, so a token matches only when its text is in upper case.
    static const char* const kWords[] = {
        "WHERE",   "ON",        "USING",   "JOIN",   "INNER",     "LEFT",   "RIGHT",   "FULL",
        "CROSS",   "OUTER",     "NATURAL", "GROUP",  "ORDER",     "HAVING", "LIMIT",   "UNION",
        "EXCEPT",  "INTERSECT", "SET",     "VALUES", "SELECT",    "WINDOW", "INDEXED", "NOT",
        "DEFAULT", "AS",        "IN",      "OFFSET", "RETURNING", "DO"};
    if (t.kind != Token::Word) return false;
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [&](const char* w) { return t.text == w; });
}

enum class Fit { Exact, One, None, Several };

// How a name fits a pool of the file's spellings: written so, one other
// spelling, none, or several (then it is left as written).
Fit FitIn(const std::vector<std::string>& pool, const std::string& name, std::string& spelling) {
    std::vector<const std::string*> found;
    for (const auto& s : pool) {
        // An exact match ends the search at once, even if other case variants were already found.
        // The spelling is left untouched then, and is set only for Fit::One.
        if (s == name) return Fit::Exact;
        // Repeated entries count once, so a column that two tables share under the same spelling
        // is still a single fit, not Several.
        if (EqualsNoCase(s, name) &&
            std::none_of(found.begin(), found.end(), [&](const std::string* f) { return *f == s; }))
            found.push_back(&s);
    }
    if (found.empty()) return Fit::None;
    if (found.size() > 1) return Fit::Several;
    spelling = *found.front();
    return Fit::One;
}

// The spelling from the first pool a name fits; empty when it stays as written.
std::string Resolve(const std::vector<const std::vector<std::string>*>& pools,
                    const std::string& name) {
    // Two passes, so that an exact match in a later pool beats a case-blind match in an earlier
    // one. With a column Äpfel and an alias äpfel, the name äpfel means the alias and stays as it
    // is.
    std::string spelling;
    for (const auto* pool : pools)
        if (FitIn(*pool, name, spelling) == Fit::Exact) return {};
    for (const auto* pool : pools) {
        switch (FitIn(*pool, name, spelling)) {
            case Fit::One:
                return spelling;
            // An ambiguous pool ends the search; going on could bind the name to something of
            // lower priority.
            case Fit::Several:
                return {};
            default:
                break;
        }
    }
    return {};
}

// The object a name stands for (by its own spelling or the file's); empty if none.
std::string ObjectOf(const std::vector<std::string>& objects, const std::string& name) {
    std::string spelling;
    switch (FitIn(objects, name, spelling)) {
        case Fit::Exact:
            return name;
        case Fit::One:
            return spelling;
        default:
            return {};
    }
}

// Marks the names that the statement defines: aliases, common table
// expressions, the object CREATE makes and its columns, new columns, names
// after TO and CONSTRAINT.
std::vector<bool> DefinedNames(const std::vector<Token>& tk) {
    const size_t n = tk.size();
    std::vector<bool> defining(n, false);
    auto word = [&](size_t i, std::string_view w) { return i < n && IsWord(tk[i], w); };
    for (size_t i = 1; i < n; ++i) {
        if (!IsName(tk[i])) continue;
        if (word(i - 1, "AS") || word(i - 1, "TO") || word(i - 1, "ADD") ||
            word(i - 1, "CONSTRAINT") || (word(i - 1, "COLUMN") && i > 1 && word(i - 2, "ADD")))
            defining[i] = true;
    }
    // A name followed by "AS (" is a common table expression, as in "WITH x AS (SELECT ...)".
    for (size_t i = 0; i + 2 < n; ++i)
        if (IsName(tk[i]) && word(i + 1, "AS") && IsPunct(tk[i + 2], '(')) defining[i] = true;
    if (!word(0, "CREATE")) return defining;
    size_t i = 1;
    // Skips modifiers between CREATE and the object kind, such as TEMP or UNIQUE.
    while (i < n && tk[i].kind == Token::Word && !word(i, "TABLE") && !word(i, "VIEW") &&
           !word(i, "INDEX") && !word(i, "TRIGGER"))
        ++i;
    if (i >= n) return defining;
    const bool table = word(i, "TABLE") || word(i, "VIEW");
    ++i;
    if (word(i, "IF") && word(i + 1, "NOT") && word(i + 2, "EXISTS")) i += 3;
    if (i < n && IsName(tk[i])) {
        defining[i] = true;
        // For "schema.name" both parts are marked, and i ends on the last one so that the step
        // below lands just after the whole name.
        if (i + 2 < n && IsPunct(tk[i + 1], '.')) defining[i += 2] = true;
    }
    ++i;
    // Only a parenthesis directly after the name opens a column list; "CREATE TABLE t AS SELECT"
    // stops here.
    if (!table || i >= n || !IsPunct(tk[i], '(')) return defining;
    // The column list: the first word of each part names a new column.
    const size_t close = MatchingParen(tk, i);
    // In "(Größe TEXT, Preis DECIMAL(10,2))" the opening parenthesis sets start, so Größe is
    // marked and TEXT is not. The comma at depth 1 sets start again for Preis, while the comma
    // inside DECIMAL is at depth 2 and is ignored.
    int depth = 0;
    bool start = true;
    for (size_t k = i; k < close && k < n; ++k) {
        if (IsPunct(tk[k], '(')) {
            start = depth == 0;
            ++depth;
            continue;
        }
        if (IsPunct(tk[k], ')')) --depth;
        if (depth == 1 && IsPunct(tk[k], ',')) {
            start = true;
            continue;
        }
        if (start && depth == 1 && IsName(tk[k]) && !word(k, "CONSTRAINT") && !word(k, "PRIMARY") &&
            !word(k, "UNIQUE") && !word(k, "CHECK") && !word(k, "FOREIGN"))
            defining[k] = true;
        start = false;
    }
    return defining;
}

}  // namespace

// Expects names.objects to be filled; names.columnsOf may be empty, and objects then simply offer
// no columns. Text without a non-ASCII name is returned unchanged.
std::string WithFileSpelling(std::string_view sql, const FileNames& names) {
    const std::vector<Token> tk = Tokenize(sql);
    const size_t n = tk.size();
    if (!HasWideName(tk)) return std::string(sql);
    auto nameAt = [&](size_t i) { return NameText(sql, tk[i]); };
    auto punct = [&](size_t i, char c) { return i < n && IsPunct(tk[i], c); };

    std::vector<bool> defining = DefinedNames(tk);
    // A table named directly before a name makes that name its alias.
    std::map<size_t, std::string> aliasOf;
    for (size_t i = 1; i < n; ++i) {
        // A name before "." is a qualifier and one before "(" is a call or a table with a column
        // list, so neither can be an alias.
        if (!IsName(tk[i]) || punct(i + 1, '.') || punct(i + 1, '(')) continue;
        size_t owner = i - 1;
        if (IsWord(tk[owner], "AS")) {
            if (owner == 0) continue;
            --owner;
        } else if (ClauseWord(tk[i]) || defining[i]) {
            continue;
        }
        // The owner must be an undefined, unqualified name: in "x.T AS y" the T is a column of x,
        // even if a table T exists. Checking defining also keeps a fresh alias from owning the
        // name after it.
        if (!IsName(tk[owner]) || defining[owner] || (owner > 0 && punct(owner - 1, '.'))) continue;
        const std::string object = ObjectOf(names.objects, nameAt(owner));
        if (object.empty()) continue;
        aliasOf[i] = object;
        defining[i] = true;
    }
    std::vector<std::string> aliases;
    std::vector<std::pair<std::string, std::string>> aliasObjects;
    for (size_t i = 0; i < n; ++i) {
        if (!defining[i] || !IsName(tk[i])) continue;
        aliases.push_back(nameAt(i));
        if (auto a = aliasOf.find(i); a != aliasOf.end())
            aliasObjects.emplace_back(nameAt(i), a->second);
    }
    // The columns of the objects the statement names.
    std::vector<std::string> columns = names.columns;
    std::map<std::string, std::vector<std::string>> columnsOf;
    // Caches the columns so that each object is looked up at most once. The returned references
    // stay valid while further objects are added, because std::map does not move its elements.
    auto objectColumns = [&](const std::string& object) -> const std::vector<std::string>& {
        auto it = columnsOf.find(object);
        if (it == columnsOf.end())
            it = columnsOf
                     .emplace(object, names.columnsOf ? names.columnsOf(object)
                                                      : std::vector<std::string>())
                     .first;
        return it->second;
    };
    for (size_t i = 0; i < n; ++i) {
        if (!IsName(tk[i]) || defining[i]) continue;
        const std::string object = ObjectOf(names.objects, nameAt(i));
        // The cache also serves as the record of objects already merged, so a table named twice
        // adds its columns once.
        if (object.empty() || columnsOf.count(object)) continue;
        const auto& own = objectColumns(object);
        columns.insert(columns.end(), own.begin(), own.end());
    }
    // The object a qualifier stands for: an alias's table or a table itself.
    auto qualified = [&](const std::string& qualifier) {
        // Aliases are tried before tables, since an alias hides a table of the same name within
        // the statement. FitIn leaves the spelling empty on an exact match, hence the assignment
        // before the lookup.
        std::string spelling;
        std::vector<std::string> aliasNames;
        aliasNames.reserve(aliasObjects.size());
        for (const auto& [alias, object] : aliasObjects) aliasNames.push_back(alias);
        const Fit fit = FitIn(aliasNames, qualifier, spelling);
        if (fit == Fit::Exact) spelling = qualifier;
        if (fit == Fit::Exact || fit == Fit::One)
            for (const auto& [alias, object] : aliasObjects)
                if (alias == spelling) return object;
        return ObjectOf(names.objects, qualifier);
    };

    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!IsName(tk[i]) || defining[i] || !HasWideLetters(tk[i].text)) continue;
        const std::string name = nameAt(i);
        std::string spelling;
        if (punct(i + 1, '.')) {
            // A qualifier can only be an alias or an object, so columns are not consulted.
            spelling = Resolve({&aliases, &names.objects}, name);
        } else if (i >= 2 && punct(i - 1, '.') && IsName(tk[i - 2])) {
            const std::string qualifier = nameAt(i - 2);
            const std::string object = qualified(qualifier);
            if (!object.empty())
                spelling = Resolve({&objectColumns(object)}, name);
            else if (EqualsNoCase(qualifier, "main") || EqualsNoCase(qualifier, "temp"))
                spelling = Resolve({&names.objects}, name);
            else
                spelling = Resolve({&columns, &names.objects}, name);
        } else if (i > 0 && (IsWord(tk[i - 1], "FROM") || IsWord(tk[i - 1], "JOIN") ||
                             IsWord(tk[i - 1], "UPDATE") || IsWord(tk[i - 1], "INTO") ||
                             IsWord(tk[i - 1], "TABLE") ||
                             (IsWord(tk[i - 1], "ON") && IsWord(tk[0], "CREATE")))) {
            spelling = Resolve({&names.objects}, name);
        } else {
            // Columns come first as the likeliest meaning. Objects are still needed as the last
            // pool, for example for the second table in "FROM a, b".
            spelling = Resolve({&columns, &aliases, &names.objects}, name);
        }
        if (spelling.empty()) continue;
        // Copies the text between the previous replacement and this token byte for byte, so
        // literals, comments and spacing survive.
        out.append(sql.substr(copied, tk[i].begin - copied));
        out += Written(sql.substr(tk[i].begin, tk[i].end - tk[i].begin), spelling);
        copied = tk[i].end;
    }
    // A replaced token always ends beyond offset 0, so 0 means nothing was replaced.
    if (copied == 0) return std::string(sql);
    out.append(sql.substr(copied));
    return out;
}

}  // namespace sqltext

namespace detail {

std::string WithFileSpelling(Connection& conn, const std::string& sql, const std::string& table) {
    sqltext::FileNames names;
    // Nothing to look up for text whose names SQLite matches itself.
    if (!HasWideName(sqltext::Tokenize(sql))) return sql;
    {
        // The underscore is escaped because it is a LIKE wildcard; unescaped, a user table named
        // sqlites1 would be left out as well.
        sql::Statement st(conn.Db(),
                          "SELECT name FROM main.sqlite_schema WHERE type IN ('table','view') AND "
                          "name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
        while (st.Step()) names.objects.push_back(st.Text(0));
    }
    names.columnsOf = [&conn](const std::string& object) {
        std::vector<std::string> columns;
        try {
            sql::Statement st(conn.Db(), "SELECT name FROM pragma_table_xinfo(?1, 'main')");
            st.Bind(1, object);
            while (st.Step()) columns.push_back(st.Text(0));
        } catch (const EngineError&) {
            // A view that does not resolve has no columns to offer.
        }
        return columns;
    };
    // Lets text that does not name the table itself, such as a lone expression, still match that
    // table's columns.
    if (!table.empty()) names.columns = names.columnsOf(table);
    return sqltext::WithFileSpelling(sql, names);
}

}  // namespace detail
}  // namespace su::db
