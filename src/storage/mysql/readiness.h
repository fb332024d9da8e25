// Whether a server is ready for queries: a Galera node that is not synced with its cluster
// refuses statements with error 1047 and reports wsrep_ready OFF; a server without Galera
// is always ready.
#pragma once

#include "storage/mysql/connection.h"
#include "util/error.h"

namespace mysqlds {

// The error number of a statement refused because the node is not ready (it ran nothing).
inline constexpr unsigned kNodeNotReady = 1047;

// Asks the server over conn; an error when it does not answer or is not ready.
util::Error CheckReady(Connection& conn);

// Whether the server is a node of a Galera cluster (replication switched on).
util::Error IsClusterNode(Connection& conn, bool* node);

// True when the last failure of conn showed that its server cannot serve now: the
// connection is gone or the node refused the statement as not ready.
bool ServerFailed(const Connection& conn);

}  // namespace mysqlds
