// TEMPORARY: stands in for the MySQL kind's registration until the storage module's
// src/storage/mysql register.cpp lands; delete this file then.
#include "storage/mysql/register.h"

namespace mysqlds {

void RegisterKind() {}

}  // namespace mysqlds
