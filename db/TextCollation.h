#pragma once
// The collation of the engine's text columns and keys: letter case ignored for
// every cased letter (see util/CaseFold.h). Registered on every connection by
// jet::RegisterFunctions and by the loadable extension.

namespace su::db {

inline constexpr const char* kTextCollation = "UNOCASE";

}  // namespace su::db
