// Putting a stored Jet query back together from its MSysQueries rows. The
// rows carry the parts of the statement as the query designer keeps them;
// the text is laid out the way Jet shows a query's SQL.

#include "db/mdb/JetQueries.h"

#include <algorithm>

#include "util/Text.h"

namespace su::db::mdb {

namespace {

// Rows are picked by these values of their Attribute field. A row with an unlisted value, such as
// 4, is never read and leaves no trace in the text.
enum Attribute : int {
    kType = 0,
    kJet3Type = 1,
    kParameter = 2,
    kFlags = 3,
    kTable = 5,
    kColumn = 6,
    kJoin = 7,
    kWhere = 8,
    kGroupBy = 9,
    kHaving = 10,
    kOrderBy = 11,
};

// Zero is kept free to mean that no kind was found. kSelect and kUnion also serve as the bounds of
// the range check in KindOf, so a kind added outside them would be rejected there.
enum QueryType : int {
    kSelect = 1,
    kMakeTable = 2,
    kAppend = 3,
    kUpdate = 4,
    kDelete = 5,
    kCrosstab = 6,
    kDataDefinition = 7,
    kPassThrough = 8,
    kUnion = 9,
};

// The kind of query: Jet 4 keeps it in the Flag of the type row, Jet 3 in the
// Flag of the row with attribute 1 (its type row has none), and ACE files in
// neither, only in the object's Flags in MSysObjects (a multiple of 16).
int KindOf(const std::vector<JetQueryRow>& rows, int32_t objectFlags) {
    // Gives the first Flag that is a known kind among the rows with that attribute; a Flag out of
    // range is passed over, so the next source gets its turn.
    auto flagOf = [&](int attribute) {
        for (const auto& r : rows)
            if (r.Attribute == attribute && r.Flag >= kSelect && r.Flag <= kUnion) return r.Flag;
        return 0;
    };
    if (const int kind = flagOf(kType)) return kind;
    if (const int kind = flagOf(kJet3Type)) return kind;
    // Only bits 4 to 7 count: 0x58 is masked to 0x50 and reads as a make-table query. Flags of 0
    // mean a plain select, so a query whose rows name no kind still gets one.
    switch (objectFlags & 0xF0) {
        case 0x00:
            return kSelect;
        case 0x10:
            return kCrosstab;
        case 0x20:
            return kDelete;
        case 0x30:
            return kUpdate;
        case 0x40:
            return kAppend;
        case 0x50:
            return kMakeTable;
        case 0x60:
            return kDataDefinition;
        case 0x70:
            return kPassThrough;
        case 0x80:
            return kUnion;
        default:
            return 0;
    }
}

// Bits of the flags row.
constexpr int kSelectStar = 0x01;
constexpr int kDistinct = 0x02;
constexpr int kOwnerAccess = 0x04;
constexpr int kDistinctRow = 0x08;
constexpr int kTop = 0x10;
constexpr int kPercent = 0x20;
// The same bit as kDistinct. The kind of query decides which meaning holds: the union branch tests
// this one and never calls SelectHead, which tests the other.
constexpr int kUnionAll = 0x02;

const char* const kNewLine = "\r\n";

// Tells whether a name can stand without brackets: Sales2020 can, 2020Sales and an empty name
// cannot. The bytes are read as unsigned because a signed char would never reach 0x80, and every
// accented letter would then force brackets.
bool PlainName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!(c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
              (c >= 'A' && c <= 'Z')))
            return false;
    return !(name[0] >= '0' && name[0] <= '9');
}

// A name that already has its brackets passes through unchanged, so it is not wrapped twice.
std::string Bracketed(const std::string& name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name;
    return BracketedName(name);
}

// Brackets a name only where it needs them, whereas table names in From go through Bracketed each
// time.
std::string Alias(const std::string& name) {
    return PlainName(name) ? name : Bracketed(name);
}

std::string ParameterType(int type) {
    switch (type) {
        case 1:
            return "Bit";
        case 2:
            return "Byte";
        case 3:
            return "Short";
        case 4:
            return "Long";
        case 5:
            return "Currency";
        case 6:
            return "IEEESingle";
        case 7:
            return "IEEEDouble";
        case 8:
            return "DateTime";
        case 9:
            return "Binary";
        case 10:
            return "Text";
        case 11:
            return "LongBinary";
        case 12:
            return "Memo";
        case 15:
            return "Guid";
        default:
            return "Value";
    }
}

// The separator depends on whether any text has been written yet, so an empty string at the front
// would get none after it.
std::string Joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// A read-only view of the rows that picks them by attribute and builds the pieces of the
// statement. It copies nothing: the vector must outlive it and stay unchanged, since Of and First
// hand out pointers into it. Rows come back in the vector's order, so it has to be sorted
// beforehand.
class Parts {
  public:
    explicit Parts(const std::vector<JetQueryRow>& rows) : rows_(rows) {}

    std::vector<const JetQueryRow*> Of(int attribute) const {
        std::vector<const JetQueryRow*> out;
        for (const auto& r : rows_)
            if (r.Attribute == attribute) out.push_back(&r);
        return out;
    }
    const JetQueryRow* First(int attribute) const {
        for (const auto& r : rows_)
            if (r.Attribute == attribute) return &r;
        return nullptr;
    }
    // Without a flags row the result is 0, so each bit test simply fails.
    int Flags() const {
        const JetQueryRow* r = First(kFlags);
        return r ? r->Flag : 0;
    }
    std::vector<std::string> Expressions(int attribute) const {
        std::vector<std::string> out;
        for (const auto* r : Of(attribute))
            if (!r->Expression.empty()) out.push_back(r->Expression);
        return out;
    }

    // Ends with its own line break and is empty when there are no parameters, so callers can put
    // it in front unconditionally. Name1 "Start" with Flag 8 gives "PARAMETERS Start DateTime;".
    std::string Parameters() const {
        std::vector<std::string> list;
        for (const auto* r : Of(kParameter))
            if (!r->Name1.empty()) list.push_back(Alias(r->Name1) + " " + ParameterType(r->Flag));
        return list.empty() ? std::string() : "PARAMETERS " + Joined(list, ", ") + ";" + kNewLine;
    }

    // The output columns; `alias` adds "AS name" where the row names one.
    std::string Columns(bool alias) const {
        std::vector<std::string> list;
        if (Flags() & kSelectStar) list.push_back("*");
        for (const auto* r : Of(kColumn)) {
            if (r->Expression.empty()) continue;
            std::string c = r->Expression;
            if (alias && !r->Name1.empty()) c += " AS " + Alias(r->Name1);
            list.push_back(c);
        }
        return Joined(list, ", ");
    }

    std::string SelectHead() const {
        // The result always ends in a space, ready for the columns. Flags of 0x32 with Name1 "5"
        // in the flags row give "SELECT DISTINCT TOP 5 PERCENT ".
        const int flags = Flags();
        std::string head = "SELECT ";
        if (flags & kDistinct) head += "DISTINCT ";
        if (flags & kDistinctRow) head += "DISTINCTROW ";
        if (flags & kTop) {
            const JetQueryRow* r = First(kFlags);
            // The row count is text in Name1 of the flags row; without it TOP is left out
            // altogether, as the keyword cannot stand alone.
            if (r && !r->Name1.empty())
                head += "TOP " + r->Name1 + ((flags & kPercent) ? " PERCENT " : " ");
        }
        return head;
    }

    // The tables with their joins: each join row combines the two table
    // expressions holding its tables into one.
    std::string From() const {
        // One table expression: a single table or a finished join. The names are those by which
        // join rows can refer to it, and join tells whether the text needs parentheses inside a
        // larger join.
        struct Item {
            std::string text;
            std::vector<std::string> names;
            bool join = false;
        };
        std::vector<Item> items;
        for (const auto* r : Of(kTable)) {
            if (r->Name1.empty()) continue;
            Item it;
            it.text = Bracketed(r->Name1);
            if (!r->Expression.empty()) it.text += " IN '" + r->Expression + "'";
            if (!r->Name2.empty()) it.text += " AS " + Alias(r->Name2);
            // An alias replaces the table's own name here, so a join row has to use the alias to
            // be matched.
            it.names = {r->Name2.empty() ? r->Name1 : r->Name2};
            items.push_back(std::move(it));
        }
        auto find = [&](const std::string& name) -> int {
            for (size_t i = 0; i < items.size(); ++i)
                for (const auto& n : items[i].names)
                    if (EqualsNoCase(n, name)) return static_cast<int>(i);
            return -1;
        };
        // Take tables A, B and C with join rows A-B on x and B-C on y. The first leaves two items,
        // "A INNER JOIN B ON x" with the names A and B, and C. The second finds B in the joined
        // item and gives "(A INNER JOIN B ON x) INNER JOIN C ON y". The order of the rows thus
        // sets the nesting.
        for (const auto* r : Of(kJoin)) {
            const int left = find(r->Name1);
            const int right = find(r->Name2);
            // The merge below writes to one slot and erases the other, so both indexes must exist
            // and differ.
            if (left < 0 || right < 0 || left == right || r->Expression.empty()) continue;
            const char* kind = r->Flag == 2   ? " LEFT JOIN "
                               : r->Flag == 3 ? " RIGHT JOIN "
                                              : " INNER JOIN ";
            auto part = [](const Item& it) { return it.join ? "(" + it.text + ")" : it.text; };
            Item combined;
            combined.text = part(items[static_cast<size_t>(left)]) + kind +
                            part(items[static_cast<size_t>(right)]) + " ON " + r->Expression;
            // The joined item answers to the names of both sides, which lets later join rows
            // attach to either.
            combined.names = items[static_cast<size_t>(left)].names;
            for (const auto& n : items[static_cast<size_t>(right)].names)
                combined.names.push_back(n);
            combined.join = true;
            // Storing must come before erasing: with left 2 and right 0, the erase moves the
            // joined item to index 1 and the old left index no longer points at it.
            items[static_cast<size_t>(left)] = std::move(combined);
            items.erase(items.begin() + right);
        }
        // Tables that no join row tied together remain separate items and are listed with commas.
        std::vector<std::string> list;
        list.reserve(items.size());
        for (const auto& it : items) list.push_back(it.text);
        return Joined(list, ", ");
    }

    // FROM, WHERE, GROUP BY, HAVING and ORDER BY, each on a line of its own.
    std::string Clauses(bool withFrom, bool withOrder) const {
        // Each clause brings its line break in front, so a missing one leaves no blank line and
        // the caller can add the closing semicolon directly.
        std::string out;
        const std::string from = From();
        // Update and delete pass false because they have already placed the tables earlier in the
        // statement.
        if (withFrom && !from.empty()) out += kNewLine + std::string("FROM ") + from;
        const auto where = Expressions(kWhere);
        if (!where.empty()) out += kNewLine + std::string("WHERE ") + where.front();
        const auto group = Expressions(kGroupBy);
        if (!group.empty()) out += kNewLine + std::string("GROUP BY ") + Joined(group, ", ");
        const auto having = Expressions(kHaving);
        if (!having.empty()) out += kNewLine + std::string("HAVING ") + having.front();
        if (withOrder) {
            std::vector<std::string> order;
            for (const auto* r : Of(kOrderBy)) {
                if (r->Expression.empty()) continue;
                // A "D" in Name1, in either case, means descending; anything else adds no keyword,
                // which SQL takes as ascending.
                order.push_back(r->Expression + (EqualsNoCase(r->Name1, "D") ? " DESC" : ""));
            }
            if (!order.empty()) out += kNewLine + std::string("ORDER BY ") + Joined(order, ", ");
        }
        if (Flags() & kOwnerAccess) out += kNewLine + std::string("WITH OWNERACCESS OPTION");
        return out;
    }

  private:
    const std::vector<JetQueryRow>& rows_;
};

}  // namespace

// Rebuilds the statement, or returns an empty string when the rows lack something it cannot do
// without. The rows are taken by value because they are sorted here.
std::string JetQuerySql(std::vector<JetQueryRow> rows, int32_t objectFlags) {
    // Order settles the sequence of columns, joins and sort keys within an attribute; the stable
    // sort keeps rows with equal Order as they came in.
    std::stable_sort(rows.begin(), rows.end(), [](const JetQueryRow& a, const JetQueryRow& b) {
        if (a.Attribute != b.Attribute) return a.Attribute < b.Attribute;
        return a.Order < b.Order;
    });
    const Parts parts(rows);
    const JetQueryRow* type = parts.First(kType);
    // The type row is required even where objectFlags alone gives the kind, since it also holds
    // the target table and the text of pass-through and data definition queries.
    if (!type) return {};
    const std::string end = std::string(";") + kNewLine;
    const std::string target = Bracketed(type->Name1);
    switch (KindOf(rows, objectFlags)) {
        case kSelect:
            return parts.Parameters() + parts.SelectHead() + parts.Columns(true) +
                   parts.Clauses(true, true) + end;
        case kMakeTable:
            if (type->Name1.empty()) return {};
            return parts.Parameters() + parts.SelectHead() + parts.Columns(true) + " INTO " +
                   target + parts.Clauses(true, true) + end;
        case kAppend: {
            if (type->Name1.empty()) return {};
            std::vector<std::string> targets;
            // Target fields match the selected columns by position, so a single column without a
            // target drops the whole field list rather than shifting the others.
            bool named = true;
            for (const auto* r : parts.Of(kColumn)) {
                if (r->Expression.empty()) continue;
                if (r->Name2.empty()) named = false;
                targets.push_back(Bracketed(r->Name2));
            }
            std::string head = "INSERT INTO " + target;
            if (named && !targets.empty()) head += " ( " + Joined(targets, ", ") + " )";
            // Columns go without aliases here; the fields they fill are named in the INSERT INTO
            // list.
            return parts.Parameters() + head + kNewLine + parts.SelectHead() +
                   parts.Columns(false) + parts.Clauses(true, true) + end;
        }
        case kUpdate: {
            std::vector<std::string> sets;
            for (const auto* r : parts.Of(kColumn)) {
                // The field to set is taken from Name2, or from Name1 where that is empty, and is
                // written as stored.
                const std::string& field = r->Name2.empty() ? r->Name1 : r->Name2;
                if (field.empty() || r->Expression.empty()) continue;
                sets.push_back(field + " = " + r->Expression);
            }
            if (sets.empty()) return {};
            return parts.Parameters() + "UPDATE " + parts.From() + " SET " + Joined(sets, ", ") +
                   parts.Clauses(false, false) + end;
        }
        case kDelete: {
            // The column list is optional: with "T.*" the text starts "DELETE T.* FROM", without
            // it "DELETE FROM".
            const std::string columns = parts.Columns(false);
            return parts.Parameters() + "DELETE " + (columns.empty() ? "" : columns + " ") +
                   "FROM " + parts.From() + parts.Clauses(false, false) + end;
        }
        case kDataDefinition:
        case kPassThrough:
            // The statement is stored whole in the type row, so it is returned as it is, with no
            // parameters or semicolon added.
            return type->Expression;
        case kUnion: {
            // In a union the Expression of a table row holds a complete SELECT, not the database
            // path that From would write after IN.
            std::vector<std::string> selects;
            for (const auto* r : parts.Of(kTable))
                if (!r->Expression.empty()) selects.push_back(r->Expression);
            if (selects.size() < 2) return {};
            const std::string glue =
                std::string(kNewLine) + ((parts.Flags() & kUnionAll) ? "UNION ALL " : "UNION ");
            // Only a final sort and the other trailing clauses follow the last SELECT; FROM is
            // suppressed because each part carries its own.
            return Joined(selects, glue) + parts.Clauses(false, true) + end;
        }
        default:
            return {};
    }
}

}  // namespace su::db::mdb
