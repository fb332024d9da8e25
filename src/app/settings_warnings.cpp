/*
 * Checks a configuration in two forms and logs what it finds, returning nothing and stopping
 * nothing. Unknown keys are looked for in the raw text, parsed a second time here, while the data
 * source count and the start time come from the decoded settings.
 */
#include "app/settings_warnings.h"

#include <absl/time/clock.h>
#include <absl/time/time.h>

#include "logging/logger.h"
#include "startup/reader.h"
#include "startup/unknown_keys.h"
#include "storage/database.h"
#include "util/sonyflake.h"

namespace app {
namespace {

void WarnUnknownKeys(std::string_view text) {
  toml::table tree;
  if (!config::ParseTextAsWritten(text, &tree)) return;  // the read reported it already
  for (const config::UnknownKey& key : config::FindUnknownKeys(tree, database::ConfigKeys)) {
    if (key.suggestion.empty()) {
      LOG_WARNF("[配置] 未知的配置项 {}, 已忽略", key.path);
    } else {
      LOG_WARNF("[配置] 未知的配置项 {}, 已忽略; 是否应为 {}?", key.path, key.suggestion);
    }
  }
}

void WarnStartTime(const config::Conf& conf, absl::Time now) {
  if (!conf.SonyFlake) return;
  const std::string& text = conf.SonyFlake->StartTime;
  const absl::Time start = sonyflake::StartInstant(text);
  const std::string applied = absl::FormatTime("%Y-%m-%d", start, absl::UTCTimeZone());
  // An empty text is not reported as unreadable; a non-empty one is, together with the date used
  // in its place.
  if (!text.empty() && !sonyflake::StartTimeReadable(text)) {
    LOG_WARNF("[sonyFlake] 无法读取 SonyFlake.StartTime '{}' (格式: 2023-01-01), 改用 {}", text,
              applied);
  }
  // Compares the instant in use, so a date that replaced an unreadable text is checked too.
  if (start > now) {
    LOG_WARNF("[sonyFlake] SonyFlake.StartTime {} 晚于当前时间, 无法生成记录 id, 每次写入都将失败",
              applied);
  }
}

}  // namespace

void WarnAboutSettings(const config::Conf& conf, std::string_view text) {
  WarnUnknownKeys(text);
  // Absent DataSources count as an empty array.
  if (database::EnabledEntries(conf.DataSources ? *conf.DataSources : toml::array()) == 0) {
    LOG_WARN(
        "[数据源] 没有启用的数据源, 每个数据请求都将失败 (在 [[DataSources]] 中设置 Enable = "
        "true)");
  }
  WarnStartTime(conf, absl::Now());
}

}  // namespace app
