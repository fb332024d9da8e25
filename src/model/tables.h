// The records that exist only as tables: QQBot (qq_bot), WebHook (webhook) and BotAccess
// (bot_access). The MySQL data source creates and synchronises their tables; no operation
// reads or writes their rows.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "model/fields.h"

namespace model {

// A row of qq_bot, described by static members alone: the names, the null rule and the Fields
// table are readable without an instance.
struct QQBot {
  std::string Id;
  std::string QQ;
  std::string Addr;
  std::string Secret;
  bool Active = false;

  static constexpr std::string_view kRecordName = "QQBot";
  static constexpr std::string_view kTableName = "qq_bot";
  static constexpr bool kColumnsNotNull = true;
  // QQ keeps its name as one word instead of becoming q_q.
  static constexpr std::string_view ColumnName(std::string_view member) {
    // Only QQ has a column name of its own; the empty text for other members means no override.
    return member == "QQ" ? "qq" : "";
  }
  static std::span<const Field<QQBot>> Fields() {
    // The array size must match the rows: too many fail to compile, while a shortfall is filled
    // with blank entries whose null member pointer a walk would follow. The identifier flag stays
    // false in these rows; true would store empty text as NULL, which kColumnsNotNull excludes.
    static const std::array<Field<QQBot>, 5> kFields{{
        {"Id", "id", false, &QQBot::Id},
        {"QQ", "qq", false, &QQBot::QQ},
        {"Addr", "addr", false, &QQBot::Addr},
        {"Secret", "secret", false, &QQBot::Secret},
        {"Active", "active", false, &QQBot::Active},
    }};
    // The span points into the function's static array, so it stays valid after the return.
    return kFields;
  }
  static constexpr std::string_view TableName() { return kTableName; }
};

struct WebHook {
  std::string Id;
  std::string Addr;
  std::string Secret;
  bool Active = false;

  static constexpr std::string_view kRecordName = "WebHook";
  // One word, unlike the bot_access pattern, which would split WebHook at its capitals; hence the
  // explicit name.
  static constexpr std::string_view kTableName = "webhook";
  static constexpr bool kColumnsNotNull = true;
  static std::span<const Field<WebHook>> Fields() {
    static const std::array<Field<WebHook>, 4> kFields{{
        {"Id", "id", false, &WebHook::Id},
        {"Addr", "addr", false, &WebHook::Addr},
        {"Secret", "secret", false, &WebHook::Secret},
        {"Active", "active", false, &WebHook::Active},
    }};
    return kFields;
  }
  static constexpr std::string_view TableName() { return kTableName; }
};

// Declares no table name, unlike the two records above: bot_access already follows from the record
// name.
struct BotAccess {
  std::string Id;
  std::string Type;
  std::string Token;
  bool Active = false;

  static constexpr std::string_view kRecordName = "BotAccess";
  static constexpr bool kColumnsNotNull = true;
  static std::span<const Field<BotAccess>> Fields() {
    static const std::array<Field<BotAccess>, 4> kFields{{
        {"Id", "id", false, &BotAccess::Id},
        {"Type", "type", false, &BotAccess::Type},
        {"Token", "token", false, &BotAccess::Token},
        {"Active", "active", false, &BotAccess::Active},
    }};
    return kFields;
  }
};

}  // namespace model
