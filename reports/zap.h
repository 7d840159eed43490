// ZAP: erases every call and batch record, after a copy of the database to KESTRIX.BAK.
#pragma once

#include "database.h"
#include "settings.h"

namespace kestrix {

void Zap(Database& db, const Settings& settings);

}  // namespace kestrix
