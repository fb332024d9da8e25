/*
 * Runs SQL on one server connection through the client's start/cont calls, which Drive pairs with
 * waits on the socket. Execute and Query both go through RunPrepared, which takes a statement from
 * the connection's cache or prepares it, binds the parameters and executes it; ExecText bypasses
 * the cache and sends plain text. Fail records the error number of a failed client call and marks
 * the connection lost when the number says so. The client handles one statement at a time, so a
 * result must be consumed or freed before the next statement starts.
 */
#include "storage/mysql/connection.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include <mutex>
#include <vector>

#include "storage/mysql/errors.h"

namespace mysqlds {
namespace {

// The library's initialisation is not thread-safe, and connections may be opened from several
// threads at once, hence the once_flag.
void InitClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Character set and collation names are built into SET NAMES; only plain names pass.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Errs towards a write: SET, START TRANSACTION, COMMIT and even "Select" in mixed case or after a
// space count as one. A SELECT that calls a changing function does not.
bool IsWrite(std::string_view sql) {
  return !(sql.size() >= 6 && (sql.substr(0, 6) == "SELECT" || sql.substr(0, 6) == "select"));
}

}  // namespace

util::Error Connection::Open(const Dsn& dsn, std::unique_ptr<Connection>* out) {
  InitClientLibrary();
  std::string charset = dsn.ConnectionCharset();
  if (!IsPlainName(charset) || (!dsn.collation.empty() && !IsPlainName(dsn.collation))) {
    return util::Error::Make("invalid DSN: unsupported charset or collation name");
  }
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return util::Error::Make("MySQL client: out of memory");
  unsigned protocol = dsn.net == "unix" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  unsigned connect_timeout = dsn.connect_timeout;
  unsigned read_timeout = dsn.read_timeout;
  unsigned write_timeout = dsn.write_timeout;
  unsigned local_infile = 0;
  my_bool reconnect = 0;  // a silent reconnect would lose the prepared statements
  mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, charset.c_str());
  // The _start and _cont calls work only on a handle with this option set; null asks for the
  // default stack size.
  mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  // conn owns the handle from here, so each early return below closes it through the destructor.
  std::unique_ptr<Connection> conn(new Connection(mysql));
  bool unix_socket = dsn.net == "unix";
  MYSQL* ok = conn->Drive<MYSQL*>(
      [&](MYSQL** ret) {
        return mysql_real_connect_start(
            ret, mysql, unix_socket ? nullptr : dsn.host.c_str(), dsn.user.c_str(),
            dsn.password.c_str(), dsn.dbname.empty() ? nullptr : dsn.dbname.c_str(),
            unix_socket ? 0 : dsn.port, unix_socket ? dsn.addr.c_str() : nullptr, 0);
      },
      [mysql](MYSQL** ret, int events) { return mysql_real_connect_cont(ret, mysql, events); });
  if (ok == nullptr) return ConnectionError(mysql);  // conn closes the handle
  conn->socket_ = mysql_get_socket(mysql);
  if (!dsn.collation.empty()) {
    // ExecText counts SET NAMES as a write, so with a collation a new connection reports WriteSent
    // until ResetUse is called.
    if (util::Error err = conn->ExecText("SET NAMES " + charset + " COLLATE " + dsn.collation)) {
      return err;
    }
  }
  *out = std::move(conn);
  return {};
}

template <typename Ret, typename Start, typename Cont>
Ret Connection::Drive(Start start, Cont cont) {
  // A status of 0 means the call has finished and ret is filled in; otherwise its bits name the
  // socket events, or the timeout, that the client waits for. A call that can finish at once never
  // waits.
  Ret ret{};
  int status = start(&ret);
  while (status != 0) {
    unsigned timeout = (status & MYSQL_WAIT_TIMEOUT) ? mysql_get_timeout_value_ms(mysql_) : 0;
    int fd = static_cast<int>(mysql_get_socket(mysql_));
    status = cont(&ret, wait_.Wait(fd, status, timeout));
  }
  return ret;
}

// The statements go first, while the handle they belong to still exists. wait_ is detached last
// because the closing calls may still wait through it.
Connection::~Connection() {
  for (auto& [sql, stmt] : statements_) CloseStatement(stmt);
  // Closing sends the server a last packet (when the connection is still up).
  Drive<int>([this](int*) { return mysql_close_start(mysql_); },
             [this](int*, int events) { return mysql_close_cont(mysql_, events); });
  wait_.Detach();
}

void Connection::CloseStatement(MYSQL_STMT* stmt) {
  Drive<my_bool>(
      [stmt](my_bool* ret) { return mysql_stmt_close_start(ret, stmt); },
      [stmt](my_bool* ret, int events) { return mysql_stmt_close_cont(ret, stmt, events); });
}

// Turns the client's result round: the client returns 0 on success, this method true.
bool Connection::FreeResult(MYSQL_STMT* stmt) {
  return Drive<my_bool>([stmt](my_bool* ret) { return mysql_stmt_free_result_start(ret, stmt); },
                        [stmt](my_bool* ret, int events) {
                          return mysql_stmt_free_result_cont(ret, stmt, events);
                        }) == 0;
}

util::Error Connection::Fail(util::Error err, unsigned code) {
  last_error_ = code;
  if (IsConnectionLost(code)) lost_ = true;
  return err;
}

util::Error Connection::Ping() {
  last_error_ = 0;
  int rc =
      Drive<int>([this](int* ret) { return mysql_ping_start(ret, mysql_); },
                 [this](int* ret, int events) { return mysql_ping_cont(ret, mysql_, events); });
  if (rc != 0) return Fail(ConnectionError(mysql_), mysql_errno(mysql_));
  return {};
}

util::Error Connection::ExecText(std::string_view sql) {
  last_error_ = 0;
  // Set before the send, so that a failure halfway, when the server may already have run the
  // statement, still counts as a write sent.
  if (IsWrite(sql)) write_sent_ = true;
  int rc = Drive<int>(
      [&](int* ret) { return mysql_real_query_start(ret, mysql_, sql.data(), sql.size()); },
      [this](int* ret, int events) { return mysql_real_query_cont(ret, mysql_, events); });
  if (rc != 0) return Fail(ConnectionError(mysql_), mysql_errno(mysql_));
  // Drain every result so that the connection is ready for the next statement.
  do {
    MYSQL_RES* res =
        Drive<MYSQL_RES*>([this](MYSQL_RES** ret) { return mysql_store_result_start(ret, mysql_); },
                          [this](MYSQL_RES** ret, int events) {
                            return mysql_store_result_cont(ret, mysql_, events);
                          });
    if (res != nullptr) mysql_free_result(res);  // stored whole: freeing reads nothing
    // A null result is normal for a statement without rows; only the error number tells it from a
    // failed read.
    if (mysql_errno(mysql_) != 0) return Fail(ConnectionError(mysql_), mysql_errno(mysql_));
  } while (Drive<int>([this](int* ret) { return mysql_next_result_start(ret, mysql_); },
                      [this](int* ret, int events) {
                        return mysql_next_result_cont(ret, mysql_, events);
                      }) == 0);
  // The loop ends both when no result is left (-1) and when a later statement of the text failed
  // (above 0); the error number separates the two.
  if (mysql_errno(mysql_) != 0) return Fail(ConnectionError(mysql_), mysql_errno(mysql_));
  return {};
}

util::Error Connection::Prepare(const std::string& sql, MYSQL_STMT** out) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    *out = it->second;
    return {};
  }
  MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
  if (stmt == nullptr) return Fail(ConnectionError(mysql_), mysql_errno(mysql_));
  int rc = Drive<int>(
      [&](int* ret) { return mysql_stmt_prepare_start(ret, stmt, sql.data(), sql.size()); },
      [stmt](int* ret, int events) { return mysql_stmt_prepare_cont(ret, stmt, events); });
  if (rc != 0) {
    // The code and the message live in the statement, so both are taken before it is closed.
    unsigned code = mysql_stmt_errno(stmt);
    util::Error err = StatementError(stmt);
    CloseStatement(stmt);
    return Fail(std::move(err), code);
  }
  statements_.emplace(sql, stmt);
  *out = stmt;
  return {};
}

util::Error Connection::QueryPlannedAfresh(const std::string& sql, std::span<const Param> params,
                                           RowBuffer& row,
                                           const std::function<util::Error()>& on_row) {
  // Prepare would hand back a statement already cached under this text, so the fresh plan depends
  // on the same text not being run through Query or Execute as well. Forget runs after a failure
  // too and leaves LastErrorCode as it was.
  util::Error err = Query(sql, params, row, on_row);
  Forget(sql);
  return err;
}

void Connection::Forget(const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    MYSQL_STMT* stmt = it->second;
    // Erased before the close, so that the cache does not hold a closed statement while the close
    // waits for the server.
    statements_.erase(it);
    CloseStatement(stmt);
  }
}

// On success the statement may have a result pending, which the caller must free before the
// connection runs anything else.
util::Error Connection::RunPrepared(const std::string& sql, std::span<const Param> params,
                                    MYSQL_STMT** out) {
  last_error_ = 0;
  std::vector<MYSQL_BIND> binds;
  BindParams(params, &binds);
  // A statement whose tables changed underneath is prepared afresh once.
  for (int attempt = 0;; ++attempt) {
    MYSQL_STMT* stmt = nullptr;
    if (util::Error err = Prepare(sql, &stmt)) return err;
    // The client reads as many binds as the statement has placeholders, so a shorter array would
    // be read past its end. LastErrorCode stays 0 here, as no server error occurred.
    if (mysql_stmt_param_count(stmt) != params.size()) {
      return util::Error::Make("MySQL client: wrong number of statement parameters");
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) {
      return Fail(StatementError(stmt), mysql_stmt_errno(stmt));
    }
    if (IsWrite(sql)) write_sent_ = true;
    int rc = Drive<int>(
        [stmt](int* ret) { return mysql_stmt_execute_start(ret, stmt); },
        [stmt](int* ret, int events) { return mysql_stmt_execute_cont(ret, stmt, events); });
    if (rc == 0) {
      *out = stmt;
      return {};
    }
    unsigned code = mysql_stmt_errno(stmt);
    util::Error err = StatementError(stmt);
    // The server asks for a new prepare, or the result's columns changed (an ALTER).
    if ((code == ER_NEED_REPREPARE || code == CR_NEW_STMT_METADATA) && attempt == 0) {
      Forget(sql);
      continue;
    }
    // The failed statement stays cached, so its state is reset for the next use; on a lost
    // connection there is no server to ask.
    if (!IsConnectionLost(code)) {
      Drive<my_bool>(
          [stmt](my_bool* ret) { return mysql_stmt_reset_start(ret, stmt); },
          [stmt](my_bool* ret, int events) { return mysql_stmt_reset_cont(ret, stmt, events); });
    }
    return Fail(std::move(err), code);
  }
}

util::Error Connection::Execute(const std::string& sql, std::span<const Param> params) {
  MYSQL_STMT* stmt = nullptr;
  affected_rows_ = 0;
  if (util::Error err = RunPrepared(sql, params, &stmt)) return err;
  // Read before the result is freed. A failed run leaves the 0 set above, not the count of an
  // earlier statement.
  affected_rows_ = mysql_stmt_affected_rows(stmt);
  FreeResult(stmt);
  return {};
}

util::Error Connection::Query(const std::string& sql, std::span<const Param> params, RowBuffer& row,
                              const std::function<util::Error()>& on_row) {
  MYSQL_STMT* stmt = nullptr;
  if (util::Error err = RunPrepared(sql, params, &stmt)) return err;
  // The client writes one bind per result column, so a row buffer of another size must be refused
  // before binding.
  if (mysql_stmt_field_count(stmt) != row.Size()) {
    FreeResult(stmt);
    return util::Error::Make("MySQL client: unexpected number of result columns");
  }
  if (mysql_stmt_bind_result(stmt, row.Binds()) != 0) {
    util::Error err = Fail(StatementError(stmt), mysql_stmt_errno(stmt));
    FreeResult(stmt);
    return err;
  }
  util::Error result;
  for (;;) {
    int rc = Drive<int>(
        [stmt](int* ret) { return mysql_stmt_fetch_start(ret, stmt); },
        [stmt](int* ret, int events) { return mysql_stmt_fetch_cont(ret, stmt, events); });
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) {
      result = Fail(StatementError(stmt), mysql_stmt_errno(stmt));
      break;
    }
    if (rc == MYSQL_DATA_TRUNCATED) {
      // Has to come before the next fetch, because the client can reread columns of the current
      // row only.
      if ((result = row.CompleteTruncated(stmt))) break;
    }
    // Rows are still waiting on the connection here, so on_row must not run another statement on
    // it.
    if ((result = on_row())) break;
  }
  // Reads and drops the rows not fetched yet, so the connection can run the next statement.
  if (!lost_ && !FreeResult(stmt)) {
    // The first error wins: a failed cleanup is reported only when the query itself had succeeded.
    result = result ? result : Fail(StatementError(stmt), mysql_stmt_errno(stmt));
  }
  return result;
}

bool Connection::IdleAlive() const {
  if (lost_) return false;
  pollfd pfd{};
  pfd.fd = static_cast<int>(socket_);
  // poll ignores a negative descriptor and would return 0, which below means alive.
  if (pfd.fd < 0) return false;
  pfd.events = POLLIN;
  int n = ::poll(&pfd, 1, 0);
  // With a timeout of 0 poll returns at once: 0 means nothing to read, 1 means data or a hang-up,
  // and -1, a failed poll, also counts as not alive.
  return n == 0;
}

void Connection::Cut() const {
  // Shutting down wakes a waiting statement but keeps the descriptor open, so its number cannot
  // pass to another socket while that statement still uses it.
  if (static_cast<int>(socket_) >= 0) ::shutdown(static_cast<int>(socket_), SHUT_RDWR);
}

}  // namespace mysqlds
