// The data-source interface and the registry of data-source kinds: kinds register a
// factory under a type name at start; Init creates one data source per enabled entry,
// Open/Close run over them in order, and Exec hands the first one to a callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "model/bot_type.h"
#include "model/dto.h"
#include "model/location_record.h"
#include "shared_read/flights.h"
#include "storage/location_relay.h"
#include "util/error.h"

namespace database {

// What Open prepares. A single process and a prefork master prepare the server (create the
// database, synchronise the tables) and connect; a prefork worker only connects and pings.
enum class OpenMode { kPrepare, kConnectOnly };

// What storing one report came to. A report of a device at a time for which that device
// has a stored report is the same report sent again: it is not stored twice, and `repeat`
// is set with `stored` holding the report that was kept (the first one wins). In a batch,
// an element may also repeat an earlier element.
struct StoreOutcome {
  bool repeat = false;
  model::LocationRecord stored;  // set only for a repeat
};

// Whether a report takes part in the resend rule: it names a device and a time.
inline bool HasResendKey(const model::LocationRecord& record) {
  return !record.DeviceId.empty() && !record.LocationTime.IsZero();
}

class DataBase {
 public:
  virtual ~DataBase() = default;
  virtual util::Error AddBotType(const model::BotType& bot_type) = 0;
  virtual util::Error Close() = 0;
  virtual util::Error DeleteBotTypeById(std::string_view id) = 0;
  virtual util::Error GetAllBotTypes(std::vector<model::BotType>* out) = 0;
  virtual util::Error GetLocationRecord(const dto::GetDto& query,
                                        std::vector<model::LocationRecord>* out) = 0;
  // Streams the rows of the same query to visit as they arrive; visit's failure stops it.
  virtual util::Error ForEachLocationRecord(
      const dto::GetDto& query,
      const std::function<util::Error(const model::LocationRecord&)>& visit) = 0;
  // The newest report (the greatest (locationTime, id)) of every device that has one, in
  // device order; with device not empty, that device's alone, or none. Its cost follows
  // the number of devices, not of reports. A kind without it refuses it.
  virtual util::Error GetLatestLocations(std::string_view device,
                                         std::vector<model::LocationRecord>* out);
  virtual util::Error Open(OpenMode mode) = 0;
  // Stores a report (its id set by the caller), unless it repeats a stored one (*outcome).
  virtual util::Error RecordLocation(const model::LocationRecord& record,
                                     StoreOutcome* outcome) = 0;
  util::Error RecordLocation(const model::LocationRecord& record) {
    StoreOutcome outcome;
    return RecordLocation(record, &outcome);
  }
  // Stores every record (ids set by the caller) in one transaction, or none of them; an
  // element that repeats a stored report or an earlier element is not stored, and its
  // outcome (one per record, in order) says which record answers for it. A kind without
  // transactions refuses it.
  virtual util::Error RecordLocations(std::span<const model::LocationRecord> records,
                                      std::vector<StoreOutcome>* outcomes);
  util::Error RecordLocations(std::span<const model::LocationRecord> records) {
    std::vector<StoreOutcome> outcomes;
    return RecordLocations(records, &outcomes);
  }
  // Retention of the location log. One holder at a time, among every process that shares
  // the database, may delete: it takes the lease, which lapses after ttl unless renewed.
  // A kind without it refuses.
  virtual util::Error TakeRetentionLease(std::string_view holder, std::chrono::seconds ttl,
                                         bool* taken);
  // While holder holds the lease (renewed for ttl with the deletion), deletes at most limit
  // reports whose location time lies before cutoff ("YYYY-MM-DD HH:MM:SS"), oldest first;
  // reports without a location time stay. *held false: the lease was lost, nothing deleted.
  virtual util::Error DeleteLocationsBefore(std::string_view holder, std::string_view cutoff,
                                            size_t limit, std::chrono::seconds ttl, bool* held,
                                            uint64_t* deleted);
  // Gives the lease up (when holder holds it), so that another may take it at once.
  virtual util::Error ReleaseRetentionLease(std::string_view holder);
  // Whether the data source writes to a replicated cluster, where every transaction in
  // flight slows the certification and commit of the others. No for a kind without one.
  virtual util::Error OnCluster(bool* cluster) {
    *cluster = false;
    return {};
  }
  // From now on the location writes go through relay whenever it takes them (none: this
  // process writes them all itself). Set before requests are served, and cleared after.
  // A kind that writes no groups ignores it.
  virtual void RelayLocationWrites(std::shared_ptr<LocationRelay> relay) { (void)relay; }
  // Whether every server behind the data source answers now, on a connection of its own
  // that gives up after about a second (readiness); a kind without a server answers yes.
  virtual util::Error Ping() { return {}; }

  // The reads of this data source in flight, which identical reads share.
  shared_read::Flights& Flights() { return flights_; }

 private:
  shared_read::Flights flights_;
};

// Builds a data source from one configured entry (a generic table). A kind that cannot
// build its data source ends the process itself.
using Factory = std::function<std::unique_ptr<DataBase>(const toml::node& entry)>;

// config_keys: the keys the kind reads from an entry's Config table (for the warning about
// unknown keys).
void Register(std::string name, Factory factory, std::vector<std::string> config_keys = {});
// The Config keys of the kind registered under type; none when no kind is.
std::optional<std::vector<std::string>> ConfigKeys(std::string_view type);
// How many of the entries Init would create a data source for (the enabled ones).
size_t EnabledEntries(const toml::array& entries);
// Creates the data sources of the enabled entries, in order (drops the previous list).
void Init(const toml::array& entries);
util::Error Open(OpenMode mode = OpenMode::kPrepare);
void Close();
// Pings every created data source in order; the first failure.
util::Error Ping();
// Whether the first data source writes to a cluster (see DataBase); false without one.
util::Error OnCluster(bool* cluster);
// Hands the location writes of the first data source to relay (see DataBase).
void RelayLocationWrites(std::shared_ptr<LocationRelay> relay);
// Runs fn on the first data source. With none, logs "[database] 没有可用的数据源" and returns
// that error (the caller answers it as an envelope).
util::Error Exec(const std::function<util::Error(DataBase&)>& fn);

}  // namespace database
