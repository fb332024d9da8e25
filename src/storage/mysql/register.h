// Registers the MySQL data-source kind under "mysql" (with its debug line in the main
// process only). Called once at process start, before the configuration is read.
#pragma once

namespace mysqlds {

void RegisterKind();

}  // namespace mysqlds
