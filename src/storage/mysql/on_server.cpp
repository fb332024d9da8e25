// The one place where the statements of the data source meet the connection group: on the
// server in use, moving on to the next ready one when that server failed.
#include <string>

#include "storage/mysql/datasource.h"
#include "storage/mysql/readiness.h"

namespace mysqlds {

util::Error DataSource::OnPrimary(const std::function<util::Error(Connection&)>& fn,
                                  const bool* delivered) {
  Group& group = *group_;
  const size_t servers = group.Size();
  // One server: one more try on a new connection. Several: each server once at most.
  const size_t attempts = servers == 1 ? 2 : servers;
  size_t index = group.InUse();
  for (size_t attempt = 1;; ++attempt) {
    Lease lease;
    util::Error err = group.At(index).Acquire(&lease);
    bool may_retry = false;
    if (err) {
      // No connection, so nothing was sent; with one server the failure is the answer.
      if (servers == 1 || err.Text() == kPoolClosed) return err;
      may_retry = true;
    } else {
      err = fn(*lease);
      if (!err || !ServerFailed(*lease)) return err;
      // A statement refused as not ready ran nothing. Any other statement that may have
      // written is not sent again: its outcome is unknown, and a second run could store it
      // twice. Rows already handed out would be handed out again.
      bool refused = servers > 1 && lease->LastErrorCode() == kNodeNotReady;
      may_retry = (refused || !lease->WriteSent()) && (delivered == nullptr || !*delivered);
    }
    if (servers > 1) {
      group.failover().ReportDown(index, err);
      index = group.failover().Next(index);
    }
    if (!may_retry || attempt >= attempts) return err;
  }
}

}  // namespace mysqlds
