#pragma once
// What a data-repair handler answers for the error being handled.

#include <cstdint>

namespace su::sync {

inline constexpr int16_t kNotMine = 0;   // not the error this handler treats; nothing done
inline constexpr int16_t kGiveUp = 3;    // not repaired; the user has been told
inline constexpr int16_t kRepaired = 4;  // data repaired: run the failed step again

}  // namespace su::sync
