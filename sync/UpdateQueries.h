/*
 * Runs the numbered ALARM and UPDATE entries from 00 upwards, stopping at the first empty one. An
 * UPDATE entry may first copy a template table into the working database, which is deleted after
 * its statement has run.
 */
#pragma once
// The SQL statements that TARVIS.INI lists for a working database.

#include <cstdint>
#include <string>

#include "db/Engine.h"

namespace su::sync {

struct UpdateQueryEntry {
    std::string SourceTable;
    std::string CopyTable;
    std::string TemplateFile;
    std::string Statement;
};

void RunAlarmQueries(const db::Database& working);
void RunUpdateQueries(const db::Database& working, const db::Database& templateDb);
bool CopyTemplateTable(const db::Database& working, const db::Database& templateDb,
                       const UpdateQueryEntry& entry);
bool DeleteCopiedTable(const db::Database& working, const UpdateQueryEntry& entry);
std::string GetDelimitedItem(const std::string& text, int16_t item, const std::string& separator);
// Returns a 1-based position: -1 for an item below 1, text length + 1 for a missing one. Repeated
// separators count as one.
int32_t FindDelimitedItem(const std::string& text, int16_t item, const std::string& separator);

}  // namespace su::sync
