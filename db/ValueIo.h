#pragma once
// Values between SQLite and the engine's variants where no statement column
// or parameter is involved: the arguments and results of the engine's own SQL
// functions. They read and write exactly as ReadColumn and BindValue do.

#include <sqlite3.h>

#include <cstdint>

#include "util/Variant.h"

namespace su::db::detail {

// Reads an SQL function's argument as a field of the type would read it.
Variant ReadValue(sqlite3_value* value, int16_t type);
// Sets an SQL function's result to a value already converted to a field's type.
void ResultValue(sqlite3_context* context, const Variant& value);

}  // namespace su::db::detail
