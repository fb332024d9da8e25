// The MySQL data source: Open prepares the server (database, ping, table synchronisation)
// or, in a prefork worker, only connects; the five queries run on the primary pool, a
// query that failed only because its connection was dead is retried once.
#pragma once

#include <functional>
#include <memory>

#include "storage/database.h"
#include "storage/mysql/connection.h"
#include "storage/mysql/group.h"
#include "storage/mysql/settings.h"
#include "storage/observer.h"

namespace mysqlds {

class DataSource final : public database::DataBase {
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
  util::Error Open(database::OpenMode mode) override;
  util::Error RecordLocation(const model::LocationRecord& record) override;
  util::Error Ping() override;

  Group& group() { return *group_; }

 private:
  // Runs fn on a borrowed primary connection. When fn failed because the connection was
  // dead, sent nothing that writes and (with *delivered) handed out no row, it runs once
  // more on another connection.
  util::Error OnPrimary(const std::function<util::Error(Connection&)>& fn,
                        const bool* delivered = nullptr);
  // The same, timed and reported to the storage observer under the operation's name.
  util::Error OnPrimary(std::string_view operation,
                        const std::function<util::Error(Connection&)>& fn,
                        const bool* delivered = nullptr);

  std::shared_ptr<Group> group_;
  Config config_;
  const std::shared_ptr<storage::Observer> observer_ = storage::CurrentObserver();
};

// True when every byte of text is one of tab, line feed, vertical tab, form feed, carriage
// return and space (the empty text included).
bool IsBlank(std::string_view text);

}  // namespace mysqlds
