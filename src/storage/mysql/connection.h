// One client connection to a MySQL server (RAII over the client's handle), with its cache of
// server-side prepared statements: every value travels as a statement parameter. The client
// runs in its non-blocking mode: each call is started and continued around SocketWait, so
// that a coroutine waiting for the server leaves its io thread free.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "storage/mysql/bind.h"
#include "storage/mysql/dsn.h"
#include "storage/mysql/socket_wait.h"
#include "util/error.h"

namespace mysqlds {

class Connection {
 public:
  // Connects with the settings of dsn (its database selected when it names one).
  static util::Error Open(const Dsn& dsn, std::unique_ptr<Connection>* out);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  util::Error Ping();
  // Runs statements in the text protocol and discards any result (no values inside).
  util::Error ExecText(std::string_view sql);
  // Runs a prepared statement that returns no rows.
  util::Error Execute(const std::string& sql, std::span<const Param> params);
  // The rows that the last successful Execute changed, inserted or deleted.
  uint64_t AffectedRows() const { return affected_rows_; }
  // Runs a prepared query and fetches its rows one at a time into row (nothing is stored
  // beyond the current row), calling on_row after each; its failure stops the query.
  util::Error Query(const std::string& sql, std::span<const Param> params, RowBuffer& row,
                    const std::function<util::Error()>& on_row);
  // The same on a statement prepared for this run alone, so that the server plans it
  // afresh: MariaDB gives a loose index scan (GROUP BY with MIN/MAX) to the first execution
  // of a prepared statement only, and scans the whole index on the next ones.
  util::Error QueryPlannedAfresh(const std::string& sql, std::span<const Param> params,
                                 RowBuffer& row, const std::function<util::Error()>& on_row);

  // True once an error showed that the connection is gone.
  bool Lost() const { return lost_; }
  // Marks the connection as unusable, so that its pool closes it instead of keeping it.
  void Discard() { lost_ = true; }
  // True when a statement that may change data was sent since ResetUse.
  bool WriteSent() const { return write_sent_; }
  void ResetUse() {
    write_sent_ = false;
    last_error_ = 0;
  }
  // The error number of the last statement run (0 when it succeeded, or none ran).
  unsigned LastErrorCode() const { return last_error_; }
  // Whether an idle connection is still open: an idle connection has nothing to read, so
  // readable data or a hang-up means the server closed it.
  bool IdleAlive() const;
  // Shuts the connection's socket down in both directions; safe from another thread while
  // a statement runs on it, which then fails as a lost connection. For a server that stopped
  // answering: the client would otherwise wait for it until its read timeout.
  void Cut() const;
  // The io_context whose reactor watched the socket last (null when none).
  const boost::asio::io_context* RegisteredWith() const { return wait_.RegisteredWith(); }

 private:
  explicit Connection(MYSQL* mysql) : mysql_(mysql) {}
  // Runs one client call in the non-blocking API: start(&ret) begins it, cont(&ret, events)
  // continues it after each wait; returns its result.
  template <typename Ret, typename Start, typename Cont>
  Ret Drive(Start start, Cont cont);
  void CloseStatement(MYSQL_STMT* stmt);
  bool FreeResult(MYSQL_STMT* stmt);
  util::Error Prepare(const std::string& sql, MYSQL_STMT** out);
  util::Error RunPrepared(const std::string& sql, std::span<const Param> params, MYSQL_STMT** out);
  util::Error Fail(util::Error err, unsigned code);
  void Forget(const std::string& sql);

  MYSQL* mysql_;
  // Read once at the connect (there is no reconnect), so that Cut never touches mysql_.
  my_socket socket_ = -1;
  SocketWait wait_;
  std::unordered_map<std::string, MYSQL_STMT*> statements_;
  bool lost_ = false;
  bool write_sent_ = false;
  unsigned last_error_ = 0;
  uint64_t affected_rows_ = 0;
};

}  // namespace mysqlds
