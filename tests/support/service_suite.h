// A test suite that shares one running service on a database of its own: started once
// before the suite's tests, stopped and its database dropped after them; every test is
// skipped when no MariaDB is given. Suite is the fixture itself, so that each fixture has
// its own service.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/mysql_env.h"
#include "support/service_process.h"

namespace testsupport {

template <class Suite>
class ServiceSuite : public testing::Test {
 protected:
  // Starts the service on a new database named after prefix, with the configuration
  // config(port, database) gives; call from the fixture's SetUpTestSuite.
  template <class MakeConfig>
  static void StartService(const std::string& prefix, MakeConfig config) {
    env_ = GetMysqlEnv();
    if (!env_.Available()) return;
    db_ = UniqueDatabaseName(prefix);
    port_ = FreePort();
    svc_ = std::make_unique<ServiceProcess>(config(port_, db_));
    ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();
  }
  static void TearDownTestSuite() {
    svc_.reset();
    if (env_.Available()) DropDatabase(env_, db_);
  }
  void SetUp() override {
    if (!env_.Available()) GTEST_SKIP() << "no MariaDB given (run through scripts/test)";
  }

  static inline MysqlEnv env_;
  static inline std::string db_;
  static inline int port_ = 0;
  static inline std::unique_ptr<ServiceProcess> svc_;
};

}  // namespace testsupport
