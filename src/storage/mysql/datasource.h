// The MySQL data source: Open prepares the server (database, ping, table synchronisation)
// or, in a prefork worker, only connects; the five queries run on the server in use (the
// first connection string whose server is ready, see failover.h). A query that failed
// only because its connection was dead, and wrote nothing, is retried once (on the next
// ready server when there are several).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "storage/database.h"
#include "storage/mysql/connection.h"
#include "storage/mysql/group.h"
#include "storage/mysql/settings.h"
#include "storage/observer.h"

namespace mysqlds {

class DataSource : public database::DataBase {
 public:
  DataSource(std::shared_ptr<Group> group, Config config)
      : group_(std::move(group)), config_(std::move(config)) {}

  util::Error AddBotType(const model::BotType& bot_type) override;
  util::Error Close() override;
  util::Error DeleteBotTypeById(std::string_view id) override;
  util::Error GetAllBotTypes(std::vector<model::BotType>* out) override;
  util::Error GetLocationRecord(const dto::GetDto& query,
                                std::vector<model::LocationRecord>* out) override;
  util::Error ForEachLocationRecord(
      const dto::GetDto& query,
      const std::function<util::Error(const model::LocationRecord&)>& visit) override;
  util::Error GetLatestLocations(std::string_view device,
                                 std::vector<model::LocationRecord>* out) override;
  util::Error Open(database::OpenMode mode) override;
  using database::DataBase::RecordLocation;
  using database::DataBase::RecordLocations;
  util::Error RecordLocation(const model::LocationRecord& record,
                             database::StoreOutcome* outcome) override;
  util::Error RecordLocations(std::span<const model::LocationRecord> records,
                              std::vector<database::StoreOutcome>* outcomes) override;
  util::Error Ping() override;
  util::Error OnCluster(bool* cluster) override;
  util::Error TakeRetentionLease(std::string_view holder, std::chrono::seconds ttl,
                                 bool* taken) override;
  util::Error DeleteLocationsBefore(std::string_view holder, std::string_view cutoff, size_t limit,
                                    std::chrono::seconds ttl, bool* held,
                                    uint64_t* deleted) override;
  util::Error ReleaseRetentionLease(std::string_view holder) override;

  Group& group() { return *group_; }

 private:
  // Runs fn on a borrowed connection to the server in use (the primary while it serves).
  // When fn failed because the connection was dead, sent nothing that writes and (with
  // *delivered) handed out no row, it runs once more on another connection; with several
  // servers, on the next ready one, which a statement refused as not ready moves to too.
  util::Error OnPrimary(const std::function<util::Error(Connection&)>& fn,
                        const bool* delivered = nullptr);
  // The same, timed and reported to the storage observer under the operation's name.
  util::Error OnPrimary(std::string_view operation,
                        const std::function<util::Error(Connection&)>& fn,
                        const bool* delivered = nullptr);

  // An insert met a record id that is stored already: logs the likely cause, once.
  void ReportDuplicateId(std::string_view id);
  // Synchronises the tables on the server in use; a run that lost a race with another
  // instance's synchronisation runs again.
  util::Error SynchroniseTables(const std::string& charset);

  std::shared_ptr<Group> group_;
  Config config_;
  std::atomic<bool> duplicate_id_reported_{false};
  const std::shared_ptr<storage::Observer> observer_ = storage::CurrentObserver();
};

// True when every byte of text is one of tab, line feed, vertical tab, form feed, carriage
// return and space (the empty text included).
bool IsBlank(std::string_view text);

}  // namespace mysqlds
