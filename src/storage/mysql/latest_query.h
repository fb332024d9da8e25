// The statements of the newest report of each device. The devices and their newest times
// come from a loose scan of the (device_id, location_time) index, one step per device; the
// reports at those points are then read by the same index.
#pragma once

#include <string>

#include "storage/mysql/schema.h"

namespace mysqlds {

// "SELECT `device_id`, MAX(`location_time`) ... GROUP BY `device_id`" over the device index.
std::string DeviceTimesSql(const TableDef& table);

// One device's newest report: its reports walked backwards in (location_time, id) order.
std::string NewestOfDeviceSql(const TableDef& table);

}  // namespace mysqlds
