// The MySQL data source whose location writes are committed in groups: posts and batches
// that arrive while a write is in flight go out together as one multi-row INSERT in one
// transaction (the resend rule applies across the group as within a batch). Each caller
// still gets its own row's outcome: a group that the server refuses (one row too long for
// its column, a duplicate key) is written again one write at a time, so that only the
// write of that row fails; a group whose connection died gives every write in it the
// client's error, and none is sent again.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "storage/group_commit/committer.h"
#include "storage/mysql/datasource.h"
#include "storage/observer.h"

namespace group_commit {

// The most rows one group holds (a larger batch goes alone).
inline constexpr size_t kMaxGroupRows = 64;
// The groups of one data source written at once.
inline constexpr size_t kMaxGroupsInFlight = 1;

class GroupedDataSource final : public mysqlds::DataSource {
 public:
  GroupedDataSource(std::shared_ptr<mysqlds::Group> group, mysqlds::Config config,
                    size_t groups_in_flight = kMaxGroupsInFlight);

  util::Error RecordLocation(const model::LocationRecord& record,
                             database::StoreOutcome* outcome) override;
  util::Error RecordLocations(std::span<const model::LocationRecord> records,
                              std::vector<database::StoreOutcome>* outcomes) override;

  void RelayLocationWrites(std::shared_ptr<database::LocationRelay> relay) override {
    relay_ = std::move(relay);
  }

  // Writes waiting for the group in flight (for tests).
  size_t Waiting() const { return committer_.Waiting(); }

 private:
  void WriteGroup(std::span<Write* const> group);
  void WriteAlone(Write& w);
  // Hands w to the relay when one takes it; false when this process must write it.
  bool Relayed(Write& w);

  Committer committer_;
  std::shared_ptr<database::LocationRelay> relay_;
  const std::shared_ptr<storage::Observer> observer_ = storage::CurrentObserver();
};

}  // namespace group_commit
