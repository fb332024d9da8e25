// Main: the process's entry. Reads the configuration (or writes the sample and stops),
// starts watching it, runs the application and shuts it down when the server returns.
#pragma once

namespace startup {

void Main();

}  // namespace startup
