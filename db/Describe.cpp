// The structure of a database as text: one object a line, in collection
// order, every value quoted the same way, so two databases compare with diff.
// The engine's own system tables are left out: they are not structure.

#include "db/Describe.h"

#include <cstdio>

#include "db/ObjectHelpers.h"
#include "db/VirtualTables.h"

namespace su::db {
namespace {

// Wraps s in double quotes and escapes quotes, backslashes and control bytes, so a value can
// neither end early nor break the one-line-per-object layout. The three characters a, newline,
// quote come out as "a\n\"". Bytes from 0x80 up pass through unchanged, so UTF-8 text stays
// readable.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    // Unsigned matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass
    // the c < 0x20 test below and be escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // An escape takes five bytes with its terminator: 0x1f becomes \x1f.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

const char* Bool(bool b) {
    return b ? "true" : "false";
}

// Keeps kinds apart in the output: a Null prints as bare null, while the text null prints in
// quotes.
std::string ValueText(const Variant& v) {
    switch (v.GetKind()) {
        case Variant::Kind::Null:
            return "null";
        case Variant::Kind::Boolean:
            return Bool(v.AsBool());
        case Variant::Kind::Text:
            return Quote(v.AsText());
        case Variant::Kind::Bytes: {
            std::string hex = "0x";
            // Two hex digits and the terminator for each byte: 0x0A adds "0a". An empty value
            // leaves just the 0x prefix.
            char buf[4];
            for (uint8_t b : v.AsBytes()) {
                std::snprintf(buf, sizeof buf, "%02x", b);
                hex += buf;
            }
            return hex;
        }
        // The remaining kinds go out unquoted, so a value 5 differs from the text "5".
        default:
            return v.AsText();
    }
}

// What SQLite holds and the object model does not describe, shown only
// where there is some.
std::string NativeText(const std::vector<std::string>& clauses) {
    std::string text;
    // Joined with single spaces, no leading one: clauses A and B give sql="A B".
    for (const auto& c : clauses) text += (text.empty() ? "" : " ") + c;
    return text.empty() ? "" : " sql=" + Quote(text);
}

std::vector<std::string> ColumnClauses(const TableDef& t, const Field& f) {
    std::vector<std::string> clauses = CheckClauses(t, f.Name());
    // The generated clause goes in front of the checks, which keeps the order fixed between two
    // databases.
    if (std::string g = f.Generated(); !g.empty()) clauses.insert(clauses.begin(), std::move(g));
    return clauses;
}

}  // namespace

// Walks tables (each with its fields, their properties, then its indexes), virtual tables,
// relations and queries. Indentation shows what belongs to what. Nothing is sorted, so the same
// objects held in another order give a different text.
std::string DescribeDatabase(const Database& db) {
    // Version() prefers a legacy version if one is set, then the stored Format, and otherwise
    // gives "4.0".
    std::string out = "database version=" + db.Version() + "\n";
    const TableDefs tables = db.TableDefs();
    for (int i = 0; i < tables.Count(); ++i) {
        const TableDef t = tables[i];
        if (!IsUserTable(t)) continue;
        // Table checks are requested with an empty column name; ColumnClauses requests a field's
        // checks under its own name.
        out += "table " + Quote(t.Name()) + " attributes=" + std::to_string(t.Attributes()) +
               " rule=" + Quote(t.ValidationRule()) + " ruletext=" + Quote(t.ValidationText()) +
               NativeText(CheckClauses(t, "")) + "\n";
        const Fields fields = t.Fields();
        for (int j = 0; j < fields.Count(); ++j) {
            const Field f = fields[j];
            // Attributes print as one decimal number: bits 1 and 16 together show as 17.
            out += "  field " + Quote(f.Name()) + " type=" + std::to_string(f.Type()) +
                   " size=" + std::to_string(f.Size()) +
                   " attributes=" + std::to_string(f.Attributes()) +
                   " required=" + Bool(f.Required()) + " zerolength=" + Bool(f.AllowZeroLength()) +
                   " default=" + Quote(f.DefaultValue()) + " rule=" + Quote(f.ValidationRule()) +
                   " ruletext=" + Quote(f.ValidationText()) +
                   " position=" + std::to_string(f.OrdinalPosition()) +
                   NativeText(ColumnClauses(t, f)) + "\n";
            const Properties props = f.Properties();
            for (int k = 0; k < props.Count(); ++k) {
                const Property p = props[k];
                // Goes through ValueText because the value is a Variant: null, false and "" each
                // read differently.
                out += "    property " + Quote(p.Name()) + " type=" + std::to_string(p.Type()) +
                       " value=" + ValueText(p.Value()) + "\n";
            }
        }
        const Indexes indexes = t.Indexes();
        for (int j = 0; j < indexes.Count(); ++j) {
            const Index ix = indexes[j];
            // A relation's own index restates its relation line, and a file
            // whose relation is a declared FOREIGN KEY has none: left out so
            // that both describe the same relation the same way.
            if (ix.Foreign()) continue;
            // Foreign indexes were skipped just above, so foreign= prints false on every index
            // line.
            out += "  index " + Quote(ix.Name()) + " primary=" + Bool(ix.Primary()) +
                   " unique=" + Bool(ix.Unique()) + " required=" + Bool(ix.Required()) +
                   " ignorenulls=" + Bool(ix.IgnoreNulls()) + " foreign=" + Bool(ix.Foreign()) +
                   " fields=";
            const Fields keys = ix.Fields();
            for (int k = 0; k < keys.Count(); ++k) {
                const Field f = keys[k];
                // The sign gives each key's direction: A ascending and B descending print as +"A"
                // -"B". The std::string wrapper is needed because two character pointers cannot be
                // added.
                out += (k ? " " : "") + std::string((f.Attributes() & dbDescending) ? "-" : "+") +
                       Quote(f.Name());
            }
            if (const std::string sql = ix.NativeSql(); !sql.empty()) out += " sql=" + Quote(sql);
            out += "\n";
        }
    }
    // Virtual tables are no tables of the object model: their text says it all.
    for (const VirtualTable& v : VirtualTables(db))
        out += "virtual " + Quote(v.Name) + " module=" + Quote(v.Module) + " sql=" + Quote(v.Sql) +
               "\n";
    const Relations relations = db.Relations();
    for (int i = 0; i < relations.Count(); ++i) {
        const Relation r = relations[i];
        // Here foreign= holds a table name, unlike the true or false on an index line.
        out += "relation " + Quote(r.Name()) + " table=" + Quote(r.Table()) +
               " foreign=" + Quote(r.ForeignTable()) +
               " attributes=" + std::to_string(r.Attributes()) + " fields=";
        const Fields pairs = r.Fields();
        for (int k = 0; k < pairs.Count(); ++k) {
            const Field f = pairs[k];
            // Each pair is the field in the relation's table, then its match in the foreign table,
            // such as "Id"="OrderId".
            out += (k ? " " : "") + Quote(f.Name()) + "=" + Quote(f.ForeignName());
        }
        out += "\n";
    }
    const QueryDefs queries = db.QueryDefs();
    for (int i = 0; i < queries.Count(); ++i) {
        const QueryDef q = queries[i];
        // Quoting turns line breaks in the query into \n, so even a long statement stays on one
        // line.
        out += "query " + Quote(q.Name()) + " sql=" + Quote(q.SQL()) + "\n";
    }
    return out;
}

}  // namespace su::db
