#pragma once
// Stored query definitions.

#include <cstdint>
#include <string>
#include <vector>

#include "db/Engine.h"

namespace su::sync {

int16_t SyncQueryDefs(const db::Database& working, const db::Database& templateDb);
void DeleteQueryDefByName(const db::Database& working, const std::string& name);

// The views of `before` that SQLite no longer holds: a field or table they
// use went. Their text stays a query definition, as Jet keeps such a query.
// For a view another program made the user is told which and why, the
// journal says so, and the run is incomplete; for a query of the engine's
// the journal says it no longer runs.
void ReportLostViews(const db::Database& working, const std::vector<std::string>& before);

}  // namespace su::sync
