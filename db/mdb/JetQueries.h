#pragma once
// The SQL text of a stored Jet query, put together from its rows in the
// file's MSysQueries table (the file keeps a query as parts: its type, the
// tables, the output columns, the joins, the conditions and the order).

#include <cstdint>
#include <string>
#include <vector>

namespace su::db::mdb {

// One row of MSysQueries for one query.
struct JetQueryRow {
    int Attribute = 0;  // 0 type, 2 parameter, 3 flags, 5 table, 6 column, 7 join,
                        // 8 where, 9 group by, 10 having, 11 order by
    std::string Name1;
    std::string Name2;
    std::string Expression;
    int Flag = 0;
    std::string Order;  // the row's sort key within its attribute
};

// The SQL of the query as Jet shows it ("SELECT ...\r\nFROM ...;"), or an
// empty text for a kind of query whose parts are not known well enough to put
// back together (crosstab, union without its parts, pass-through without text).
// `objectFlags` are the query's Flags in MSysObjects, which name its kind when
// the rows do not (ACE files).
std::string JetQuerySql(std::vector<JetQueryRow> rows, int32_t objectFlags = 0);

}  // namespace su::db::mdb
