// The async runtime on which test Cores run their own task (the status forwarder). One per test binary,
// made on first use and ended at exit, after every Core of the tests is gone.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "base/async/runtime.h"

namespace tessarin::testing {

inline boost::asio::any_io_executor core_executor() {
  static Runtime runtime{2, 1};
  return runtime.executor();
}

}  // namespace tessarin::testing
