// The identifier state of a host in prefork: a prefork master creates one block of shared
// memory holding a sonyflake::State, once, and hands it to every worker of every set it
// starts (also the sets that replace others after a change), so that all its workers draw
// from one sequence and a new set never repeats what an old one still draining issues.
#pragma once

#include <memory>

#include "shm/shared_block.h"
#include "util/error.h"

namespace sonyflake {

struct State;

// The environment variable that holds a worker's descriptor of the master's block.
inline constexpr const char* kSharedStateEnv = "ORVANE_ID_STATE_FD";

// The master's side: a new block holding a state that has issued nothing.
util::Error CreateSharedState(std::unique_ptr<shm::SharedBlock>* out);
// The state inside a block made by CreateSharedState (or attached to one).
State* StateIn(const shm::SharedBlock& block);

// The worker's side: the state that this process's master handed over, attached on the
// first call and kept for the life of the process; null when none was handed over (the
// process is no prefork worker). Fails when the handed-over descriptor cannot be mapped.
util::Error InheritedState(State** out);

}  // namespace sonyflake
