#include "tests/support/Fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "util/RunSettings.h"
#include "util/Text.h"

namespace su::test {
namespace {

struct Token {
    std::string Text;
    bool Quoted = false;
};

[[noreturn]] void Fail(int line, const std::string& what) {
    throw std::invalid_argument("fixture line " + std::to_string(line) + ": " + what);
}

// Splits a line into blank-separated tokens; a quote may also start in the
// middle of a token (key="a b"), and a doubled quote stands for itself.
std::vector<Token> Tokenize(const std::string& s, int line) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        if (i >= s.size()) break;
        Token t;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') {
            const char c = s[i];
            if (c == '"' || c == '\'') {
                t.Quoted = true;
                ++i;
                for (;;) {
                    if (i >= s.size()) Fail(line, "unclosed quote");
                    if (s[i] == c) {
                        if (i + 1 < s.size() && s[i + 1] == c) {
                            t.Text += c;
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    t.Text += s[i++];
                }
            } else {
                t.Text += c;
                ++i;
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

int32_t ToInt(const std::string& s, int line) {
    try {
        size_t used = 0;
        const long long v = std::stoll(s, &used, 0);
        if (used != s.size()) Fail(line, "not a number: " + s);
        return static_cast<int32_t>(v);
    } catch (const std::logic_error&) {
        Fail(line, "not a number: " + s);
    }
}

struct TypeSpec {
    int16_t Type;
    int32_t Size;
};

TypeSpec ParseType(const std::string& text, int line) {
    std::string name = text;
    std::optional<int32_t> size;
    if (auto open = text.find('('); open != std::string::npos) {
        if (text.back() != ')') Fail(line, "bad type " + text);
        name = text.substr(0, open);
        size = ToInt(text.substr(open + 1, text.size() - open - 2), line);
    }
    static const std::map<std::string, TypeSpec> kTypes = {
        {"boolean", {db::dbBoolean, 1}},
        {"byte", {db::dbByte, 1}},
        {"integer", {db::dbInteger, 2}},
        {"long", {db::dbLong, 4}},
        {"currency", {db::dbCurrency, 8}},
        {"single", {db::dbSingle, 4}},
        {"double", {db::dbDouble, 8}},
        {"date", {db::dbDate, 8}},
        {"binary", {db::dbBinary, 255}},
        {"text", {db::dbText, 50}},
        {"longbinary", {db::dbLongBinary, 0}},
        {"memo", {db::dbMemo, 0}},
        {"guid", {db::dbGUID, 16}},
        {"bigint", {db::dbBigInt, 8}},
    };
    TypeSpec spec{};
    if (auto it = kTypes.find(LowerCase(name)); it != kTypes.end()) {
        spec = it->second;
    } else {
        spec.Type = static_cast<int16_t>(ToInt(name, line));
        spec.Size = 0;
    }
    if (size) spec.Size = *size;
    return spec;
}

// The text after "key=" when the token has that key (any letter case).
std::optional<std::string> KeyValue(const Token& t, const std::string& key) {
    if (t.Text.size() > key.size() && StartsWithNoCase(t.Text, key) && t.Text[key.size()] == '=')
        return t.Text.substr(key.size() + 1);
    return std::nullopt;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Variant RowValue(const Token& t, int16_t type, int line) {
    if (!t.Quoted && EqualsNoCase(t.Text, "null")) return Variant();
    switch (type) {
        case db::dbText:
        case db::dbMemo:
        case db::dbGUID:
            return Variant(t.Text);
        case db::dbBoolean:
            if (EqualsNoCase(t.Text, "true") || t.Text == "-1" || t.Text == "1")
                return Variant(true);
            if (EqualsNoCase(t.Text, "false") || t.Text == "0") return Variant(false);
            return Variant(t.Text);
        case db::dbDate:
            if (auto d = ParseDate(t.Text)) return Variant(*d);
            return Variant(t.Text);
        case db::dbBinary:
        case db::dbLongBinary:
            if (t.Text.size() >= 2 && t.Text[0] == '0' && (t.Text[1] == 'x' || t.Text[1] == 'X')) {
                if (t.Text.size() % 2 != 0) Fail(line, "odd hex digits: " + t.Text);
                Bytes b;
                for (size_t i = 2; i < t.Text.size(); i += 2) {
                    const int hi = HexDigit(t.Text[i]), lo = HexDigit(t.Text[i + 1]);
                    if (hi < 0 || lo < 0) Fail(line, "bad hex: " + t.Text);
                    b.push_back(static_cast<uint8_t>(hi * 16 + lo));
                }
                return Variant(std::move(b));
            }
            return Variant(Bytes(t.Text.begin(), t.Text.end()));
        case db::dbCurrency:
            if (auto n = ParseNumber(t.Text)) return Variant(Currency::FromDouble(*n));
            return Variant(t.Text);
        case db::dbByte:
        case db::dbInteger:
        case db::dbLong:
        case db::dbBigInt:
            if (auto n = ParseNumber(t.Text);
                n && *n == static_cast<double>(static_cast<int64_t>(*n)))
                return Variant(static_cast<int64_t>(*n));
            [[fallthrough]];
        default:
            if (auto n = ParseNumber(t.Text)) return Variant(*n);
            return Variant(t.Text);
    }
}

struct FieldSpec {
    std::string Name;
    TypeSpec Type{};
    int32_t Attributes = 0;
    bool HasAttributes = false;
    bool Required = false;
    bool ZeroLength = false;
    bool HasZeroLength = false;
    std::optional<std::string> Default, Rule, RuleText;
    std::optional<int16_t> Position;
    // Named properties in the order given: name, type, value.
    std::vector<std::tuple<std::string, int16_t, Variant>> Properties;
};

struct IndexSpec {
    std::string Name;
    bool Primary = false, Unique = false, Required = false, IgnoreNulls = false;
    std::vector<std::pair<std::string, bool>> Fields;  // name, descending
};

struct RowSpec {
    std::vector<std::string> Columns;  // empty: the table's described fields
    std::vector<Token> Values;
    int Line = 0;
};

struct TableSpec {
    std::string Name;
    int32_t Attributes = 0;
    std::optional<std::pair<std::string, std::string>> Validation;
    std::vector<FieldSpec> Fields;
    std::vector<IndexSpec> Indexes;
    std::vector<RowSpec> Rows;
    std::vector<std::string> Columns;
};

struct RelationSpec {
    std::string Name, Table, ForeignTable;
    int32_t Attributes = 0;
    std::vector<std::pair<std::string, std::string>> Fields;
};

struct Description {
    int32_t Format = 0;
    std::vector<TableSpec> Tables;
    std::vector<RelationSpec> Relations;
    std::vector<std::pair<std::string, std::string>> Queries;
};

FieldSpec ParseField(const std::vector<Token>& tk, int line) {
    if (tk.size() < 3) Fail(line, "field needs a name and a type");
    FieldSpec f;
    f.Name = tk[1].Text;
    f.Type = ParseType(tk[2].Text, line);
    for (size_t i = 3; i < tk.size(); ++i) {
        const Token& t = tk[i];
        const std::string w = LowerCase(t.Text);
        auto addAttr = [&](int32_t bit) {
            f.Attributes |= bit;
            f.HasAttributes = true;
        };
        if (w == "auto")
            addAttr(db::dbAutoIncrField);
        else if (w == "fixed")
            addAttr(db::dbFixedField);
        else if (w == "variable")
            addAttr(db::dbVariableField);
        else if (w == "required")
            f.Required = true;
        else if (w == "zerolength")
            f.ZeroLength = f.HasZeroLength = true;
        else if (w == "unicode")
            f.Properties.emplace_back("UnicodeCompression", db::dbBoolean, true);
        else if (auto v = KeyValue(t, "attr")) {
            f.Attributes = ToInt(*v, line);
            f.HasAttributes = true;
        } else if (auto v = KeyValue(t, "zerolength")) {
            f.ZeroLength = EqualsNoCase(*v, "true");
            f.HasZeroLength = true;
        } else if (auto v = KeyValue(t, "unicode"))
            f.Properties.emplace_back("UnicodeCompression", db::dbBoolean,
                                      EqualsNoCase(*v, "true"));
        else if (auto v = KeyValue(t, "default"))
            f.Default = *v;
        else if (auto v = KeyValue(t, "ruletext"))
            f.RuleText = *v;
        else if (auto v = KeyValue(t, "rule"))
            f.Rule = *v;
        else if (auto v = KeyValue(t, "pos"))
            f.Position = static_cast<int16_t>(ToInt(*v, line));
        else if (auto v = KeyValue(t, "desc"))
            f.Properties.emplace_back("Description", db::dbText, *v);
        else if (StartsWithNoCase(t.Text, "prop:") && t.Text.find('=') != std::string::npos) {
            const size_t eq = t.Text.find('=');
            f.Properties.emplace_back(t.Text.substr(5, eq - 5), db::dbText, t.Text.substr(eq + 1));
        } else
            Fail(line, "unknown field flag " + t.Text);
    }
    return f;
}

IndexSpec ParseIndex(const std::vector<Token>& tk, int line) {
    if (tk.size() < 4) Fail(line, "index needs a name, 'on' and fields");
    IndexSpec ix;
    ix.Name = tk[1].Text;
    size_t i = 2;
    for (; i < tk.size() && !EqualsNoCase(tk[i].Text, "on"); ++i) {
        const std::string w = LowerCase(tk[i].Text);
        if (w == "primary")
            ix.Primary = true;
        else if (w == "unique")
            ix.Unique = true;
        else if (w == "required")
            ix.Required = true;
        else if (w == "ignorenulls")
            ix.IgnoreNulls = true;
        else
            Fail(line, "unknown index flag " + tk[i].Text);
    }
    for (++i; i < tk.size(); ++i) {
        std::string n = tk[i].Text;
        const bool desc = !tk[i].Quoted && n.size() > 1 && n[0] == '-';
        if (desc) n.erase(0, 1);
        ix.Fields.emplace_back(n, desc);
    }
    if (ix.Fields.empty()) Fail(line, "index without fields");
    return ix;
}

RelationSpec ParseRelation(const std::vector<Token>& tk, int line) {
    if (tk.size() < 6) Fail(line, "relation needs name, table, foreign table, 'on' and fields");
    RelationSpec r;
    r.Name = tk[1].Text;
    r.Table = tk[2].Text;
    r.ForeignTable = tk[3].Text;
    size_t i = 4;
    for (; i < tk.size() && !EqualsNoCase(tk[i].Text, "on"); ++i) {
        const std::string w = LowerCase(tk[i].Text);
        if (w == "unique")
            r.Attributes |= db::dbRelationUnique;
        else if (w == "noenforce")
            r.Attributes |= db::dbRelationDontEnforce;
        else if (w == "updatecascade")
            r.Attributes |= db::dbRelationUpdateCascade;
        else if (w == "deletecascade")
            r.Attributes |= db::dbRelationDeleteCascade;
        else if (w == "left")
            r.Attributes |= db::dbRelationLeft;
        else if (w == "right")
            r.Attributes |= db::dbRelationRight;
        else if (auto v = KeyValue(tk[i], "attr"))
            r.Attributes = ToInt(*v, line);
        else
            Fail(line, "unknown relation flag " + tk[i].Text);
    }
    for (++i; i < tk.size(); ++i) {
        const auto eq = tk[i].Text.find('=');
        if (eq == std::string::npos) Fail(line, "relation field needs Primary=Foreign");
        r.Fields.emplace_back(tk[i].Text.substr(0, eq), tk[i].Text.substr(eq + 1));
    }
    if (r.Fields.empty()) Fail(line, "relation without fields");
    return r;
}

Description Parse(const std::string& text) {
    Description d;
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    TableSpec* table = nullptr;
    while (std::getline(in, raw)) {
        ++line;
        const std::string s = TrimSpace(raw);
        if (s.empty() || s[0] == '#') continue;
        const std::string keyword = LowerCase(s.substr(0, s.find_first_of(" \t")));
        if (keyword == "query") {
            // The SQL is the rest of the line, untouched.
            const size_t nameStart = s.find_first_not_of(" \t", 5);
            if (nameStart == std::string::npos) Fail(line, "query needs a name");
            const size_t nameEnd = s.find_first_of(" \t", nameStart);
            if (nameEnd == std::string::npos) Fail(line, "query needs SQL");
            d.Queries.emplace_back(s.substr(nameStart, nameEnd - nameStart),
                                   TrimSpace(s.substr(nameEnd)));
            continue;
        }
        const std::vector<Token> tk = Tokenize(s, line);
        if (keyword == "format") {
            if (tk.size() != 2) Fail(line, "format needs one code");
            d.Format = ToInt(tk[1].Text, line);
        } else if (keyword == "table") {
            if (tk.size() < 2) Fail(line, "table needs a name");
            TableSpec t;
            t.Name = tk[1].Text;
            for (size_t i = 2; i < tk.size(); ++i) {
                if (EqualsNoCase(tk[i].Text, "hidden"))
                    t.Attributes |= db::dbHiddenObject;
                else if (auto v = KeyValue(tk[i], "attr"))
                    t.Attributes = ToInt(*v, line);
                else
                    Fail(line, "unknown table flag " + tk[i].Text);
            }
            d.Tables.push_back(std::move(t));
            table = &d.Tables.back();
        } else if (keyword == "relation") {
            d.Relations.push_back(ParseRelation(tk, line));
        } else {
            if (!table) Fail(line, keyword + " outside a table");
            if (keyword == "field") {
                table->Fields.push_back(ParseField(tk, line));
            } else if (keyword == "index") {
                table->Indexes.push_back(ParseIndex(tk, line));
            } else if (keyword == "validation") {
                if (tk.size() != 3) Fail(line, "validation needs a rule and a text");
                table->Validation.emplace(tk[1].Text, tk[2].Text);
            } else if (keyword == "columns") {
                table->Columns.clear();
                for (size_t i = 1; i < tk.size(); ++i) table->Columns.push_back(tk[i].Text);
            } else if (keyword == "row") {
                table->Rows.push_back(
                    RowSpec{table->Columns, std::vector<Token>(tk.begin() + 1, tk.end()), line});
            } else {
                Fail(line, "unknown keyword " + keyword);
            }
        }
    }
    return d;
}

db::Field MakeField(db::TableDef& table, const FieldSpec& f) {
    db::Field field = table.CreateField(f.Name, f.Type.Type, f.Type.Size);
    if (f.HasAttributes) field.SetAttributes(f.Attributes);
    if (f.Position) field.SetOrdinalPosition(*f.Position);
    if (f.Default) field.SetDefaultValue(*f.Default);
    if (f.Required) field.SetRequired(true);
    if (f.HasZeroLength) field.SetAllowZeroLength(f.ZeroLength);
    if (f.Rule) field.SetValidationRule(*f.Rule);
    if (f.RuleText) field.SetValidationText(*f.RuleText);
    return field;
}

void AddProperties(db::Field field, const FieldSpec& f) {
    for (const auto& [name, type, value] : f.Properties)
        field.Properties().Append(field.CreateProperty(name, type, value));
}

bool HasTable(const db::Database& db, const std::string& name) {
    try {
        (void)db.TableDefs()[name];
        return true;
    } catch (const EngineError& e) {
        if (e.Number() == kNotFoundInCollection) return false;
        throw;
    }
}

void BuildTable(const db::Database& db, const TableSpec& t) {
    db::TableDef table;
    if (HasTable(db, t.Name)) {
        table = db.TableDefs()[t.Name];
        for (const FieldSpec& f : t.Fields) {
            table.Fields().Append(MakeField(table, f));
            AddProperties(table.Fields()[f.Name], f);
        }
    } else {
        if (t.Fields.empty())
            throw std::invalid_argument("fixture table " + t.Name + " has no fields");
        table = db::Database(db).CreateTableDef(t.Name, t.Attributes);
        for (const FieldSpec& f : t.Fields) table.Fields().Append(MakeField(table, f));
        db.TableDefs().Append(table);
        table = db.TableDefs()[t.Name];
        for (const FieldSpec& f : t.Fields) AddProperties(table.Fields()[f.Name], f);
    }
    if (t.Validation) {
        table.SetValidationRule(t.Validation->first);
        table.SetValidationText(t.Validation->second);
    }
    for (const IndexSpec& ix : t.Indexes) {
        db::Index index = table.CreateIndex(ix.Name);
        index.SetPrimary(ix.Primary);
        index.SetUnique(ix.Unique);
        index.SetRequired(ix.Required);
        index.SetIgnoreNulls(ix.IgnoreNulls);
        for (const auto& [name, descending] : ix.Fields) {
            db::Field f = index.CreateField(name);
            if (descending) f.SetAttributes(db::dbDescending);
            index.Fields().Append(f);
        }
        table.Indexes().Append(index);
    }
}

void AddRows(const db::Database& db, const TableSpec& t) {
    if (t.Rows.empty()) return;
    db::TableDef table = db.TableDefs()[t.Name];
    db::Recordset rs = table.OpenRecordset(db::dbOpenTable);
    db::DBEngine::BeginTrans();
    try {
        for (const RowSpec& row : t.Rows) {
            std::vector<std::string> columns = row.Columns;
            if (columns.empty()) {
                if (!t.Fields.empty()) {
                    std::transform(t.Fields.begin(), t.Fields.end(), std::back_inserter(columns),
                                   [](const FieldSpec& f) { return f.Name; });
                } else {
                    const db::Fields fields = table.Fields();
                    for (int i = 0; i < fields.Count(); ++i) columns.push_back(fields[i].Name());
                }
            }
            if (row.Values.size() != columns.size())
                Fail(row.Line, "row has " + std::to_string(row.Values.size()) + " values for " +
                                   std::to_string(columns.size()) + " fields");
            rs.AddNew();
            for (size_t i = 0; i < columns.size(); ++i) {
                const Token& v = row.Values[i];
                if (!v.Quoted && v.Text == "-") continue;
                db::Field field = rs.Fields()[columns[i]];
                field.SetValue(RowValue(v, table.Fields()[columns[i]].Type(), row.Line));
            }
            rs.Update();
        }
        db::DBEngine::CommitTrans();
    } catch (...) {
        db::DBEngine::Rollback();
        rs.Close();
        throw;
    }
    rs.Close();
}

void AddRelation(const db::Database& db, const RelationSpec& r) {
    db::Relation rel =
        db::Database(db).CreateRelation(r.Name, r.Table, r.ForeignTable, r.Attributes);
    for (const auto& [primary, foreign] : r.Fields) {
        db::Field f = rel.CreateField(primary);
        f.SetForeignName(foreign);
        rel.Fields().Append(f);
    }
    db.Relations().Append(rel);
}

std::string ValueText(const Variant& v) {
    if (v.IsNull()) return "NULL";
    return v.AsText();
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "su-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void ApplyFixture(const db::Database& db, const std::string& description) {
    const Description d = Parse(description);
    for (const TableSpec& t : d.Tables) BuildTable(db, t);
    for (const TableSpec& t : d.Tables) AddRows(db, t);
    for (const RelationSpec& r : d.Relations) AddRelation(db, r);
    for (const auto& [name, sql] : d.Queries)
        db.QueryDefs().Append(db::Database(db).CreateQueryDef(name, sql));
}

void BuildDatabase(const std::string& fileName, const std::string& description) {
    const Description d = Parse(description);  // fail on syntax before creating a file
    db::Database db = db::DBEngine::CreateDatabase(fileName, db::dbLangGeneral, d.Format);
    ApplyFixture(db, description);
    db.Close();
}

DatabasePair::DatabasePair(const std::string& workingDescription,
                           const std::string& templateDescription)
    : WorkName(Dir.File("WORK.MDB")), TemplateName(Dir.File("SMP_WORK.MDB")) {
    BuildDatabase(WorkName, workingDescription);
    BuildDatabase(TemplateName, templateDescription);
    Settings().WorkName = WorkName;
    Settings().TemplateName = TemplateName;
    Open();
}

DatabasePair::~DatabasePair() {
    try {
        Close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the folder goes anyway
    }
}

void DatabasePair::Open() {
    Template = db::DBEngine::OpenDatabase(TemplateName, true, true);
    Working = db::DBEngine::OpenDatabase(WorkName, true, false);
}

void DatabasePair::Close() {
    // A handle may already refer to a database that a reopening closed.
    for (db::Database* d : {&Working, &Template}) {
        if (d->IsNothing()) continue;
        try {
            d->Close();
        } catch (const EngineError&) {  // NOLINT(bugprone-empty-catch): closed already
        }
        *d = db::Database();
    }
}

void DatabasePair::Reopen() {
    Close();
    Open();
}

std::string FieldSummary(const db::Field& field) {
    std::string s = field.Name() + " " + std::to_string(field.Type()) + "(" +
                    std::to_string(field.Size()) + ")";
    s += " attr=" + std::to_string(field.Attributes());
    s += " pos=" + std::to_string(field.OrdinalPosition());
    if (field.Required()) s += " required";
    if (field.AllowZeroLength()) s += " zerolength";
    if (!field.DefaultValue().empty()) s += " default=" + field.DefaultValue();
    if (!field.ValidationRule().empty()) s += " rule=" + field.ValidationRule();
    if (!field.ValidationText().empty()) s += " ruletext=" + field.ValidationText();
    for (const char* name : {"Description", "UnicodeCompression", "Format"}) {
        try {
            const db::Property p = field.Properties()[name];
            s += std::string(" ") + name + "=" + ValueText(p.Value());
        } catch (const EngineError& e) {
            if (e.Number() != kPropertyNotFound && e.Number() != kNotFoundInCollection) throw;
        }
    }
    return s;
}

std::string FieldNames(const db::TableDef& table) {
    std::string s;
    const db::Fields fields = table.Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        if (i) s += ' ';
        s += fields[i].Name();
    }
    return s;
}

std::vector<std::string> QueryRows(const db::Database& db, const std::string& sql) {
    std::vector<std::string> out;
    db::Recordset rs = db::Database(db).OpenRecordset(sql, db::dbOpenDynaset);
    const db::Fields fields = rs.Fields();
    const int count = fields.Count();
    while (!rs.Eof()) {
        std::string line;
        for (int i = 0; i < count; ++i) {
            if (i) line += '|';
            line += ValueText(fields[i].Value());
        }
        out.push_back(std::move(line));
        rs.MoveNext();
    }
    rs.Close();
    return out;
}

std::vector<std::string> TableRows(const db::Database& db, const std::string& table,
                                   const std::string& fields, const std::string& orderBy) {
    std::string sql = "SELECT " + fields + " FROM [" + table + "]";
    if (!orderBy.empty()) sql += " ORDER BY " + orderBy;
    return QueryRows(db, sql);
}

}  // namespace su::test
