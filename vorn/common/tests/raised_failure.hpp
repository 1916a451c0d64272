// Catches the RunFailure a library call reports, for tests that check the
// message and stream a failure carries back to its caller.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "vorn/common/run_failure.hpp"

namespace vorn {

// Runs `action`, which must raise a RunFailure, and returns that failure
// (an empty log failure, after a test failure, when nothing was raised).
inline RunFailure raised_failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no RunFailure was raised";
  return RunFailure(FailureStream::log, "");
}

}  // namespace vorn
