// Capturing standard output in a test: the logger's queued entries are written first, so
// that what was logged before the start is left out and what was logged before the end
// is in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "logging/logger.h"

namespace testsupport {

inline void CaptureOutput() {
  logger::Flush();
  ::testing::internal::CaptureStdout();
}

inline std::string CapturedOutput() {
  logger::Flush();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace testsupport
