// CHECK: what the next runs will find, told before they are run: the settings in force,
// whether ReportDir and the database will do, and what stopped runs left waiting. It
// changes nothing.
#pragma once

#include "settings.h"

namespace kestrix {

// The exit status: 0 when every run can go ahead, 1 when something must be put right.
int Check(const Settings& settings);

}  // namespace kestrix
