// The configuration model: Conf and its records, decoded from the settings tree of the
// TOML file. Members that refer to a record stay absent until the file gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

namespace config {

struct ServerConfig {
  std::string Addr;
  bool PreFork = false;
  bool CaseSensitive = false;
  bool StrictRouting = false;
  std::string ServerHeader;
  bool EnableRoutesMsg = false;
  bool EnableSwag = false;
  // Optional read time limit in seconds (absent: 60, 0: none) for a request head from its
  // first byte and for each pause within a body; not written into the sample file.
  std::optional<int64_t> ReadTimeout;
};

struct NanoIdConfig {
  std::string Sequence;
  int64_t Length = 0;
};

struct JwtConfig {
  std::string Secret;
  int64_t Expire = 0;
};

struct SonyFlakeConfig {
  std::string StartTime;
  // Optional machine id (0-65535) for hosts without a private IPv4 address; not written
  // into the sample file.
  std::optional<int64_t> MachineId;
};

// Optional: what coordinates stored location reports hold, "wgs84" (empty: the same) or
// "gcj02"; exports and the map show WGS-84. RetentionDays: reports whose location time is
// more than that many days old are deleted in the background (absent or 0: all are kept).
// Not written into the sample file.
struct LocationConfig {
  std::string Coordinates;
  std::optional<int64_t> RetentionDays;
};

// Optional: the map page under /map/ and its background tiles (empty: OpenStreetMap's
// standard tiles and attribution). Not written into the sample file.
struct MapConfig {
  bool Enable = false;
  std::string TileUrl;
  std::string TileAttribution;
};

// Operations settings (optional; never written into the sample file).
// [Admin] Addr: the admin listener (health, readiness, metrics); absent: none.
struct AdminConfig {
  std::string Addr;
};
// [Auth] Devices: a device's own token, which may only post that device's reports.
struct DeviceCredential {
  std::string Id;
  std::string Token;
};
// [Auth] Tokens: the access tokens of the API; absent or empty (and no Devices): the API
// is open.
struct AuthConfig {
  std::vector<std::string> Tokens;
  std::vector<DeviceCredential> Devices;
};

struct Conf {
  std::optional<ServerConfig> Server;
  // The data-source entries, kept as generic tables (keys lower-cased).
  std::optional<toml::array> DataSources;
  std::optional<config::NanoIdConfig> NanoIdConfig;
  std::optional<config::JwtConfig> JwtConfig;
  std::optional<SonyFlakeConfig> SonyFlake;
  std::optional<LocationConfig> Location;
  std::optional<MapConfig> Map;
  std::optional<AdminConfig> Admin;
  std::optional<AuthConfig> Auth;
};

}  // namespace config
