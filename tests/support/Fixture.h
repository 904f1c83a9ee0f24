#pragma once
// Test databases from a short text, built through the engine's own API, and a
// temporary folder that cleans up after itself.
//
// The description is read line by line; blank lines and lines whose first
// non-blank character is '#' are ignored. Indentation is free: field, index,
// validation, columns and row lines belong to the table line above them.
// Values with blanks are quoted with "..." or '...'; a doubled quote character
// inside stands for itself, so '"N/A"' is the text "N/A" with its quotes.
//
//   format 32                        engine format code of a new file (default 64)
//   table Customers [hidden] [attr=N]
//     validation "[Age] > 0" "Age must be positive"
//     field ID long auto
//     field Name text(50) required zerolength default='"N/A"' desc="Имя"
//     field Born date rule=">#1900-01-01#" ruletext="too old" pos=3
//     field Note memo unicode prop:Format=">"
//     index PrimaryKey primary unique required ignorenulls on ID
//     index ByName on Name -Born     ('-' before a field: descending)
//     row - "Ann" 1970-05-01 null    ('-' leaves the field unset, null sets Null)
//     columns Name ID                (rows below give only these fields, in this order)
//     row "Bob" 7
//   relation CustomersOrders Customers Orders [unique] [noenforce]
//            [updatecascade] [deletecascade] [left] [right] [attr=N] on ID=CustomerID
//   query ByAge SELECT * FROM Customers ORDER BY Born
//
// The SQL of a query line is the rest of the line, as it is.
//
// Types: boolean, byte, integer, long, currency, single, double, date,
// binary(n), text(n) (text alone is 50), longbinary, memo, guid, bigint, or a
// numeric type code with an optional (size).
// Field flags: auto (attribute 16), fixed (1), variable (2), attr=N, required,
// zerolength (AllowZeroLength true), default=EXPR, rule=, ruletext=, pos=N,
// desc=TEXT ("Description", a text property), unicode / unicode=false
// ("UnicodeCompression", a truth-value property), prop:NAME=TEXT (any text property).
// Row values are read by the field's type: numbers, dates (ISO or dd.mm.yyyy),
// true/false, 0x... bytes; text fields take the token as it is.
//
// Order of building: tables with their fields, validation and indexes, then
// rows, then relations, then queries, so rows are checked by the indexes but
// not by the relations. A table line naming a table that exists already adds
// the described fields and rows to it.
//
// Malformed descriptions raise std::invalid_argument naming the line; engine
// failures pass through as su::EngineError.

#include <filesystem>
#include <string>
#include <vector>

#include "db/Engine.h"

namespace su::test {

// A fresh folder below the system's temporary folder, removed with all its
// contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The full name of a file in the folder.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Creates the file (which must not exist) from the description and closes it.
void BuildDatabase(const std::string& fileName, const std::string& description);

// Applies the description to an open database.
void ApplyFixture(const db::Database& db, const std::string& description);

// A working and a template database built from two descriptions in a fresh
// folder, named by the run settings (WorkName, TemplateName) so that a
// reopening finds them, and opened the way the update run opens them:
// template exclusive and read-only, working exclusive and writable.
class DatabasePair {
  public:
    DatabasePair(const std::string& workingDescription, const std::string& templateDescription);
    ~DatabasePair();  // closes what is open
    DatabasePair(const DatabasePair&) = delete;
    DatabasePair& operator=(const DatabasePair&) = delete;

    void Open();
    void Close();
    // Closes and opens again (to see what a change left in the file).
    void Reopen();

    TempDir Dir;
    std::string WorkName;
    std::string TemplateName;
    db::Database Working;
    db::Database Template;
};

// A field's definition as one line, in the fixture's own words, with the
// named properties "Description", "UnicodeCompression" and "Format" when
// present: "Code text(10) attr=2 pos=1 required zerolength default=... desc=...".
std::string FieldSummary(const db::Field& field);

// The names of a table's fields in their order, joined by blanks.
std::string FieldNames(const db::TableDef& table);

// Every record of a query, one text per record: the values' text forms joined
// by '|', Null as NULL. Dates come as "yyyy-mm-dd hh:mm:ss".
std::vector<std::string> QueryRows(const db::Database& db, const std::string& sql);

// QueryRows over "SELECT <fields> FROM [table] ORDER BY <orderBy>" ("*" and
// no order when empty).
std::vector<std::string> TableRows(const db::Database& db, const std::string& table,
                                   const std::string& fields = "*",
                                   const std::string& orderBy = "");

}  // namespace su::test
