// The rules the engine keeps in the file, as SQLite triggers, so that they
// hold for every writer: the engine's recordsets, SQL run through the engine
// and other SQLite programs. A rule that cannot be broken gets no check.
// Each RAISE message is a literal "SU<number> <description>".

#include <algorithm>

#include "db/Internal.h"
#include "db/JetExpressions.h"
#include "db/NameSpelling.h"
#include "db/SqlText.h"
#include "util/Text.h"

namespace su::db::detail {

using sql::Id;
using sql::Str;

namespace {

// Builds trigger SQL from a table's metadata, and turns stored query definitions into views and
// back. Each rule becomes an SQL condition with a message; these pairs collect in separate lists
// for insert, update, delete and key change, and a list that is not empty ends as one CASE in a
// trigger. Cascades and counters are gathered as plain statements instead. Trigger creation
// replaces nothing, so a table's old engine triggers must be dropped before new ones are made.
// Views are dropped with their text kept in MSysQueries, and made again from that table.
struct Check {
    std::string condition;  // true when the rule is broken
    std::string message;    // "SU<number> <description>"
};

// One arm of the CASE that CaseOf builds. A condition that comes out Null is not true to WHEN, so
// it counts as a rule kept; ABORT undoes the whole statement that fired the trigger.
std::string Raise(const Check& c) {
    return "WHEN " + c.condition + " THEN RAISE(ABORT, " + Str(c.message) + ")";
}

// The arms are tried in order and the first broken rule gives the message, so the order in which
// checks are pushed decides which error a writer sees. The list must not be empty: "CASE END"
// without an arm is a syntax error, which is why callers test first.
std::string CaseOf(const std::vector<Check>& checks) {
    std::string s = "SELECT CASE";
    for (const auto& c : checks) s += " " + Raise(c);
    s += " END;";
    return s;
}

std::string Qualified(const std::string& table, const std::string& field) {
    return "'" + table + "." + field + "'";
}

// The validation text set by the user wins over the standard sentence; the number is put in front
// either way, as in "SU3317 Enter a positive number".
std::string RuleMessage(int32_t number, const std::string& text, const std::string& rule,
                        const std::string& object) {
    if (!text.empty()) return "SU" + std::to_string(number) + " " + text;
    return "SU" + std::to_string(number) +
           " One or more values are prohibited by the validation rule '" + rule + "' set for " +
           object + ". Enter a value that the expression for this field can accept.";
}

// Gives a pointer into the table's own field list, valid only while that list stands, or null when
// no field has the name.
const FieldImpl* FindField(const TableDefImpl& t, const std::string& name) {
    for (const auto& f : t.Fields)
        if (SameName(f->Name, name)) return f.get();
    return nullptr;
}

// The body has to end with a semicolon, since SQLite wants one before END. An empty condition
// leaves the WHEN clause out, and the trigger then runs for every record.
void CreateTrigger(Connection& conn, const std::string& name, const std::string& timing,
                   const std::string& table, const std::string& body,
                   const std::string& when = {}) {
    Exec(conn, "CREATE TRIGGER main." + Id(name) + " " + timing + " ON " + Id(table) +
                   (when.empty() ? "" : " WHEN " + when) + " BEGIN " + body + " END");
}

}  // namespace

// Goes by the name prefix alone, so a trigger somebody else named su_ something is dropped too.
// The table name is compared exactly and must be spelled as the schema has it.
void DropTriggers(Connection& conn, const std::string& table) {
    std::vector<std::string> names;
    {
        // The underscore is escaped because LIKE takes a bare one for any character: 'su_%' would
        // also match a user's trigger called "summary". The names are read to the end before the
        // first DROP, so the loop does not walk sqlite_schema while it changes.
        StatementUse st(conn.Cached(
            "SELECT name FROM sqlite_schema WHERE type='trigger' AND tbl_name=? AND name LIKE "
            "'su\\_%' ESCAPE '\\'"));
        st->Bind(1, table);
        while (st->Step()) names.push_back(st->Text(0));
    }
    for (const auto& n : names) Exec(conn, "DROP TRIGGER main." + Id(n));
}

// The counterpart of DropTriggers: name and CREATE text of the triggers without the engine's
// prefix, in schema order. With an empty table name the filter falls away and the triggers of
// every table come back; otherwise the name is matched without regard to ASCII letter case.
std::vector<std::pair<std::string, std::string>> UserTriggers(Connection& conn,
                                                              const std::string& table) {
    std::vector<std::pair<std::string, std::string>> found;
    sql::Statement st(conn.Db(),
                      "SELECT name, sql FROM sqlite_schema WHERE type='trigger' AND sql IS NOT "
                      "NULL AND name NOT LIKE 'su\\_%' ESCAPE '\\' AND (?1 = '' OR tbl_name = "
                      "?1 COLLATE NOCASE) ORDER BY rowid");
    st.Bind(1, table);
    while (st.Step()) found.emplace_back(st.Text(0), st.Text(1));
    return found;
}

// The returned texts are the only copy left once the triggers are dropped: the caller has to keep
// them and hand them to RestoreTriggers.
std::vector<std::string> DropUserTriggers(Connection& conn) {
    std::vector<std::string> made;
    for (auto& [name, text] : UserTriggers(conn)) {
        Exec(conn, "DROP TRIGGER main." + Id(name));
        made.push_back(std::move(text));
    }
    return made;
}

// Runs the texts in the order DropUserTriggers gave them. SQLite refuses a trigger whose table
// does not exist, so the tables must be back in place first.
void RestoreTriggers(Connection& conn, const std::vector<std::string>& triggers) {
    for (const auto& text : triggers) Exec(conn, text);
}

// Gathers all checks first and creates the triggers afterwards, because one trigger serves many
// rules. An unknown table gets none. CREATE TRIGGER fails on a name already taken, so this must
// follow DropTriggers for the same table.
void CreateTriggers(Connection& conn, const std::string& tableName) {
    auto table = conn.FindTable(tableName);
    if (!table) return;
    conn.EnsureLoaded(*table);
    const TableDefImpl& t = *table;
    const std::string& T = t.Name;

    std::vector<Check> insertChecks, updateChecks;
    // The columns for UPDATE OF: su_upd fires only when a statement sets one of them. Each update
    // check therefore has to watch the columns it depends on, or it will be passed over.
    std::vector<std::string> updateColumns;
    auto watch = [&](const std::string& column) {
        if (std::find(updateColumns.begin(), updateColumns.end(), column) == updateColumns.end())
            updateColumns.push_back(column);
    };
    // IS NOT treats Null as a value, so a change from Null to 5 counts; with <> the test would be
    // Null and the check skipped. The comparison uses the column's own collation.
    auto changed = [](const std::string& c) { return "NEW." + Id(c) + " IS NOT OLD." + Id(c); };

    // maxBytes is the largest size the declared fields allow, fixedBytes the share that does not
    // depend on the values, and variableBytes an SQL sum over the text and binary values of the
    // new record.
    int64_t fixedBytes = 0, maxBytes = 0;
    std::string variableBytes;
    for (const auto& fp : t.Fields) {
        const FieldImpl& f = *fp;
        if (!f.HasMeta) continue;
        const std::string col = "NEW." + Id(f.Name);
        const bool counter = (f.Attributes & dbAutoIncrField) != 0;
        maxBytes += MaxRecordBytes(f.Type, f.Size);
        // Text counts two bytes a character, so ten characters add 20. The coalesce is needed
        // because a single Null would make the whole sum Null and the size check would never fire.
        if (f.Type == dbText)
            variableBytes += " + 2*coalesce(length(" + col + "),0)";
        else if (f.Type == dbBinary)
            variableBytes += " + coalesce(length(" + col + "),0)";
        else
            fixedBytes += MaxRecordBytes(f.Type, f.Size);

        // On update a rule is tested only if its own field changes, so a record that already
        // breaks it can still be edited elsewhere. The condition is joined with AND and gets no
        // parentheses here: one with an OR at its top level must bring its own.
        auto both = [&](const std::string& condition, const std::string& message,
                        bool onInsert = true) {
            if (onInsert) insertChecks.push_back({condition, message});
            updateChecks.push_back({"(" + changed(f.Name) + ") AND " + condition, message});
            watch(f.Name);
        };
        // A counter may arrive as Null in an insert, because su_cnt numbers it only after the
        // record is written. It is therefore checked on update alone.
        if (f.Required)
            both(col + " IS NULL",
                 "SU3314 The field " + Qualified(T, f.Name) +
                     " cannot contain a Null value because the Required property for this field "
                     "is set to True. Enter a value in this field.",
                 !counter);
        if (IsTextType(f.Type) && !f.AllowZeroLength)
            both(col + " = ''",
                 "SU3315 Field " + Qualified(T, f.Name) + " cannot be a zero-length string.");
        // Counts characters, not bytes: with a size of 5, 'abcdef' gives 6 > 5 and is refused. A
        // Null value has a Null length and passes.
        if (f.Type == dbText && f.Size > 0)
            both("length(" + col + ") > " + std::to_string(f.Size),
                 "SU3163 The field " + Qualified(T, f.Name) +
                     " is too small to accept the amount of data you attempted to add. Try "
                     "inserting or pasting less data.");
        // A rule that comes out Null is taken as kept: for "> 0" and a Null value, coalesce gives
        // 1 and NOT 1 is false. Only a result of zero breaks the rule.
        if (!Trim(f.ValidationRule).empty())
            both("NOT coalesce((" + jet::TranslateFieldRule(f.ValidationRule, col) + "), 1)",
                 RuleMessage(3317, f.ValidationText, f.ValidationRule, Qualified(T, f.Name)));
    }
    // Primary and required indexes refuse empty key values.
    for (const auto& ix : t.Indexes) {
        if (!(ix->Primary || ix->Required) || ix->RowidKey) continue;
        // Two tests for Null are built: the one for inserts leaves out counters, which are
        // numbered later, while the one for updates has every key field. For a key of a counter ID
        // and a field Line, an insert tests Line only, and an update that changes either tests
        // both.
        std::string anyNullInsert, anyNull, anyChanged;
        for (const auto& kf : ix->Fields) {
            const FieldImpl* f = FindField(t, kf->Name);
            if (!f) continue;
            const std::string test = "NEW." + Id(f->Name) + " IS NULL";
            anyNull += (anyNull.empty() ? "" : " OR ") + test;
            anyChanged += (anyChanged.empty() ? "" : " OR ") + changed(f->Name);
            if (!(f->Attributes & dbAutoIncrField))
                anyNullInsert += (anyNullInsert.empty() ? "" : " OR ") + test;
            watch(f->Name);
        }
        const std::string msg = "SU3058 Index or primary key cannot contain a Null value.";
        // A key made only of counters leaves nothing to test on insert; an empty pair of
        // parentheses would not be valid SQL.
        if (!anyNullInsert.empty()) insertChecks.push_back({"(" + anyNullInsert + ")", msg});
        if (!anyNull.empty())
            updateChecks.push_back({"(" + anyChanged + ") AND (" + anyNull + ")", msg});
    }
    // The record size, only where the largest record can pass the limit and
    // its values decide: where the fixed part alone passes it (a table wider
    // than the engine makes) no record could ever be written, and the
    // records already there were made without it.
    if (maxBytes > 4000 && fixedBytes <= 4000) {
        // With 12 fixed bytes and one text field, 1994 characters give 12 + 3988 = 4000 and pass,
        // while 1995 give 4002 and are refused.
        const std::string size = "(" + std::to_string(fixedBytes) + variableBytes + ") > 4000";
        const std::string msg = "SU3047 Record is too large.";
        insertChecks.push_back({size, msg});
        // This check has no test for a change, as it concerns the record as a whole: setting any
        // watched column of a record over the limit is refused unless the new values bring it down
        // to 4000.
        updateChecks.push_back({size, msg});
        for (const auto& f : t.Fields)
            if (f->Type == dbText || f->Type == dbBinary) watch(f->Name);
    }
    // Relations in which this table is the foreign side.
    std::vector<std::shared_ptr<RelationImpl>> asForeign, asPrimary;
    for (auto& r : conn.RelationList()) {
        // A relation without field pairs has to be skipped, since its conditions would be built
        // empty and the trigger text would not parse.
        if (r->FromSql || (r->Attributes & dbRelationDontEnforce) || r->Fields.empty()) continue;
        // Both tests are made for each relation, because a table related to itself is the foreign
        // and the primary side at once and needs the triggers of both.
        if (SameName(r->ForeignTable, T)) asForeign.push_back(r);
        if (SameName(r->Table, T)) asPrimary.push_back(r);
    }
    for (const auto& r : asForeign) {
        // A related record is demanded only when every foreign field has a value: with a key of
        // two fields, (5, Null) passes without a search. The primary table's columns are qualified
        // so that they cannot be mixed up with others of the same name.
        std::string notNull, match, anyChanged;
        for (const auto& pair : r->Fields) {
            const std::string fk = "NEW." + Id(pair->ForeignName);
            notNull += (notNull.empty() ? "" : " AND ") + fk + " IS NOT NULL";
            match +=
                (match.empty() ? "" : " AND ") + Id(r->Table) + "." + Id(pair->Name) + " = " + fk;
            anyChanged += (anyChanged.empty() ? "" : " OR ") + changed(pair->ForeignName);
            watch(pair->ForeignName);
        }
        const std::string cond =
            notNull + " AND NOT EXISTS (SELECT 1 FROM " + Id(r->Table) + " WHERE " + match + ")";
        const std::string msg =
            "SU3201 You cannot add or change a record because a related record is required in "
            "table '" +
            r->Table + "'.";
        insertChecks.push_back({cond, msg});
        updateChecks.push_back({"(" + anyChanged + ") AND " + cond, msg});
    }
    if (!Trim(t.ValidationRule).empty()) {
        // The rule reads the fields by name: evaluate it over the new record.
        std::string row;
        // Each new value is given its field's name in a one-row subquery, so a rule such as
        // "EndDate >= StartDate" finds both as if it read a table.
        for (const auto& f : t.Fields)
            row += (row.empty() ? "" : ", ") + ("NEW." + Id(f->Name)) + " AS " + Id(f->Name);
        // A rule naming a field in another letter case names it as the table does.
        const std::string rule =
            WithFileSpelling(conn, jet::TranslateTableRule(t.ValidationRule), T);
        const std::string cond =
            "NOT coalesce((SELECT (" + rule + ") FROM (SELECT " + row + ")), 1)";
        const std::string msg =
            RuleMessage(3316, t.ValidationText, t.ValidationRule, "'" + T + "'");
        insertChecks.push_back({cond, msg});
        // The update side has a trigger of its own without a column list, because the fields the
        // rule reads are not worked out here. It runs on every update, so a record that breaks the
        // rule must be put right by the same update that touches it.
        CreateTrigger(conn, "su_rule:" + T, "BEFORE UPDATE", T, CaseOf({Check{cond, msg}}));
    }
    if (!insertChecks.empty())
        CreateTrigger(conn, "su_ins:" + T, "BEFORE INSERT", T, CaseOf(insertChecks));
    // Whatever pushes an update check also watches at least one column, so the OF list cannot be
    // empty here. Keep that up when adding a check.
    if (!updateChecks.empty()) {
        std::string of;
        for (const auto& c : updateColumns) of += (of.empty() ? "" : ", ") + Id(c);
        CreateTrigger(conn, "su_upd:" + T, "BEFORE UPDATE OF " + of, T, CaseOf(updateChecks));
    }

    // Relations in which this table is the primary side: deletes and key
    // changes cascade or are refused.
    std::vector<Check> deleteChecks, keyChecks;
    // All cascades of one kind share a trigger, one statement after another, and each ends with
    // its own semicolon.
    std::string deleteCascades, updateCascades;
    std::vector<std::string> keyColumns;
    for (const auto& r : asPrimary) {
        // matchOld finds the related records by the key as it was before the change; the other
        // three tell whether the key changed and how to write the new one.
        std::string matchOld, changedKey, changedExact, setNew;
        for (const auto& pair : r->Fields) {
            const std::string fk = Id(r->ForeignTable) + "." + Id(pair->ForeignName);
            matchOld += (matchOld.empty() ? "" : " AND ") + fk + " = OLD." + Id(pair->Name);
            changedKey += (changedKey.empty() ? "" : " OR ") + changed(pair->Name);
            // Compared byte by byte, unlike changedKey. Where the key column ignores letter case,
            // a change from 'abc' to 'ABC' is no key change to be refused, yet it is still
            // cascaded so that the related records take the new spelling.
            changedExact +=
                (changedExact.empty() ? "" : " OR ") +
                ("NEW." + Id(pair->Name) + " IS NOT OLD." + Id(pair->Name) + " COLLATE BINARY");
            setNew +=
                (setNew.empty() ? "" : ", ") + Id(pair->ForeignName) + " = NEW." + Id(pair->Name);
            if (std::find(keyColumns.begin(), keyColumns.end(), pair->Name) == keyColumns.end())
                keyColumns.push_back(pair->Name);
        }
        // True when at least one related record still holds the old key. It serves the delete
        // check and the key check alike.
        const std::string related =
            "EXISTS (SELECT 1 FROM " + Id(r->ForeignTable) + " WHERE " + matchOld + ")";
        const std::string msg = "SU3200 The record cannot be deleted or changed because table '" +
                                r->ForeignTable + "' includes related records.";
        if (r->Attributes & dbRelationDeleteCascade)
            deleteCascades += "DELETE FROM " + Id(r->ForeignTable) + " WHERE " + matchOld + ";";
        else
            deleteChecks.push_back({related, msg});
        // The test for a change stands inside each UPDATE because the trigger fires for the key
        // columns of all relations together: a change to one relation's key must not rewrite the
        // records of another.
        if (r->Attributes & dbRelationUpdateCascade)
            updateCascades += "UPDATE " + Id(r->ForeignTable) + " SET " + setNew + " WHERE (" +
                              changedExact + ") AND " + matchOld + ";";
        else
            keyChecks.push_back({"(" + changedKey + ") AND " + related, msg});
    }
    std::string keyOf;
    for (const auto& c : keyColumns) keyOf += (keyOf.empty() ? "" : ", ") + Id(c);
    // Refusals run before the delete and cascades after it, so a relation that forbids the delete
    // is tested before another one has removed its related records.
    if (!deleteChecks.empty())
        CreateTrigger(conn, "su_pdel:" + T, "BEFORE DELETE", T, CaseOf(deleteChecks));
    if (!deleteCascades.empty())
        CreateTrigger(conn, "su_cdel:" + T, "AFTER DELETE", T, deleteCascades);
    if (!keyChecks.empty())
        CreateTrigger(conn, "su_pupd:" + T, "BEFORE UPDATE OF " + keyOf, T, CaseOf(keyChecks));
    // Has to run after the update: the foreign table's own su_upd trigger looks for the new key in
    // this table and finds it only once the record is written.
    if (!updateCascades.empty())
        CreateTrigger(conn, "su_cupd:" + T, "AFTER UPDATE OF " + keyOf, T, updateCascades);

    // Auto-increment numbering from MSysCounters. The new record is found
    // again by its rowid, or by its key in a table without rowids.
    std::vector<std::string> key;
    if (t.WithoutRowid) {
        StatementUse pk(
            conn.Cached("SELECT name FROM pragma_table_info(?1, 'main') WHERE pk > 0 ORDER BY pk"));
        pk->Bind(1, T);
        while (pk->Step()) key.push_back(pk->Text(0));
    }
    // Good only in an AFTER INSERT trigger, where the new rowid is settled; before the insert
    // SQLite may not have chosen it yet.
    std::string sameRecord = "rowid = NEW.rowid";
    if (t.WithoutRowid) {
        sameRecord.clear();
        for (const auto& k : key)
            sameRecord += (sameRecord.empty() ? "" : " AND ") + Id(k) + " = NEW." + Id(k);
    }
    auto counterRow = [&](const FieldImpl& f) {
        return "TableName = " + Str(T) + " AND FieldName = " + Str(f.Name);
    };
    std::string counters, keyCounters, keyNull;
    for (const auto& f : t.Fields) {
        if (!(f->Attributes & dbAutoIncrField) || !f->HasMeta) continue;
        const std::string row = counterRow(*f);
        const std::string col = "NEW." + Id(f->Name);
        // With LastValue at 7, a Null raises it to 8, a given 20 sets it to 20, and a given 3
        // leaves 7, so later numbers go on past the highest one seen. The counter's row must
        // already be in MSysCounters, as the UPDATE adds none.
        counters += "UPDATE MSysCounters SET LastValue = CASE WHEN " + col +
                    " IS NULL THEN LastValue + 1 WHEN " + col + " > LastValue THEN " + col +
                    " ELSE LastValue END WHERE " + row + ";";
        // The key list is filled only for a table without rowids, so in other tables a counter
        // always takes the path of being numbered after the insert.
        const bool inKey = std::any_of(key.begin(), key.end(),
                                       [&](const std::string& k) { return SameName(k, f->Name); });
        if (!inKey) {
            // Must follow the statement that raises LastValue, since it reads the number just
            // reached. A number given by the writer is left alone.
            counters += "UPDATE " + Id(T) + " SET " + Id(f->Name) +
                        " = (SELECT LastValue FROM MSysCounters WHERE " + row + ") WHERE " +
                        sameRecord + " AND " + col + " IS NULL;";
            continue;
        }
        // SQLite refuses an empty key of a table without rowids before any
        // AFTER trigger runs: the record is numbered before it is written.
        keyNull += (keyNull.empty() ? "" : " OR ") + col + " IS NULL";
        // Raises only the counters left Null, as a key may hold one that was given. The inner
        // insert then fires su_cnt with the finished number: raised from 7 to 8 here, 8 is not
        // greater than 8 there, so nothing is counted twice.
        keyCounters += "UPDATE MSysCounters SET LastValue = LastValue + 1 WHERE " + row + " AND " +
                       col + " IS NULL;";
    }
    if (!counters.empty()) CreateTrigger(conn, "su_cnt:" + T, "AFTER INSERT", T, counters);
    if (keyNull.empty()) return;
    // The numbered record is written in the place of the one given, which
    // is then left out (RAISE(IGNORE)); the inner insert meets every other
    // trigger and rule as the given one would.
    std::string names, values;
    for (const auto& f : t.Fields) {
        // SQLite refuses an INSERT that names a generated column; it works the value out again for
        // the inner record.
        if (!f->Generated.empty()) continue;
        const std::string col = "NEW." + Id(f->Name);
        names += (names.empty() ? "" : ", ") + Id(f->Name);
        std::string value = col;
        if ((f->Attributes & dbAutoIncrField) && f->HasMeta)
            value = "coalesce(" + col + ", (SELECT LastValue FROM MSysCounters WHERE " +
                    counterRow(*f) + "))";
        values += (values.empty() ? "" : ", ") + value;
    }
    // The WHEN condition holds only while a key counter is Null, so the inner insert, whose key is
    // filled, does not start this trigger again. RAISE(IGNORE) must come last: it drops the outer
    // record but keeps the work done before it.
    CreateTrigger(conn, "su_cntk:" + T, "BEFORE INSERT", T,
                  keyCounters + "INSERT INTO " + Id(T) + " (" + names + ") VALUES (" + values +
                      "); SELECT RAISE(IGNORE);",
                  keyNull);
}

// ---- views ------------------------------------------------------------------

std::string ViewSelect(Connection& conn, const QueryDefImpl& query) {
    // An empty result means that the query cannot be a view. A definition that fails to translate
    // ends the same way, so one bad query does not stop the others.
    std::string text;
    try {
        text = WithFileSpelling(conn, query.Native ? query.Sql : ToSqlite(query.Sql));
    } catch (const EngineError&) {
        return {};
    }
    // Trailing semicolons and blanks go first, or the search below would take the ending of a
    // plain "SELECT 1;" for a second statement.
    while (!text.empty() && (text.back() == ';' || text.back() == ' ' || text.back() == '\n' ||
                             text.back() == '\r' || text.back() == '\t'))
        text.pop_back();
    const auto tk = sqltext::Tokenize(text);
    if (tk.empty()) return {};
    if (!(sqltext::IsWord(tk[0], "SELECT") || sqltext::IsWord(tk[0], "WITH") ||
          sqltext::IsWord(tk[0], "VALUES")))
        return {};
    // SELECT ... INTO makes a table: an action query, not a view.
    int depth = 0;
    // Only words outside parentheses count. This also catches "WITH ... INSERT INTO", which passes
    // the test of the first word, and a semicolon with another statement behind it.
    for (const auto& t : tk) {
        if (sqltext::IsPunct(t, '(')) ++depth;
        if (sqltext::IsPunct(t, ')')) --depth;
        if (depth == 0 && (sqltext::IsWord(t, "INTO") || sqltext::IsPunct(t, ';'))) return {};
    }
    return text;
}

// The list is read in full before the first view goes. CreateResolvingViews later makes the views
// again from what is stored here.
void DropAllViews(Connection& conn) {
    std::vector<std::pair<std::string, std::string>> views;
    {
        StatementUse st(conn.Cached("SELECT name, sql FROM sqlite_schema WHERE type='view'"));
        while (st->Step()) views.emplace_back(st->Text(0), st->Text(1));
    }
    for (const auto& [name, text] : views) {
        // A view made by another program keeps its text as a query definition;
        // one it made again since (say after a field it used went) keeps its
        // new text. A query definition of the engine's own stays as it is.
        sql::Statement keep(conn.Db(),
                            "INSERT INTO MSysQueries(QueryName, SQL, Native) VALUES(?, ?, 1) "
                            "ON CONFLICT(QueryName) DO UPDATE SET SQL = excluded.SQL WHERE "
                            "Native = 1");
        // Stored before the DROP, so a failure to save leaves the view in place.
        keep.Bind(1, name).Bind(2, sqltext::ViewSelectText(text)).Run();
        Exec(conn, "DROP VIEW main." + Id(name));
    }
    // Query definitions may have been added or changed in the table, so those in memory are marked
    // to be read again.
    if (!views.empty()) conn.QueriesLoaded = false;
}

// Makes a view of each stored query that has no object of its name in the schema yet. A query that
// does not resolve raises no error: it stays a definition in MSysQueries and can be tried again on
// a later call.
void CreateResolvingViews(Connection& conn) {
    if (!conn.HasMetadata) return;
    std::vector<QueryDefImpl> wanted;
    {
        StatementUse st(conn.Cached(
            "SELECT QueryName, SQL, Native FROM MSysQueries WHERE QueryName NOT IN (SELECT name "
            "FROM sqlite_schema)"));
        while (st->Step()) {
            QueryDefImpl q;
            q.Name = st->Text(0);
            q.Sql = st->Text(1);
            q.Native = st->Int(2) != 0;
            wanted.push_back(std::move(q));
        }
    }
    // A query over another query resolves once that one's view is made, so
    // the list is gone through again while views are made.
    for (bool made = true; made && !wanted.empty();) {
        made = false;
        for (auto q = wanted.begin(); q != wanted.end();) {
            const std::string select = ViewSelect(conn, *q);
            // Only a select that resolves now becomes a view.
            sqlite3_stmt* probe = nullptr;
            // CREATE VIEW does not check that the tables and fields exist, so the select is
            // prepared first to find out. Empty text is set to an error by hand, since SQLite
            // prepares it without complaint.
            const int rc = select.empty() ? SQLITE_ERROR
                                          : sqlite3_prepare_v2(conn.Db(), select.c_str(),
                                                               static_cast<int>(select.size()),
                                                               &probe, nullptr);
            // Only the result code matters. After a failed prepare the pointer is null, which
            // finalize accepts.
            sqlite3_finalize(probe);
            bool viewMade = false;
            if (rc == SQLITE_OK) {
                // Some texts prepare well but are refused as a view, such as a select with
                // parameters or a "WITH ... DELETE". They are passed over here and the loop goes
                // on.
                try {
                    Exec(conn, "CREATE VIEW main." + Id(q->Name) + " AS " + select);
                    viewMade = true;
                } catch (const EngineError&) {
                }
            }
            // A query that can never be a view leaves the list at once; one that merely failed
            // stays for the next pass. Only a view really made counts as progress, otherwise the
            // outer loop would go round for nothing.
            if (viewMade || select.empty()) {
                made = made || viewMade;
                q = wanted.erase(q);
            } else {
                ++q;
            }
        }
    }
}

}  // namespace su::db::detail
