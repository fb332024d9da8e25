/*
 * Turns the client library's error state into error text and sorts error numbers by what they say
 * about the connection. RefusedByServer gets its number back by parsing the text that ErrorText
 * wrote, so the "Error N" prefix is a contract between the two.
 */
#include "storage/mysql/errors.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace mysqlds {
namespace {

bool IsClientError(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) ||
         (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR);
}

}  // namespace

std::string ErrorText(unsigned code, const char* sqlstate, const char* message) {
  if (IsClientError(code)) return message;
  // SQL state 00000 means success, so it is left out just like a missing one.
  if (sqlstate == nullptr || *sqlstate == '\0' || std::strcmp(sqlstate, "00000") == 0) {
    return fmt::format("Error {}: {}", code, message);
  }
  return fmt::format("Error {} ({}): {}", code, sqlstate, message);
}

util::Error ConnectionError(MYSQL* mysql) {
  return util::Error::Make(
      ErrorText(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql)));
}

util::Error StatementError(MYSQL_STMT* stmt) {
  return util::Error::Make(
      ErrorText(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)));
}

bool IsConnectionLost(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_COMMANDS_OUT_OF_SYNC:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case ER_NEW_ABORTING_CONNECTION:
    case ER_ABORTING_CONNECTION:
      return true;
    default:
      return false;
  }
}

bool RefusedByServer(const util::Error& err) {
  std::string_view text = err.Text();
  if (!text.starts_with("Error ")) return false;
  text.remove_prefix(6);
  unsigned code = 0;
  // Parsing stops at the first non-digit: "Error 1062 (23000): ..." gives 1062, which is neither a
  // client number nor a lost connection, so the result is true.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (ec != std::errc() || end == text.data() || IsClientError(code)) return false;
  return !IsConnectionLost(code) && code != ER_UNKNOWN_COM_ERROR;
}

}  // namespace mysqlds
