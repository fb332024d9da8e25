// The bot type endpoints: GET /bot/type/list, POST /bot/type/add, DELETE /bot/type/del.
#pragma once

#include "http/app.h"

namespace bot {
// Creates the group /bot and mounts the bot type routes in it.
void SetupBotController(const http::Router& router);
}  // namespace bot

namespace bottype {
// Creates the group /type and registers the list, add and delete routes, in that order.
void SetupBotType(const http::Router& group);
void getBotTypeList(const http::Router& group);
void addBotType(const http::Router& group);
void DeleteBotTypeById(const http::Router& group);
}  // namespace bottype
