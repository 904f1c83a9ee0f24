#include "sync/FieldOperations.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/ObjectHelpers.h"
#include "db/SqlText.h"
#include "sync/IndexOperations.h"
#include "sync/RelationOperations.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "util/Journal.h"
#include "util/RunSettings.h"
#include "util/Text.h"
#include "util/Variant.h"

namespace su::sync {
namespace {

constexpr const char* kReplacementPrefix = "~NEW~";
constexpr const char* kDescription = "Description";
constexpr const char* kUnicodeCompression = "UnicodeCompression";

bool IsTextType(int16_t type) {
    return type == db::dbText || type == db::dbMemo;
}

// A field's definition as the journal shows a replacement: type and size,
// and whatever else the replacement changes (auto-increment, the generated
// column's expression), so that no line reads "Long -> Long".
std::string JournalDefinition(const db::Field& field) {
    std::string text = journal::FieldType(field.Type(), field.Size());
    if ((field.Attributes() & db::dbAutoIncrField) != 0) text += " (счетчик)";
    const std::string generated = field.Generated();
    if (!generated.empty()) text += " " + generated;
    return text;
}

// What the conversions of one field's values lost, as its journal line
// tells it.
struct CarryCount {
    int64_t lost = 0;       // values the new field could not take
    int64_t shortened = 0;  // values it took only part of

    void Note(Carried carried) {
        if (carried == Carried::Lost) ++lost;
        if (carried == Carried::Shortened) ++shortened;
    }
    void Add(const CarryCount& other) {
        lost += other.lost;
        shortened += other.shortened;
    }
    std::string Text() const {
        std::string text = ", не перенесено значений: " + std::to_string(lost);
        if (shortened > 0) text += ", сокращено значений: " + std::to_string(shortened);
        return text;
    }
};

// The journal's line of a changed field. A value that did not arrive whole
// is lost data: the run is not complete, so its status and summary say so.
void JournalFieldChange(const std::string& table, const std::string& field,
                        const std::string& oldType, const db::Field& templateField,
                        const CarryCount& carried) {
    journal::Line("Поле изменено: " + table + "." + field + " " + oldType + " -> " +
                  JournalDefinition(templateField) + carried.Text());
    if (carried.lost > 0 || carried.shortened > 0) Settings().IsComplete = false;
}

// The numeric rule's first half: the value as a double. A text that is not
// a number as a whole (blanks between digits aside, "1 234") keeps only its
// leading number, and a text without one ('К-1') becomes 0: the first kept
// part of the value, the second none of it.
double NumberOf(const Variant& value, Carried& carried) {
    switch (value.GetKind()) {
        case Variant::Kind::Text:
        case Variant::Kind::Bytes: {
            const std::string text = value.AsText();
            if (auto n = ParseNumber(text)) return *n;
            std::string packed;
            for (const char c : text)
                if (c != ' ' && c != '\t' && c != '\n') packed += c;
            if (auto n = ParseNumber(packed)) return *n;
            double ignored = 0;
            carried = ScanDecimal(packed, ignored) > 0 ? Carried::Shortened : Carried::Lost;
            return LeadingNumber(text);
        }
        default:
            return value.AsDouble();
    }
}

// The numeric rule's second half: the target type's range and rounding.
Variant ToNumericType(double d, int16_t type) {
    auto whole = [&](double low, double high) -> Variant {
        const double r = std::nearbyint(d);  // halves to the even neighbour
        if (!(r >= low && r <= high)) return Variant();
        return Variant(static_cast<int64_t>(r));
    };
    switch (type) {
        case db::dbByte:
            return whole(0, 255);
        case db::dbInteger:
            return whole(-32768, 32767);
        case db::dbLong:
            return whole(-2147483648.0, 2147483647.0);
        case db::dbBigInt:
            // The largest doubles below 2^63 in magnitude: the cast stays defined.
            return whole(-9223372036854775808.0, 9223372036854774784.0);
        case db::dbSingle:
            if (!(std::fabs(d) <= FLT_MAX)) return Variant();
            return Variant(static_cast<double>(static_cast<float>(d)));
        default:
            if (!std::isfinite(d)) return Variant();
            return Variant(d);
    }
}

// The numeric rule as for every other numeric type ("1,5" is 1, as for a Double).
Variant ToCurrency(const Variant& value, Carried& carried) {
    if (value.GetKind() == Variant::Kind::Currency) return value;
    const double d = NumberOf(value, carried);
    if (!(std::fabs(d) < 922337203685477.5807)) return Variant();
    return Variant(Currency::FromDouble(d));
}

// False when the value holds no truth value: the conversion fails.
bool ToTruthValue(const Variant& value, bool& truth) {
    try {
        truth = value.AsBool();
        return true;
    } catch (const EngineError&) {
        return false;
    }
}

// A date whose text form (whole seconds) leaves part of it out.
bool HasFractionOfASecond(const Variant& value) {
    if (value.GetKind() != Variant::Kind::Date) return false;
    const double seconds = value.AsDate().Serial * 86400.0;
    return std::fabs(seconds - std::nearbyint(seconds)) >= 0.0005;
}

// A text that reads as a GUID (32 hexadecimal digits in the groups 8-4-4-4-12,
// braces optional), in the braced form; the digits as they were.
std::optional<std::string> GuidText(const std::string& text) {
    std::string t = Trim(text);
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36) return std::nullopt;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : std::isxdigit(static_cast<unsigned char>(t[i])) == 0)
            return std::nullopt;
    }
    return "{" + t + "}";
}

// The in-place comparison of one named property; false when either side is
// empty, as the run time's comparison with Null finds no difference.
bool PropertyValuesDiffer(const Variant& working, const Variant& templateValue) {
    if (working.IsNull() || templateValue.IsNull()) return false;
    return !(working == templateValue);
}

// Whether the replacement of the working field may go with others in one
// pass of the table (RetypeFields decides the rest): a leftover temporary
// field and a key of a table without rowids are the ordinary replacement's.
bool OnePassCandidate(const db::Field& workingField, const db::Field& templateField,
                      const db::TableDef& workingTable) {
    const std::string name = workingField.Name();
    return NeedsReplacement(workingField, templateField) &&
           !db::FieldExists(kReplacementPrefix + name, workingTable) &&
           !db::IdentifiesRecords(workingTable, name);
}

// The replacements of the working fields of these names by the template
// fields, all in one pass of the table, inside the table's field work. What
// each field's conversions lost, or nothing when the fields are left to
// AlterField one by one: the conditions do not hold, a value was refused, or
// something failed (AlterField then meets it and reports it).
std::optional<std::vector<CarryCount>> ReplaceInOnePass(
    db::TableDef& workingTable, const std::vector<db::Field>& templateFields,
    const std::vector<db::Field>& laterFields, db::FieldWork& work) {
    std::vector<CarryCount> lost(templateFields.size());
    std::vector<db::FieldRetype> retypes;
    bool done = false;
    StepRunner run([](const EngineError&) { return Resume::Leave; });
    run.Step([&] {
        for (size_t i = 0; i < templateFields.size(); ++i) {
            const db::Field& templateField = templateFields[i];
            const std::string name = templateField.Name();
            const int16_t type = templateField.Type();
            const auto size = static_cast<int16_t>(templateField.Size());
            const bool required = templateField.Required();
            db::Field definition = workingTable.CreateField(name, type, size);
            CopyFieldDefinition(definition, templateField);
            CarryCount* counter = &lost[i];
            retypes.push_back(
                {workingTable.Fields()[name].Name(), definition, [=](const Variant& value) {
                     Carried carried = Carried::Whole;
                     Variant converted = ConvertValue(value, type, size, required, carried);
                     counter->Note(carried);  // for the journal
                     return converted;
                 }});
        }
        work.SetTriggersAside();
        done = db::RetypeFields(workingTable, retypes, laterFields);
    });
    if (!done) return std::nullopt;
    return lost;
}

// What a replacement ends with: the template's named properties on the new
// field, and the journal's line.
void FinishReplacement(db::Field& newField, const db::Field& templateField,
                       const db::TableDef& workingTable, const std::string& oldType,
                       const CarryCount& carried) {
    CopyFieldExtraProperties(newField, templateField);
    JournalFieldChange(workingTable.Name(), newField.Name(), oldType, templateField, carried);
}

// The table's generated columns whose expressions name the field, or name a
// column found so in turn, in the order they can be made again.
std::vector<std::string> GeneratedColumnsNaming(const db::TableDef& table,
                                                const std::string& fieldName) {
    std::vector<std::string> found;
    const db::Fields fields = table.Fields();
    for (bool more = true; more;) {
        more = false;
        for (int16_t i = 0; i < fields.Count(); ++i) {
            const db::Field field = fields[i];
            const std::string name = field.Name();
            const std::string generated = field.Generated();
            if (generated.empty() || EqualsNoCase(name, fieldName) ||
                std::find(found.begin(), found.end(), name) != found.end())
                continue;
            const bool names = db::sqltext::NamesName(generated, fieldName) ||
                               std::any_of(found.begin(), found.end(), [&](const std::string& f) {
                                   return db::sqltext::NamesName(generated, f);
                               });
            if (names) {
                found.push_back(name);
                more = true;
            }
        }
    }
    return found;
}

// The old field's deletion and the replacement's renaming where the table's
// own generated columns name the old field: they go first and are made
// again afterwards from their own definitions, with their CHECK clauses,
// all of it or nothing. The names of the columns made again; none, with
// nothing changed, where no such column names it, something else holds the
// field too, or a column made again is refused (its rules and the converted
// values: `refused` then holds its name and why).
std::vector<std::string> ReplaceUnderGeneratedColumns(
    db::TableDef& table, const std::string& oldName, const std::string& newName,
    std::pair<std::string, std::string>& refused) {
    std::vector<std::string> names = GeneratedColumnsNaming(table, oldName);
    if (names.empty()) return {};
    struct Kept {
        db::Field definition;
        std::vector<std::string> checks;
    };
    std::vector<Kept> kept;
    std::string making;  // the column being made again
    db::DBEngine::Transaction transaction;
    try {
        transaction.Begin();
        for (const std::string& name : names) {
            const db::Field field = table.Fields()[name];
            db::Field definition = table.CreateField(name, field.Type(), field.Size());
            CopyFieldDefinition(definition, field);
            db::SetColumnSql(definition, table);
            kept.push_back({definition, db::CheckClauses(table, name)});
        }
        for (auto name = names.rbegin(); name != names.rend(); ++name) table.Fields().Delete(*name);
        table.Fields().Delete(oldName);
        table.Fields()[newName].SetName(oldName);
        for (Kept& k : kept) {
            making = k.definition.Name();
            table.Fields().Append(k.definition);
            for (const std::string& clause : k.checks)
                db::AddCheckClause(table, k.definition.Name(), clause);
        }
        transaction.Commit();
    } catch (const EngineError& e) {
        if (transaction.Active()) transaction.Rollback();
        if (e.Number() == kAbort || e.Number() == kCannotReadStructure) throw;
        if (!making.empty()) refused = {making, e.Description()};
        return {};
    }
    return names;
}

// One CHECK clause on a column (fieldName given) or the table, made only
// where every stored record keeps it. Otherwise the records stay as they
// are, the user is told, and the run is incomplete; the rule waits until the
// records keep it. `restored`: the column's own clause after its type changed.
bool AddCheckTheRecordsKeep(const db::TableDef& workingTable, const std::string& fieldName,
                            const std::string& clause, bool restored) {
    try {
        db::AddCheckClause(workingTable, fieldName, clause);
        return true;
    } catch (const EngineError& e) {
        if (e.Number() != kFieldRule && e.Number() != kTableRule) throw;
    }
    const std::string where =
        workingTable.Name() + (fieldName.empty() ? std::string() : "." + fieldName);
    ui::ShowMessage(restored ? "Условие проверки " + clause + " не восстановлено в поле " + where +
                                   " после изменения его типа: его не выполняют преобразованные "
                                   "значения. Записи оставлены как есть."
                             : "Условие проверки " + clause + " не добавлено в " +
                                   (fieldName.empty() ? "таблицу " : "поле ") + where +
                                   ": его не выполняют имеющиеся записи. Записи оставлены как "
                                   "есть.",
                    ui::Buttons::OK, ui::Icon::Exclamation);
    journal::Line("Условие не добавлено: " + where + " " + clause);
    Settings().IsComplete = false;
    return false;
}

// Whether a repair of this table's work may delete records after its field
// changes: only for a key of the template's that the table does not have as
// it is (the repairs of the relations come after the file is reopened, when
// the carry-overs' notes are gone anyway).
bool KeyRepairMayFollow(const db::TableDef& workingTable, const db::TableDef& templateTable) {
    const db::Indexes indexes = templateTable.Indexes();
    const int16_t count = indexes.Count();
    for (int16_t i = 0; i < count; ++i) {
        const db::Index index = indexes[i];
        if (index.Foreign() || !(index.Unique() || index.Primary() || index.Required())) continue;
        if (!db::IndexExists(index.Name(), workingTable) ||
            !IndexesEqual(workingTable.Indexes()[index.Name()], index))
            return true;
        // A key the file has is made again over a field that changes type,
        // and the converted values may repeat ('К-1' and 'К-2' both 0).
        const db::Fields keyFields = index.Fields();
        for (int16_t k = 0; k < keyFields.Count(); ++k) {
            const std::string name = keyFields[k].Name();
            if (db::FieldExists(name, workingTable) && db::FieldExists(name, templateTable) &&
                NeedsReplacement(workingTable.Fields()[name], templateTable.Fields()[name]))
                return true;
        }
    }
    return false;
}

// Whether the relations stage may delete records of the table as having no
// related record: a template relation on it that the working file lacks as
// it is.
bool RelationRepairMayFollow(const db::TableDef& workingTable, const db::TableDef& templateTable) {
    const db::Relations relations = db::RelationsOf(templateTable);
    const db::Relations own = db::RelationsOf(workingTable);
    const int16_t count = relations.Count();
    for (int16_t i = 0; i < count; ++i) {
        const db::Relation relation = relations[i];
        if (!EqualsNoCase(relation.ForeignTable(), templateTable.Name())) continue;
        if (!db::ItemExists(relation.Name(), own) ||
            !RelationsEqual(own[relation.Name()], relation))
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> RelationFields(const db::Database& templateDb, const std::string& table) {
    std::vector<std::string> names;
    const db::Relations relations = templateDb.Relations();
    for (int16_t i = 0; i < relations.Count(); ++i) {
        const db::Relation relation = relations[i];
        const bool primary = EqualsNoCase(relation.Table(), table);
        const bool foreign = EqualsNoCase(relation.ForeignTable(), table);
        if (!primary && !foreign) continue;
        const db::Fields pairs = relation.Fields();
        for (int16_t k = 0; k < pairs.Count(); ++k) {
            if (primary) names.push_back(pairs[k].Name());
            if (foreign) names.push_back(pairs[k].ForeignName());
        }
    }
    return names;
}

namespace {

// Records refer to one another by the values of a relation's fields: a
// conversion that makes two distinct values one ('К-1' and 'К-2' both 0), or
// changes a value ('12abc' to 12), would silently give the related records
// another partner (after the key's repair took the "repeat" out), so such a
// field keeps its type. The first such value for the message, or nothing.
std::optional<std::string> ValuesRelationsWouldConfuse(db::TableDef& workingTable,
                                                       const std::string& name,
                                                       const db::Field& templateField) {
    const int16_t type = templateField.Type();
    const auto size = static_cast<int16_t>(templateField.Size());
    const bool required = templateField.Required();
    std::unordered_map<std::string, std::string> firstOf;  // converted -> original
    db::Recordset records = workingTable.OpenRecordset(db::dbOpenTable);
    const db::Field value = records.Fields()[name];
    std::optional<std::string> found;
    while (!found && !records.Eof()) {
        const Variant original = value.Value();
        if (!original.IsNull()) {
            Carried carried = Carried::Whole;
            const Variant converted = ConvertValue(original, type, size, required, carried);
            const std::string before = original.AsText();
            const std::string after = converted.IsNull() ? std::string() : converted.AsText();
            if (carried != Carried::Whole || converted.IsNull()) {
                found = "'" + before + "' стало бы " + (converted.IsNull() ? "пустым" : after);
            } else if (const auto [at, added] = firstOf.emplace(after, before);
                       !added && at->second != before) {
                found = "'" + at->second + "' и '" + before + "' стали бы " + after;
            }
        }
        records.MoveNext();
    }
    records.Close();
    return found;
}

}  // namespace

int16_t SyncFields(db::TableDef& workingTable, const db::TableDef& templateTable,
                   const std::vector<std::string>& relationFields) {
    const db::Fields templateFields = templateTable.Fields();
    const int16_t count = templateFields.Count();
    int16_t changed = 0;
    // Fields of relations whose conversion would confuse which record is
    // whose partner stay as they are: related records keep their partner.
    std::set<int16_t> keptAsTheyAre;
    {
        StepRunner run(IgnoreErrors);  // what cannot be read here, AlterField meets
        for (int16_t i = 0; i < count && !relationFields.empty(); ++i) {
            run.Step([&] {
                const db::Field templateField = templateFields[i];
                const std::string name = templateField.Name();
                if (std::none_of(relationFields.begin(), relationFields.end(),
                                 [&](const std::string& f) { return EqualsNoCase(f, name); }) ||
                    !db::FieldExists(name, workingTable))
                    return;
                const db::Field workingField = workingTable.Fields()[name];
                if (!NeedsReplacement(workingField, templateField)) return;
                const auto confused =
                    ValuesRelationsWouldConfuse(workingTable, name, templateField);
                if (!confused) return;
                keptAsTheyAre.insert(i);
                const std::string where = workingTable.Name() + "." + workingField.Name();
                ui::ShowMessage(
                    "Поле " + where +
                        " не изменено: по его значениям связаны записи таблиц, а "
                        "при изменении типа на " +
                        JournalDefinition(templateField) + " " + *confused +
                        ", и связанные записи могли бы оказаться при другой записи. "
                        "Значения оставлены как есть.\r\n\r\nПо окончании работы программы "
                        "попробуйте вручную устранить несоответствие и запустите обновление снова",
                    ui::Buttons::OK, ui::Icon::Exclamation);
                journal::Line("Поле не изменено: " + where + " (значения связывают записи)");
                Settings().IsComplete = false;
            });
        }
    }
    // The table's field work is one transaction: the carry-overs, drops and
    // renames of all its fields are journalled once, and an interruption
    // leaves the table as it was.
    db::FieldWork work(workingTable);
    // What a record held before the run matters only to a repair that may
    // delete it afterwards; noting it costs a write per changed value.
    if (KeyRepairMayFollow(workingTable, templateTable) ||
        RelationRepairMayFollow(workingTable, templateTable))
        work.NoteOriginals();
    // The replacements go first, together in one pass of the table where
    // they can: each touches only its own field, whatever comes before it.
    struct Replaced {
        std::string oldType;
        bool wasRequired = false;
        CarryCount carried;
    };
    std::map<int16_t, Replaced> replaced;
    {
        std::vector<db::Field> together, later;
        std::vector<int16_t> positions;
        StepRunner run(IgnoreErrors);  // what cannot be read here, AlterField meets
        for (int16_t i = 0; i < count; ++i) {
            run.Step([&] {
                const db::Field templateField = templateFields[i];
                if (!db::FieldExists(templateField.Name(), workingTable)) {
                    later.push_back(templateField);
                    return;
                }
                const db::Field workingField = workingTable.Fields()[templateField.Name()];
                if (keptAsTheyAre.count(i) > 0) return;
                if (!OnePassCandidate(workingField, templateField, workingTable)) return;
                replaced[i] = {JournalDefinition(workingField), workingField.Required(), {}};
                together.push_back(templateField);
                positions.push_back(i);
            });
        }
        std::optional<std::vector<CarryCount>> lost;
        if (!together.empty()) lost = ReplaceInOnePass(workingTable, together, later, work);
        if (lost) {
            for (size_t k = 0; k < positions.size(); ++k)
                replaced[positions[k]].carried = (*lost)[k];
        } else {
            replaced.clear();
        }
    }
    ui::BeginProgressRange(count);
    for (const int16_t i : FieldOrder(templateFields)) {
        const db::Field templateField = templateFields[i];
        const std::string name = templateField.Name();
        const int16_t type = templateField.Type();
        const auto size = static_cast<int16_t>(templateField.Size());
        bool wasRequired = false;
        db::Field workingField;
        if (const auto done = replaced.find(i); done != replaced.end()) {
            workingField = workingTable.Fields()[name];
            wasRequired = done->second.wasRequired;
            FinishReplacement(workingField, templateField, workingTable, done->second.oldType,
                              done->second.carried);
            ++changed;
        } else if (keptAsTheyAre.count(i) > 0) {
            ui::StepProgress();
            continue;
        } else if (db::FieldExists(name, workingTable)) {
            workingField = workingTable.Fields()[name];
            wasRequired = workingField.Required();
            if (AlterField(workingField, templateField, workingTable)) ++changed;
        } else {
            workingField = workingTable.CreateField(name, type, size);
            CopyFieldDefinition(workingField, templateField);
            workingTable.Fields().Append(workingField);
            workingField = FieldAdded(workingTable, templateField);
            ++changed;
        }
        if (AddMissingChecks(workingTable, templateTable, name) > 0) ++changed;
        if (!wasRequired && workingField.Required() && workingField.Generated().empty())
            FillRequiredField(workingField, workingTable, &templateTable);
        ui::StepProgress();
    }
    work.Commit();
    ui::EndProgressRange();
    return changed;
}

std::vector<int16_t> FieldOrder(const db::Fields& templateFields) {
    // Generated columns come after the others: their expressions may name
    // fields the table is still to get.
    std::vector<int16_t> order, generated;
    const int16_t count = templateFields.Count();
    for (int16_t i = 0; i < count; ++i)
        (templateFields[i].Generated().empty() ? order : generated).push_back(i);
    order.insert(order.end(), generated.begin(), generated.end());
    return order;
}

db::Field FieldAdded(const db::TableDef& workingTable, const db::Field& templateField) {
    const std::string name = templateField.Name();
    journal::Line(
        "Поле добавлено: " + workingTable.Name() + "." + name + " " +
        journal::FieldType(templateField.Type(), static_cast<int16_t>(templateField.Size())));
    db::Field workingField = workingTable.Fields()[name];
    CopyFieldExtraProperties(workingField, templateField);
    return workingField;
}

void FinishMadeFields(db::TableDef& workingTable, const db::TableDef& templateTable) {
    const db::Fields templateFields = templateTable.Fields();
    ui::BeginProgressRange(templateFields.Count());
    for (const int16_t i : FieldOrder(templateFields)) {
        const db::Field templateField = templateFields[i];
        db::Field workingField = FieldAdded(workingTable, templateField);
        (void)AddMissingChecks(workingTable, templateTable, templateField.Name());
        if (workingField.Required() && workingField.Generated().empty())
            FillRequiredField(workingField, workingTable, &templateTable);
        ui::StepProgress();
    }
    ui::EndProgressRange();
}

int16_t AddMissingChecks(const db::TableDef& workingTable, const db::TableDef& templateTable,
                         const std::string& fieldName) {
    const std::vector<std::string> wanted = db::CheckClauses(templateTable, fieldName);
    if (wanted.empty()) return 0;
    const std::string where =
        workingTable.Name() + (fieldName.empty() ? std::string() : "." + fieldName);
    int16_t added = 0;
    StepRunner run([&](const EngineError& e) {
        ui::ShowError(e, "");
        return Resume::Next;
    });
    for (const std::string& clause : wanted) {
        std::vector<std::string> present;
        if (!run.Step([&] { present = db::CheckClauses(workingTable, fieldName); })) continue;
        if (std::any_of(present.begin(), present.end(),
                        [&](const std::string& p) { return db::SameCheckCondition(p, clause); }))
            continue;
        run.Step([&] {
            if (!AddCheckTheRecordsKeep(workingTable, fieldName, clause, false)) return;
            journal::Line("Условие добавлено: " + where + " " + clause);
            ++added;
        });
    }
    return added;
}

void CopyFieldDefinition(db::Field& newField, const db::Field& templateField) {
    newField.SetGenerated(templateField.Generated());
    newField.SetAttributes(templateField.Attributes());
    newField.SetOrdinalPosition(templateField.OrdinalPosition());
    newField.SetDefaultValue(templateField.DefaultValue());
    newField.SetRequired(templateField.Required());
    if (IsTextType(newField.Type())) newField.SetAllowZeroLength(templateField.AllowZeroLength());
    newField.SetValidationRule(templateField.ValidationRule());
    newField.SetValidationText(templateField.ValidationText());
}

void CopyFieldExtraProperties(db::Field& field, const db::Field& templateField) {
    StepRunner run(IgnoreErrors);
    run.Step([&] { CopyFieldProperty(field, templateField, kDescription); });
    run.Step([&] { CopyFieldProperty(field, templateField, kUnicodeCompression); });
}

void CopyFieldProperty(db::Field& field, const db::Field& templateField, const std::string& name) {
    StepRunner run([](const EngineError& e) {
        ui::ShowError(e, "");
        return Resume::Next;
    });
    bool exists = false;
    run.Step([&] { exists = db::PropertyExists(name, templateField); });
    if (!exists) return;
    int16_t type = 0;
    Variant value;
    // A property whose type and value could not be read is not created with
    // made-up ones: the report of the failed read is all that happens.
    if (!run.Step([&] {
            const db::Property source = templateField.Properties()[name];
            type = source.Type();
            value = source.Value();
        }))
        return;
    run.Step([&] { field.Properties().Append(field.CreateProperty(name, type, value)); });
}

bool UpdateFieldProperties(db::Field& workingField, const db::Field& templateField) {
    bool changed = false;
    if (workingField.OrdinalPosition() != templateField.OrdinalPosition()) {
        workingField.SetOrdinalPosition(templateField.OrdinalPosition());
        changed = true;
    }
    if (workingField.DefaultValue() != templateField.DefaultValue()) {
        workingField.SetDefaultValue(templateField.DefaultValue());
        changed = true;
    }
    if (workingField.Required() != templateField.Required()) {
        workingField.SetRequired(templateField.Required());
        changed = true;
    }
    const bool textType = IsTextType(templateField.Type());
    if (textType && workingField.AllowZeroLength() != templateField.AllowZeroLength()) {
        workingField.SetAllowZeroLength(templateField.AllowZeroLength());
        changed = true;
    }
    if (workingField.ValidationRule() != templateField.ValidationRule()) {
        workingField.SetValidationRule(templateField.ValidationRule());
        changed = true;
    }
    if (workingField.ValidationText() != templateField.ValidationText()) {
        workingField.SetValidationText(templateField.ValidationText());
        changed = true;
    }
    if (SyncFieldProperty(workingField, templateField, kDescription)) changed = true;
    if (textType && SyncFieldProperty(workingField, templateField, kUnicodeCompression))
        changed = true;
    return changed;
}

bool SyncFieldProperty(db::Field& workingField, const db::Field& templateField,
                       const std::string& name) {
    bool result = false;
    StepRunner run([](const EngineError& e) {
        ui::ShowError(e, "");
        return Resume::Leave;
    });
    run.Step([&] {
        if (!db::PropertyExists(name, templateField)) return;
        const Variant templateValue = templateField.Properties()[name].Value();
        if (db::PropertyExists(name, workingField)) {
            db::Property property = workingField.Properties()[name];
            if (!PropertyValuesDiffer(property.Value(), templateValue)) return;
            property.SetValue(templateValue);
        } else {
            CopyFieldProperty(workingField, templateField, name);
        }
        result = true;
    });
    return result;
}

bool NeedsReplacement(const db::Field& workingField, const db::Field& templateField) {
    // A generated column is made with its expression: another expression (or
    // none) needs another column.
    return workingField.Type() != templateField.Type() ||
           workingField.Size() != static_cast<int16_t>(templateField.Size()) ||
           (workingField.Attributes() & db::dbAutoIncrField) !=
               (templateField.Attributes() & db::dbAutoIncrField) ||
           !db::SameClause(workingField.Generated(), templateField.Generated());
}

bool AlterField(db::Field& workingField, const db::Field& templateField,
                db::TableDef& workingTable) {
    // Where the procedure is, so that each error gets the reaction meant for
    // the step it came from.
    enum class Phase {
        InPlace,
        Create,
        Append,
        Prepare,
        Record,
        Update,
        Move,
        Finish,
        Close,
        DeleteOld,
        Rename
    };
    Phase phase = Phase::InPlace;
    bool retryMark = false;
    bool appendRetried = false;
    std::vector<std::string> remade;  // generated columns made again around the change
    std::string oldName;
    bool oldRequired = false;
    Variant oldValue;
    db::Recordset records;
    bool recordsOpen = false;
    db::Field oldValueField;
    db::Field newValueField;

    const std::string name = templateField.Name();
    const int16_t type = templateField.Type();
    const auto size = static_cast<int16_t>(templateField.Size());
    const bool required = templateField.Required();
    const std::string newName = kReplacementPrefix + name;

    // Until the carried-over values are committed, the old field is the only
    // copy of the data: a failure there that the handler below does not repair
    // gives the replacement up (the temporary field goes, the old one stays)
    // instead of going on to delete the old field.
    auto givesUp = [&] {
        return phase == Phase::Create || phase == Phase::Append || phase == Phase::Prepare ||
               phase == Phase::Move || phase == Phase::Finish || phase == Phase::DeleteOld;
    };
    StepRunner run([&](const EngineError& e) {
        switch (e.Number()) {
            case kFieldDefinedTwice:
                // A temporary field left by an interrupted run; once only, since a
                // second refusal has another cause.
                if (phase == Phase::Append && !appendRetried) {
                    appendRetried = true;
                    workingTable.Fields().Delete(newName);
                    return Resume::Retry;
                }
                break;
            case kRecordTooLarge:
                if (phase == Phase::Update) {
                    if (!retryMark && !oldRequired) {
                        oldValueField.SetValue(Variant());  // make room in the record
                        retryMark = true;
                        return Resume::Retry;
                    }
                    ui::ShowMessage(
                        std::string("Не удается корректно увеличить размер поля из-за ") +
                            "ограничения на длину содержащихся в записи данных." + "\n\nВ поле [" +
                            name + "] значение '" + oldValue.AsText() + "' не будет сохранено.",
                        ui::Buttons::OK, ui::Icon::Exclamation);
                    Settings().IsComplete = false;  // a value is lost
                    retryMark = false;
                    return Resume::Next;
                }
                break;
            case kFieldInIndex:
                // Retried only while DeleteFieldIndexes takes an index away: when no
                // index names the field (another letter case, or the engine needs the
                // field for something else) a retry would fail the same way for ever.
                if (phase == Phase::DeleteOld) {
                    const int16_t before = workingTable.Indexes().Count();
                    DeleteFieldIndexes(workingTable, oldName);
                    if (workingTable.Indexes().Count() < before) return Resume::Retry;
                    // The table's own SQL (a generated column, a CHECK) names
                    // the field. Generated columns are made again around the
                    // change; otherwise it keeps its type, and the run says why.
                    if (e.Description().find("after drop column") != std::string::npos) {
                        std::pair<std::string, std::string> refused;
                        if (remade.empty()) {
                            remade = ReplaceUnderGeneratedColumns(workingTable, oldName, newName,
                                                                  refused);
                            if (!remade.empty()) return Resume::Next;
                        }
                        const std::string field = workingTable.Name() + "." + oldName;
                        ui::ShowMessage(
                            refused.first.empty()
                                ? "Поле " + field +
                                      " не изменено: его использует вычисляемое поле или "
                                      "условие (CHECK) таблицы " +
                                      workingTable.Name() + "."
                                : "Поле " + field +
                                      " не изменено: использующее его вычисляемое поле " +
                                      workingTable.Name() + "." + refused.first +
                                      " нельзя сделать заново с преобразованными значениями (" +
                                      refused.second + ").",
                            ui::Buttons::OK, ui::Icon::Exclamation);
                        Settings().IsComplete = false;
                        return Resume::Leave;
                    }
                }
                break;
            default:
                break;
        }
        // The replacement's temporary name is the engine's business: the
        // report names the field the user knows.
        std::string text = e.Description();
        for (size_t at = text.find(newName); at != std::string::npos;
             at = text.find(newName, at + name.size()))
            text.replace(at, newName.size(), name);
        ui::ShowError(EngineError(e.Number(), text, e.SqliteCode()), "");
        return givesUp() ? Resume::Leave : Resume::Next;
    });

    bool sameDefinition = false;
    bool oldNotNull = false;  // the file's own NOT NULL on the old column
    std::string oldType;
    CarryCount carriedValues;
    run.Step([&] {
        oldType = JournalDefinition(workingField);
        oldName = workingField.Name();
        oldRequired = workingField.Required();
        sameDefinition = !NeedsReplacement(workingField, templateField);
        if (!sameDefinition) oldNotNull = db::DeclaredNotNull(workingTable, oldName);
    });
    if (sameDefinition) {
        bool changed = false;
        run.Step([&] { changed = UpdateFieldProperties(workingField, templateField); });
        return changed;
    }
    if (oldName.empty()) return false;  // the working field could not even be read
    // A key column of a table without rowids identifies the records and
    // cannot be dropped: a replacement would end with both fields in the
    // table. The field stays as it is, the report says why, and the run goes
    // on with the rest (an error question stopped every unattended run here).
    if (db::IdentifiesRecords(workingTable, oldName)) {
        ui::ShowMessage("Поле " + workingTable.Name() + "." + oldName +
                            " не изменено: оно входит в ключ записей таблицы " +
                            workingTable.Name() + " (WITHOUT ROWID).",
                        ui::Buttons::OK, ui::Icon::Exclamation);
        Settings().IsComplete = false;
        return false;
    }

    // The user's triggers fire on none of the moves below and do not hold the
    // old field; they are back when the work commits.
    db::FieldWork work(workingTable);
    run.Step([&] { work.SetTriggersAside(); });
    if (run.Leaving()) return false;

    // In place, in one pass of the table, where nothing can refuse a value.
    if (OnePassCandidate(workingField, templateField, workingTable)) {
        if (auto lost = ReplaceInOnePass(workingTable, {templateField}, {}, work)) {
            run.Step([&] {
                workingField = workingTable.Fields()[oldName];
                FinishReplacement(workingField, templateField, workingTable, oldType, (*lost)[0]);
            });
            run.Step([&] { work.Commit(); });
            return true;
        }
    }

    // The replacement field with the template's definition.
    db::Field newField;
    bool appended = false;
    phase = Phase::Create;
    run.Step([&] {
        newField = workingTable.CreateField(newName, type, size);
        CopyFieldDefinition(newField, templateField);
    });
    phase = Phase::Append;
    run.Step([&] {
        workingTable.Fields().Append(newField);
        appended = true;
        newField = workingTable.Fields()[newName];
    });
    if (!run.Leaving()) CopyFieldExtraProperties(newField, templateField);

    // Carry the values over in one transaction.
    db::DBEngine::Transaction transaction;
    phase = Phase::Prepare;
    bool copy = false;
    run.Step([&] {
        records = workingTable.OpenRecordset(db::dbOpenTable);
        recordsOpen = true;
        oldValueField = records.Fields()[oldName];
        newValueField = records.Fields()[newName];
        // Whether the table holds a record at all, without counting them. A
        // generated column computes its values: there are none to carry.
        copy = !records.Eof() && newField.Generated().empty();
        // A field that becomes auto-increment keeps the values that can serve
        // as its numbers; the others are numbered after the largest and
        // counted as not carried over.
        if (copy && (newValueField.Attributes() & db::dbAutoIncrField) != 0) {
            carriedValues.lost += records.CarryCounter(oldValueField, newValueField);
            copy = false;
        }
    });
    if (copy) {
        run.Step([&] {
            records.MoveFirst();
            transaction.Begin();
        });
        // The sets' conversions count once their statement's writes stay.
        CarryCount pending;
        const auto convertInto = [&](CarryCount& count) {
            return [&](const Variant& value) {
                Carried carried = Carried::Whole;
                Variant converted = ConvertValue(value, type, size, required, carried);
                count.Note(carried);  // for the journal
                return converted;
            };
        };
        const std::function<Variant(const Variant&)> convertInSets = convertInto(pending);
        const auto convert = convertInto(carriedValues);
        const std::function<void(bool)> settled = [&](bool kept) {
            if (kept) carriedValues.Add(pending);
            pending = {};
        };
        while (!run.Leaving() && !records.Eof()) {
            // The records the file accepts as converted go in sets; the first
            // one it refuses stops the set and goes through the steps below,
            // one record, where its error meets its handling.
            phase = Phase::Record;
            bool oneByOne = true;
            run.Step([&] {
                oneByOne =
                    records.CarryValues(oldValueField, newValueField, convertInSets, settled);
            });
            if (!oneByOne) break;
            // A record whose old value is empty has nothing to carry over: it is
            // left unedited, which saves its update.
            oldValue = Variant();
            const bool hasValue =
                run.Step([&] { oldValue = oldValueField.Value(); }) && !oldValue.IsNull();
            if (hasValue && run.Step([&] { records.Edit(); })) {
                const CarryCount before = carriedValues;
                bool carried = run.Step([&] { newValueField.SetValue(convert(oldValue)); });
                phase = Phase::Update;
                carried = run.Step([&] { records.Update(); }) && carried;
                if (!carried) {
                    carriedValues = before;
                    ++carriedValues.lost;
                }
                retryMark = false;
            }
            phase = Phase::Move;  // a record that cannot be left would be copied for ever
            run.Step([&] { records.MoveNext(); });
        }
        phase = Phase::Finish;
        run.Step([&] { transaction.Commit(); });
    }
    phase = Phase::Close;
    if (recordsOpen && run.Step([&] { records.Close(); })) recordsOpen = false;

    // The new field takes the old one's place, with the CHECK clauses SQLite
    // held on the old column.
    std::vector<std::string> checks;
    run.Step([&] { checks = db::CheckClauses(workingTable, oldName); });
    phase = Phase::DeleteOld;
    run.Step([&] { workingTable.Fields().Delete(oldName); });
    if (run.Leaving()) {
        // Given up: the old field keeps its data. Errors of this clean-up are
        // not handled here and reach the caller.
        if (transaction.Active()) transaction.Rollback();
        if (recordsOpen) records.Close();
        if (appended) workingTable.Fields().Delete(newName);
        // A change taken back (the generated columns' attempt) leaves the
        // handles of before it stale: the field is read again.
        workingField = workingTable.Fields()[oldName];
        work.Commit();
        return false;
    }
    // The field keeps the spelling of its old name: other programs and the
    // user's own SQL name it so.
    phase = Phase::Rename;
    const bool renamed = !remade.empty() || run.Step([&] { newField.SetName(oldName); });
    JournalFieldChange(workingTable.Name(), oldName, oldType, templateField, carriedValues);
    // It stays where the field stays required and no converted value is empty.
    if (renamed && oldNotNull && required)
        run.Step([&] { db::DeclareNotNull(workingTable, oldName); });
    for (const std::string& column : remade)
        journal::Line("Вычисляемое поле сделано заново: " + workingTable.Name() + "." + column +
                      " (его выражение использует поле " + oldName + ")");
    // Each goes back where the converted values keep it; one the template's
    // field has too is left to the template's clauses (AddMissingChecks),
    // which say so once.
    if (!renamed) checks.clear();
    std::vector<std::string> templateChecks;
    if (!checks.empty()) run.Step([&] { templateChecks = db::CheckClauses(templateField); });
    for (const std::string& clause : checks) {
        const bool templateHasIt =
            std::any_of(templateChecks.begin(), templateChecks.end(),
                        [&](const std::string& t) { return db::SameCheckCondition(t, clause); });
        run.Step([&] {
            if (templateHasIt) {
                try {
                    db::AddCheckClause(workingTable, oldName, clause);
                } catch (const EngineError& e) {
                    if (e.Number() != kFieldRule) throw;
                }
            } else {
                AddCheckTheRecordsKeep(workingTable, oldName, clause, true);
            }
        });
    }
    run.Step([&] { workingField = workingTable.Fields()[renamed ? oldName : newName]; });
    run.Step([&] { work.Commit(); });
    return true;
}

// "Recognised as a date": a date value, or a text that reads as an ISO-8601
// date or date-time ("2001-01-31", "2001-01-31 12:30:00", "2001-01-31T12:30",
// which is also the engine's stored form), or as dd.mm.yyyy or dd/mm/yyyy with
// an optional time. Numbers are not dates here.
Variant ConvertValue(const Variant& given, int16_t type, int16_t size, bool required) {
    Carried carried = Carried::Whole;
    return ConvertValue(given, type, size, required, carried);
}

namespace {

// The value as a 64-bit whole number when it is one exactly: an integer, or
// a text of an optional sign and digits (blanks around) within range.
std::optional<int64_t> ExactWholeNumber(const Variant& value) {
    if (value.GetKind() == Variant::Kind::Integer) return value.AsInteger();
    if (value.GetKind() != Variant::Kind::Text) return std::nullopt;
    const std::string text = value.AsText();
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos) return std::nullopt;
    const std::string digits = text.substr(begin, end - begin + 1);
    const size_t at = digits[0] == '-' || digits[0] == '+' ? 1 : 0;
    if (at == digits.size() || digits.find_first_not_of("0123456789", at) != std::string::npos)
        return std::nullopt;
    errno = 0;
    char* stop = nullptr;
    const long long parsed = std::strtoll(digits.c_str(), &stop, 10);
    if (errno == ERANGE || stop != digits.c_str() + digits.size()) return std::nullopt;
    return static_cast<int64_t>(parsed);
}

}  // namespace

Variant ConvertValue(const Variant& given, int16_t type, int16_t size, bool required,
                     Carried& carried) {
    carried = Carried::Whole;
    if (given.IsNull()) return Variant();
    // Bytes read from an untyped column of an ordinary SQLite file are most
    // often the text it was given: every target but a binary one takes them
    // as that text (the numbers did already), so no date or truth value is lost.
    const bool asText =
        given.GetKind() == Variant::Kind::Bytes && type != db::dbBinary && type != db::dbLongBinary;
    Variant value = asText ? Variant(given.AsText()) : given;
    // A date column of an ordinary file may hold a number past the years 100
    // to 9999 (a Unix time, say): no date text exists for it, so it converts
    // as the number it is.
    if (value.GetKind() == Variant::Kind::Date &&
        !(value.AsDate().Serial > -657435.0 && value.AsDate().Serial < 2958466.0))
        value = Variant(value.AsDate().Serial);
    Variant result;
    bool shortened = false;
    Carried read = Carried::Whole;  // how much of a text the numeric rule read
    switch (type) {
        case db::dbBoolean: {
            bool truth = false;  // failure gives false
            if (!ToTruthValue(value, truth)) carried = Carried::Lost;
            result = Variant(truth);
            break;
        }
        case db::dbBigInt:
            // A whole number, or a text of one, goes over exactly: through a
            // double a 64-bit id would lose its last digits. The rest
            // follows the numeric rule.
            if (const auto whole = ExactWholeNumber(value)) {
                // The engine keeps the two extremes out of the field: such a
                // value is not carried (counted), never an error per record.
                if (*whole > INT64_MIN && *whole < INT64_MAX) result = Variant(*whole);
                break;
            }
            result = ToNumericType(NumberOf(value, read), type);
            break;
        case db::dbByte:
        case db::dbInteger:
        case db::dbLong:
        case db::dbSingle:
        case db::dbDouble:
            result = ToNumericType(NumberOf(value, read), type);
            break;
        case db::dbCurrency:
            result = ToCurrency(value, read);
            break;
        case db::dbDate:
            if (value.GetKind() == Variant::Kind::Date) {
                result = value;
            } else if (value.GetKind() == Variant::Kind::Text) {
                if (auto d = ParseDate(value.AsText())) result = Variant(*d);
            }
            break;
        case db::dbText: {
            // A text field always has a size; without one nothing is cut away.
            std::string text = value.AsText();
            if (size > 0) {
                std::string cut = Utf8Left(text, static_cast<size_t>(size));
                shortened = cut.size() < text.size();
                text = std::move(cut);
            }
            result = Variant(std::move(text));
            shortened = shortened || HasFractionOfASecond(value);
            break;
        }
        case db::dbMemo:
            result = Variant(value.AsText());
            shortened = HasFractionOfASecond(value);
            break;
        case db::dbBinary:
        case db::dbLongBinary: {
            // Bytes stay bytes; anything else as the UTF-8 bytes of its text.
            Bytes bytes = value.AsBytes();
            if (type == db::dbBinary && size > 0 && bytes.size() > static_cast<size_t>(size)) {
                bytes.resize(static_cast<size_t>(size));
                shortened = true;
            }
            result = Variant(std::move(bytes));
            break;
        }
        case db::dbGUID:
            if (value.GetKind() == Variant::Kind::Text) {
                if (auto guid = GuidText(value.AsText())) result = Variant(*guid);
            }
            break;
        default:
            break;
    }
    if (result.IsNull())
        carried = Carried::Lost;
    else if (shortened)
        carried = Carried::Shortened;
    else if (read != Carried::Whole)
        carried = read;
    if (result.IsNull() && required) {
        switch (type) {
            case db::dbByte:
            case db::dbInteger:
            case db::dbLong:
            case db::dbBigInt:
                result = Variant(int64_t{0});
                break;
            case db::dbSingle:
            case db::dbDouble:
                result = Variant(0.0);
                break;
            case db::dbDate:
                result = Variant(DateTime{0});
                break;
            default:
                break;
        }
    }
    return result;
}

namespace {

// The filled value does not fit a rule the table keeps (its relation, a
// unique index, a validation rule, the field's size or type): no record can
// take it, so answering the error once per record would change nothing.
bool FillRefused(int32_t number) {
    switch (number) {
        case kNoRelatedRecord:
        case kDuplicateKey:
        case kFieldRule:
        case kTableRule:
        case kTextTooLong:
        case kZeroLength:
        case kRecordTooLarge:
        case kDataTypeConversion:
            return true;
        default:
            return false;
    }
}

// A fill the table's rules refuse is undone whole and the field stays as the
// file had it, not required, with its empty values; the run goes on and is
// not complete, so that every later run says it again.
void LeaveNotRequired(db::Field& field, const db::TableDef& workingTable, db::Recordset& records,
                      db::DBEngine::Transaction& transaction, const EngineError& refusal) {
    const std::string where = workingTable.Name() + "." + field.Name();
    StepRunner run([&](const EngineError& e) {
        ui::ShowError(e, "");
        return Resume::Next;
    });
    run.Step([&] { records.Close(); });
    if (transaction.Active()) run.Step([&] { transaction.Rollback(); });
    run.Step([&] { field.SetRequired(false); });
    ui::ShowMessage("Не удается установить условие 'Не пустое' у поля " + where +
                        ": значение по умолчанию " + field.DefaultValue() +
                        " не принимают записи таблицы (" + refusal.Description() +
                        ").\r\n\r\nПоле оставлено необязательным, пустые значения сохранены. По "
                        "окончании работы программы попробуйте вручную устранить несоответствие "
                        "и запустите обновление снова",
                    ui::Buttons::OK, ui::Icon::Exclamation);
    journal::Line("Условие 'Не пустое' не установлено: " + where);
    Settings().IsComplete = false;
}

// A unique key of the template over the field being filled, with the key
// values the records will have: where the fill writes one value into several
// records (a constant default), the key's repair would delete all of them but
// one, though none was the user's duplicate: empty values never repeat.
struct KeyAfterFill {
    std::string index;
    std::vector<std::string> fields;
    std::map<std::string, std::pair<int64_t, bool>> seen;  // records, one filled

    // False once a value the fill wrote repeats under the key.
    bool Note(const db::Fields& values, bool filled) {
        std::string key;
        for (const std::string& name : fields) {
            const Variant v = values[name].Value();
            if (v.IsNull()) return true;  // a key with an empty part repeats nothing
            key += std::to_string(static_cast<int>(v.GetKind())) + ":" + v.AsText() + '\0';
        }
        auto& [records, anyFilled] = seen[key];
        ++records;
        anyFilled = anyFilled || filled;
        return !(records > 1 && anyFilled);
    }
};

std::vector<KeyAfterFill> KeysOverField(const db::TableDef* templateTable,
                                        const db::TableDef& workingTable, const std::string& name) {
    std::vector<KeyAfterFill> keys;
    if (templateTable == nullptr) return keys;
    const db::Indexes indexes = templateTable->Indexes();
    for (int16_t i = 0; i < indexes.Count(); ++i) {
        const db::Index index = indexes[i];
        if (index.Foreign() || !(index.Unique() || index.Primary())) continue;
        KeyAfterFill key{index.Name(), {}, {}};
        bool covers = false, present = true;
        const db::Fields fields = index.Fields();
        for (int16_t k = 0; k < fields.Count(); ++k) {
            const std::string field = fields[k].Name();
            covers = covers || EqualsNoCase(field, name);
            present = present && db::FieldExists(field, workingTable);
            key.fields.push_back(field);
        }
        if (covers && present) keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace

// cppcheck-suppress constParameter ; the declared signature, shared with callers
void FillRequiredField(db::Field& field, db::TableDef& workingTable,
                       const db::TableDef* templateTable) {
    std::string name;
    std::optional<EngineError> refused;
    StepRunner run([&](const EngineError& e) {
        if (FillRefused(e.Number())) {
            refused = e;
            return Resume::Leave;
        }
        ui::ShowMessage("Не удается установить условие 'Не пустое' у поля " + name, ui::Buttons::OK,
                        ui::Icon::Exclamation);
        ui::ShowError(e, "");
        return Resume::Next;
    });
    bool required = false;
    run.Step([&] {
        name = field.Name();
        required = field.Required();
    });
    if (!required) return;
    std::string defaultText;
    run.Step([&] { defaultText = field.DefaultValue(); });
    if (defaultText.empty()) return;
    if (defaultText.size() >= 2 && defaultText.front() == '"' && defaultText.back() == '"')
        defaultText = defaultText.substr(1, defaultText.size() - 2);

    db::Recordset records;
    db::Field valueField;
    db::FieldWork work(workingTable);  // no user trigger fires on the filling
    if (!run.Step([&] { work.SetTriggersAside(); })) return;
    db::DBEngine::Transaction transaction;
    if (!run.Step([&] {
            records = workingTable.OpenRecordset(db::dbOpenTable);
            valueField = records.Fields()[name];
        }))
        return;  // no records to walk
    run.Step([&] { transaction.Begin(); });
    std::vector<KeyAfterFill> keys;
    run.Step([&] { keys = KeysOverField(templateTable, workingTable, name); });
    bool moved = true;
    run.Step([&] {
        if (!records.Eof()) records.MoveFirst();
    });
    while (moved && !records.Eof() && !refused) {
        bool empty = false;
        run.Step([&] { empty = valueField.Value().IsNull(); });
        // A record whose value could not be set is not saved: saving it would
        // only be refused again for the same empty value.
        // Each record gets what a new one would: an expression's text (Now(),
        // an ordinary file's datetime('now')) is no value, a literal's inner
        // quotes are doubled in its text, and randomblob(16) gives every
        // record its own value. The text stays where nothing comes of it.
        if (empty && run.Step([&] { records.Edit(); }) && run.Step([&] {
                const Variant evaluated = field.NewRecordDefault();
                valueField.SetValue(evaluated.IsNull() ? Variant(defaultText) : evaluated);
            }))
            run.Step([&] { records.Update(); });
        if (!keys.empty()) {
            run.Step([&] {
                const db::Fields values = records.Fields();
                for (KeyAfterFill& key : keys)
                    if (!key.Note(values, empty))
                        refused = EngineError(kDuplicateKey, "в индексе " + key.index +
                                                                 " шаблона оно повторилось бы");
            });
        }
        moved = run.Step([&] { records.MoveNext(); });
    }
    if (refused) {
        LeaveNotRequired(field, workingTable, records, transaction, *refused);
    } else {
        if (transaction.Active()) run.Step([&] { transaction.Commit(); });
        run.Step([&] { records.Close(); });
    }
    run.Step([&] { work.Commit(); });
}

namespace {

// The trigger SQLite names when a field it uses cannot be deleted
// ("error in trigger NAME after drop column: ..."); empty for other reasons.
std::string TriggerNamedIn(const std::string& description) {
    const std::string start = "error in trigger ";
    const std::string end = " after drop column";
    const size_t from = description.find(start);
    if (from == std::string::npos) return "";
    const size_t to = description.find(end, from + start.size());
    if (to == std::string::npos) return "";
    return description.substr(from + start.size(), to - from - start.size());
}

}  // namespace

int16_t DeleteOldFields(db::TableDef& workingTable, const db::TableDef& templateTable) {
    int16_t deleted = 0;
    std::string name;
    StepRunner run([&](const EngineError& e) {
        // Retried only while an index is taken away (see AlterField).
        if (e.Number() == kFieldInIndex) {
            const int16_t before = workingTable.Indexes().Count();
            DeleteFieldIndexes(workingTable, name);
            if (workingTable.Indexes().Count() < before) return Resume::Retry;
            // A trigger of the user's that names the field cannot stand
            // without it: the field stays, so that nothing of the user's goes.
            if (const std::string trigger = TriggerNamedIn(e.Description()); !trigger.empty()) {
                ui::ShowMessage("Поле " + workingTable.Name() + "." + name +
                                    " не удалено: его использует триггер " + trigger +
                                    ". Измените или удалите триггер, и поле будет удалено "
                                    "при следующем обновлении.",
                                ui::Buttons::OK, ui::Icon::Exclamation);
                Settings().IsComplete = false;
                return Resume::Next;
            }
        }
        ui::ShowError(e, "");
        return Resume::Next;
    });
    int16_t count = 0;
    run.Step([&] { count = workingTable.Fields().Count(); });
    int16_t left = count;  // the table's columns not yet deleted
    for (int16_t i = static_cast<int16_t>(count - 1); i >= 0; --i) {
        if (!run.Step([&] { name = workingTable.Fields()[i].Name(); })) continue;
        if (db::FieldExists(name, templateTable)) continue;
        // A table's last column cannot go (SQLite keeps one): the old field
        // that would be the last waits until the template's fields are in.
        if (left == 1) continue;
        // A replacement cut off between deleting the old field and taking its
        // name holds the only copy of the values: it takes the name instead.
        if (name.rfind(kReplacementPrefix, 0) == 0) {
            const std::string original = name.substr(std::string(kReplacementPrefix).size());
            if (!original.empty() && db::FieldExists(original, templateTable) &&
                !db::FieldExists(original, workingTable) &&
                run.Step([&] { workingTable.Fields()[name].SetName(original); }))
                continue;
        }
        if (run.Step([&] { workingTable.Fields().Delete(name); })) {
            journal::Line("Поле удалено: " + workingTable.Name() + "." + name);
            --left;
        }
        ++deleted;
    }
    return deleted;
}

// cppcheck-suppress constParameter ; the declared signature, shared with callers
void DeleteFieldIndexes(db::TableDef& table, const std::string& fieldName) {
    const db::Indexes indexes = table.Indexes();
    for (int i = indexes.Count() - 1; i >= 0; --i) {
        const db::Index index = indexes[i];
        // Such an index goes too: the index synchronisation makes the
        // template's again from its SQL once the field is in place.
        if (const std::string sql = index.NativeSql();
            !sql.empty() && db::sqltext::NamesName(sql, fieldName)) {
            indexes.Delete(index.Name());
            continue;
        }
        const db::Fields fields = index.Fields();
        for (int j = 0; j < fields.Count(); ++j) {
            if (fields[j].Name() == fieldName) {  // exact letter case, as the engine names it
                indexes.Delete(index.Name());
                break;
            }
        }
    }
}

}  // namespace su::sync
