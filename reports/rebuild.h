// REBUILD: the database checked whole and, when sound, its index and monthly totals
// rebuilt from the counts.
#pragma once

#include "settings.h"

namespace kestrix {

// Returns the exit status; a damaged database is told as such.
int Rebuild(const Settings& settings);

}  // namespace kestrix
