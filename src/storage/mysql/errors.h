// Error values of the MySQL client: a server error as "Error %d (%s): %s" (number, SQL state,
// message) or "Error %d: %s" without a state; a client error in the client's own words.
#pragma once

#include <mysql.h>

#include <string>

#include "util/error.h"

namespace mysqlds {

std::string ErrorText(unsigned code, const char* sqlstate, const char* message);
util::Error ConnectionError(MYSQL* mysql);
util::Error StatementError(MYSQL_STMT* stmt);

// True for the error numbers that mean the connection itself is gone (the server went
// away or closed it), so the connection must not be used again.
bool IsConnectionLost(unsigned code);

// True when err is a server's refusal of a statement on a live connection (its text is a
// server error whose number is not one of IsConnectionLost's, nor a node's "not ready"): the
// statement changed nothing. A client error may leave the outcome of a write unknown.
bool RefusedByServer(const util::Error& err);

}  // namespace mysqlds
