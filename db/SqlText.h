#pragma once
// A tokenizer for SQL text (SQLite's and Jet's quoting: "..", [..], `..`,
// '..'), enough to find clauses and column definitions in statements.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace su::db::sqltext {

struct Token {
    enum Kind { Word, QuotedName, String, Number, Punct };
    Kind kind;
    size_t begin;
    size_t end;
    std::string text;  // a word in upper case; a name or string unquoted; else as written
};

std::vector<Token> Tokenize(std::string_view sql);

// Index of the token that closes the parenthesis opened at tokens[open].
size_t MatchingParen(const std::vector<Token>& tokens, size_t open);

// True when the token is the (upper-case) word.
inline bool IsWord(const Token& t, std::string_view word) {
    return t.kind == Token::Word && t.text == word;
}
inline bool IsPunct(const Token& t, char c) {
    return t.kind == Token::Punct && t.text.size() == 1 && t.text[0] == c;
}
// A name: a bare word or a quoted name.
inline bool IsName(const Token& t) {
    return t.kind == Token::Word || t.kind == Token::QuotedName;
}
// The name as written (bare words keep their case).
std::string NameText(std::string_view sql, const Token& t);
// True when the text names `name` (bare or quoted, in any letter case),
// outside its strings and comments.
bool NamesName(std::string_view sql, std::string_view name);

// The SELECT of "CREATE VIEW name [(...)] AS select"; empty when not found.
std::string ViewSelectText(const std::string& createView);

// Replaces the DEFAULT clause of one column in a CREATE TABLE statement (or
// adds one; an empty default removes it). False when the column is not found.
bool ReplaceColumnDefault(std::string& createTable, const std::string& column,
                          const std::string& newDefault);

// Edits of a CREATE TABLE statement that leave the stored records as they
// are. Each returns false when it found nothing to change.
bool RemoveForeignKey(std::string& createTable, const std::vector<std::string>& columns);
bool RemoveNotNull(std::string& createTable, const std::string& column);
// Every foreign-key clause (column REFERENCES or table FOREIGN KEY) whose
// parent table `keep` refuses.
bool RemoveForeignKeysUnless(std::string& createTable,
                             const std::function<bool(const std::string&)>& keep);
// The CHECK clauses of a column's own definition (with their CONSTRAINT
// names), each after a blank; empty when it has none.
std::string ColumnChecks(const std::string& createTable, const std::string& column);
// The same clauses one by one.
std::vector<std::string> ColumnCheckList(const std::string& createTable, const std::string& column);
// A column's whole definition as written, without its CHECK clauses.
std::string ColumnDefinitionText(const std::string& createTable, const std::string& column);
// The clause that makes a column generated, as written: [CONSTRAINT name]
// [GENERATED ALWAYS] AS (expression) [VIRTUAL | STORED]; empty when none.
std::string ColumnGenerated(const std::string& createTable, const std::string& column);
bool IsStoredGenerated(const std::string& generatedClause);
// The table's own CHECK constraints, as written, with their CONSTRAINT names.
std::vector<std::string> TableChecks(const std::string& createTable);
// The condition inside a CHECK clause; empty when it is none.
std::string CheckCondition(const std::string& checkClause);
// True when two CHECK clauses test the same condition (names compared in
// any letter case, blanks and CONSTRAINT names not counting).
bool SameCondition(const std::string& checkClause, const std::string& other);
// True when two texts are the same tokens (names in any letter case).
bool SameTokens(const std::string& sql, const std::string& other);
// Adds a table constraint after the last part of the definition.
bool AppendTableConstraint(std::string& createTable, const std::string& clause);
// Adds a column definition after the last column (before table constraints).
bool AppendColumnDefinition(std::string& createTable, const std::string& definition);
// Appends clauses to the end of a column's definition; false when absent.
bool AppendToColumn(std::string& createTable, const std::string& column,
                    const std::string& clauses);
// Replaces a column's whole definition (name, type and clauses); false when
// absent or, with plainOnly, when the column is a key, unique, a reference or
// generated.
bool ReplaceColumnDefinition(std::string& createTable, const std::string& column,
                             const std::string& definition, bool plainOnly);
// Removes the PRIMARY KEY (primary) or UNIQUE clause over exactly these columns.
bool RemoveKeyClause(std::string& createTable, bool primary,
                     const std::vector<std::string>& columns);
// Replaces a column's declared type (a column without one gets it); false
// when the column is absent.
bool ReplaceColumnType(std::string& createTable, const std::string& column,
                       const std::string& type);
// Replaces the options after the column list (WITHOUT ROWID, STRICT) with
// these (empty: none); false when there is no column list.
bool ReplaceTableOptions(std::string& createTable, const std::string& options);
// True when the statement holds the word (outside names and strings).
bool HasWord(const std::string& sql, std::string_view word);
// The same statement creating a table of another name.
std::string WithTableName(const std::string& createTable, const std::string& quotedName);

}  // namespace su::db::sqltext
