// The settings declared once: every member of the configuration model with its key, its
// comment and its sample value. The decoder matches keys against this list and the sample
// file is written from it, so a new member is added here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "startup/conf.h"
#include "startup/toml_writer.h"

namespace config::settings {

// A member of record R that the decoder fills.
template <typename R>
using Member = std::variant<std::string R::*, bool R::*, int64_t R::*, std::optional<int64_t> R::*>;

template <typename R>
struct Field {
  std::string_view key;
  std::string_view comment;
  Member<R> member;
  std::optional<PlainValue> sample;  // absent: the member is left out of the sample
};

inline PlainValue Text(std::string_view s) { return PlainValue(std::string(s)); }
inline PlainValue Flag(bool b) { return PlainValue(b); }
inline PlainValue Int(int64_t i) { return PlainValue(i); }

// The members of Conf, in declaration order: key and comment.
struct Section {
  std::string_view key;
  std::string_view comment;
};
inline constexpr Section kServer{"Server", "服务器配置"};
inline constexpr Section kDataSources{"DataSources", "数据源配置"};
inline constexpr Section kNanoId{"NanoIdConfig", "nanoId 配置"};
inline constexpr Section kJwt{"JwtConfig", "jwt 配置"};
inline constexpr Section kSonyFlake{"SonyFlake", "sonyFlake 配置"};
inline constexpr Section kLocation{"Location", "定位记录配置"};
inline constexpr Section kMap{"Map", "地图页面配置"};

inline const Field<ServerConfig> kServerFields[] = {
    {"Addr", "监听 地址:端口", &ServerConfig::Addr, Text(":6573")},
    {"PreFork", "是否开启多进程", &ServerConfig::PreFork, Flag(true)},
    {"CaseSensitive", "路由 大小写严格", &ServerConfig::CaseSensitive, Flag(true)},
    {"StrictRouting", "严格路由模式", &ServerConfig::StrictRouting, Flag(false)},
    {"ServerHeader", "服务器名称", &ServerConfig::ServerHeader, Text("KelmServer")},
    {"EnableRoutesMsg", "启用路由信息 /routes", &ServerConfig::EnableRoutesMsg, Flag(false)},
    {"EnableSwag", "是否启用 swag 访问路径: /swagger", &ServerConfig::EnableSwag, Flag(false)},
    {"ReadTimeout", "读取请求的时限(秒), 0 为不限", &ServerConfig::ReadTimeout, std::nullopt},
};
inline constexpr int64_t kMaxReadTimeout = 2147483647;

inline const Field<NanoIdConfig> kNanoIdFields[] = {
    {"Sequence", "字符序列", &NanoIdConfig::Sequence, Text("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")},
    {"Length", "生成 id 长度", &NanoIdConfig::Length, Int(36)},
};

inline const Field<JwtConfig> kJwtFields[] = {
    {"Secret", "密钥", &JwtConfig::Secret, Text("7395028461")},
    {"Expire", "超时时间(秒)", &JwtConfig::Expire, Int(7200)},
};

inline const Field<SonyFlakeConfig> kSonyFlakeFields[] = {
    {"StartTime", "sonyFlake 起始生成时间 (格式: 2023-01-01)", &SonyFlakeConfig::StartTime,
     Text("2023-01-01")},
    {"MachineId", "机器 id (0-65535), 主机没有私有 IPv4 地址时使用", &SonyFlakeConfig::MachineId,
     std::nullopt},
};
inline constexpr int64_t kMaxMachineId = 65535;

// Optional sections: none of their members is written into the sample file.
inline const Field<LocationConfig> kLocationFields[] = {
    {"Coordinates", "定位记录的坐标系: wgs84 或 gcj02", &LocationConfig::Coordinates, std::nullopt},
    {"RetentionDays", "定位记录保留天数, 0 为永久保留", &LocationConfig::RetentionDays,
     std::nullopt},
};
inline constexpr int64_t kMaxRetentionDays = 36500;
inline const Field<MapConfig> kMapFields[] = {
    {"Enable", "是否启用地图页面 /map/", &MapConfig::Enable, std::nullopt},
    {"TileUrl", "地图瓦片地址模板", &MapConfig::TileUrl, std::nullopt},
    {"TileAttribution", "地图瓦片署名", &MapConfig::TileAttribution, std::nullopt},
};

// One data-source entry of the sample. Its members (DataSourcesType and the MySQL settings
// under Config) are decoded by the data-source registry and the MySQL kind, not here.
CommentedNode SampleDataSource();

}  // namespace config::settings
