#pragma once
// A stable, diff-friendly text of a database's structure as the object model
// sees it (for people and for tests comparing two databases).

#include <string>

#include "db/Engine.h"

namespace su::db {

std::string DescribeDatabase(const Database& db);

}  // namespace su::db
