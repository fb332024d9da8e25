// Graceful stop on SIGTERM and SIGINT: the signal handler only writes to a pipe; a thread
// reads it and calls the stop callback outside signal context.
#pragma once

#include <functional>

namespace app {

// Installs the handlers once per process (later calls only replace nothing); SIGPIPE is
// ignored so that a client gone mid-write cannot end the process.
void InstallStopSignals(std::function<void(int signo)> on_signal);

}  // namespace app
