/*
 * Builds throwaway databases from text descriptions and turns their fields and records into
 * strings that tests can compare. Reading the descriptions is left to the app functions called
 * here. A DatabasePair creates both files in its temporary folder, puts their names in the shared
 * run settings and then opens them; closing and opening can be repeated on the same files. The
 * summary and row functions read through handles that are already open.
 */
#include "tests/support/Fixture.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/DatabaseDescription.h"
#include "util/RunSettings.h"

namespace su::test {
namespace {

// A text value that reads NULL comes out the same as a real Null.
std::string ValueText(const Variant& v) {
    if (v.IsNull()) return "NULL";
    return v.AsText();
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the six X's in this buffer, so pattern holds the real folder name
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "su-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Filesystem errors go into ec instead of being thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void ApplyFixture(const db::Database& db, const std::string& description) {
    app::ApplyDescription(db, description);
}

void BuildDatabase(const std::string& fileName, const std::string& description) {
    app::BuildDatabaseFile(fileName, description);
}

// Dir is declared before the names, so the folder exists when they are formed, and it is destroyed
// after the handles.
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

// Each handle is reset to an empty one, so a second call, such as the destructor's after an
// explicit Close, skips it.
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
    // A missing property is normal and adds nothing; other engine errors are passed on.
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
    // Fetched once before the loop; its values follow the current record as MoveNext advances.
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
    std::string sql = "SELECT " + fields + " FROM [";
    // A closing bracket is doubled to stay inside the quoted name: A]B becomes [A]]B]. The fields
    // and orderBy texts go in unchanged.
    for (char c : table) sql += c == ']' ? std::string("]]") : std::string(1, c);
    sql += "]";
    if (!orderBy.empty()) sql += " ORDER BY " + orderBy;
    return QueryRows(db, sql);
}

}  // namespace su::test
