#pragma once
// Databases from a readable text description, built through the engine's own
// API: the test fixtures and the shipped sample product use it.
//
// The description is read line by line; blank lines and lines whose first
// non-blank character is '#' are ignored. Indentation is free: field, index,
// validation, columns, row and generate lines belong to the table line above
// them. Values with blanks are quoted with "..." or '...'; a doubled quote
// character inside stands for itself, so '"N/A"' is the text "N/A" with its
// quotes.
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
//     generate 20000 [seed=N] ID=seq Name="text(Клиент {n})" Born=date(1940-01-01,2000-12-31)?5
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
// A generate line adds N records; each Field=PATTERN gives one field's values
// (fields not named stay unset), n is the record's number from 1:
//   seq | seq(START) | seq(START,STEP)   START + (n-1) * STEP
//   mod(M) | mod(M,START)                START + (n-1) % M (repeats: duplicate keys)
//   rand(LO,HI)                          whole number, uniform in LO..HI
//   real(LO,HI)                          number with two decimals in LO..HI
//   date(FROM,TO)                        a day between the two dates
//   bool | bool(P)                       true in P percent of records (50)
//   pick(A,B,...)                        one of the items
//   text(TEMPLATE)                       {n}, {n%M} and {rand:LO:HI} replaced
//   bytes(L)                             L random bytes
//   guid                                 a random {XXXXXXXX-XXXX-...} text
//   const(V) | null                      one value for all
// PATTERN?P makes P percent of that field's values Null. The values are the
// same on every build (seed=N, default 1, varies them); the engine converts
// each to its field's type as a recordset write does.
//
// Order of building: tables with their fields, validation and indexes, then
// rows and generated records, then relations, then queries, so rows are
// checked by the indexes but not by the relations. A table line naming a
// table that exists already adds the described fields and rows to it.
//
// Malformed descriptions raise std::invalid_argument naming the line; engine
// failures pass through as su::EngineError.

#include <string>

#include "db/Engine.h"

namespace su::app {

// Creates the file (which must not exist) from the description and closes it.
// 3204 when the file exists; std::invalid_argument before anything is created
// when the description is malformed.
void BuildDatabaseFile(const std::string& fileName, const std::string& description);

// Applies the description to an open, writable database.
void ApplyDescription(const db::Database& db, const std::string& description);

}  // namespace su::app
