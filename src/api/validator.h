// Request validation: the required rule of the request records, reported in Chinese with
// the member's JSON key ("{0}为必填字段"); the first failure in declaration order.
#pragma once

#include "model/dto.h"
#include "util/error.h"

namespace validator {

util::Error ValidateStruct(const bottype::AddBotTypeDto& record);

}  // namespace validator
