#include "api/validator.h"

#include <gtest/gtest.h>

namespace {

TEST(ValidatorTest, RequiredMembersOfAddBotTypeDto) {
  struct Case {
    std::string name;
    bool active;
    std::string message;  // empty: passes
  } cases[] = {
      {"x", true, ""},
      {"x", false, "active为必填字段"},
      {"", false, "name为必填字段"},  // both fail: only the first member is named
      {"", true, "name为必填字段"},
      {"   ", true, ""},  // white space is a value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name='" + c.name + "' active=" + (c.active ? "true" : "false"));
    util::Error err = validator::ValidateStruct(bottype::AddBotTypeDto{c.name, c.active});
    EXPECT_EQ(err.Ok(), c.message.empty());
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_FALSE(err.IsStatusError());
  }
}

}  // namespace
