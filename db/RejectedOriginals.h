#pragma once
// What a record held before this run's field changes. A carry-over notes the
// values it does not keep as they were (a text cut to its size, a number
// read from a text, a value no conversion keeps), so that a repair deleting
// the record later in the run keeps in KRX.REJ what the user had, not what
// the run made of it. The notes live in the connection's temporary schema,
// inside its transactions: an undone change takes its notes with it. A
// reopening that keeps the connection keeps them; a file closed and opened
// again holds none (its records are then kept as they are).

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/Sqlite.h"
#include "util/Variant.h"

namespace su::db::detail {

// One set of noted values per column of a table, each noted value under
// its set and the record's rowid: written in rowid order, cheaply.
inline constexpr const char* kOriginals = "su_values_before";
inline constexpr const char* kOriginalSets = "su_value_sets";

class OriginalValues {
  public:
    // Ready to note the values of `column` of `table` (a table with rowids).
    OriginalValues(sqlite3* db, const std::string& table, const std::string& column);
    // Notes the stored `original` of the record when `kept`, the value it
    // gets, is not it. Never raises: a value it cannot note is kept in
    // KRX.REJ as the record has it then.
    void Note(int64_t rowid, sqlite3_value* original, const Variant& read,
              const Variant& kept) noexcept;

  private:
    sql::Statement insert_;
    int64_t set_ = 0;
};

// The table's columns with noted originals, each with its set.
std::vector<std::pair<std::string, int64_t>> NotedColumns(sqlite3* db, const std::string& table);
// The value a trigger on the table keeps of OLD.`column`: its original
// where the set holds one.
std::string OriginalOf(int64_t set, const std::string& column);

}  // namespace su::db::detail
