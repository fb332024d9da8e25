#include <gtest/gtest.h>

#include <cstdlib>

// The harness hands every integration test the private MariaDB's address.
TEST(Harness, DatabaseAddressIsGiven) { EXPECT_NE(std::getenv("ORVANE_TEST_MYSQL_PORT"), nullptr); }
