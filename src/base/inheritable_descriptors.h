// For libraries that open descriptors of their own without close-on-exec, beyond our reach at the
// moment they do it (libcurl 7.88 gives each multi handle a socket pair without the flag). Take the
// list before the library call and mark what is new right after it:
//
//   const auto before = inheritable_descriptors();
//   CURLM* multi = curl_multi_init();
//   close_on_exec_since(before);
//
// A descriptor that another thread opens without the flag at the same moment is marked too; ours all
// have it from the start, so only a library's can be caught that way. Thread-safe.
#pragma once

#include <vector>

namespace tessarin {

// The descriptors above standard error that are open without close-on-exec, in ascending order.
[[nodiscard]] std::vector<int> inheritable_descriptors();

// Sets close-on-exec on each descriptor open without it now that is not in `before` (a result of
// inheritable_descriptors()).
void close_on_exec_since(const std::vector<int>& before);

}  // namespace tessarin
