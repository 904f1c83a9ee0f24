#pragma once
// Stored query definitions.

#include <cstdint>
#include <string>

#include "db/Engine.h"

namespace su::sync {

int16_t SyncQueryDefs(const db::Database& working, const db::Database& templateDb);
void DeleteQueryDefByName(const db::Database& working, const std::string& name);

}  // namespace su::sync
