/*
 * Builds the settings on first use; every caller shares one mutable object.
 */
#include "util/RunSettings.h"

namespace su {

RunSettings& Settings() {
    static RunSettings settings;
    return settings;
}

}  // namespace su
