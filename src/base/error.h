// The program's failure value. Operations return std::expected<T, Error>; a caller that adds context
// puts it in front of the cause with ": " ("saving settings: Is a directory (os error 21)").
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tessarin {

struct Error {
  std::string message;

  // The same failure with `context` in front: "<context>: <message>".
  [[nodiscard]] Error with_context(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += message;
    return Error{std::move(text)};
  }

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("...");` in a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// The OS text for an errno value: "<strerror> (os error N)".
[[nodiscard]] std::string os_error_text(int error_number);
inline std::unexpected<Error> fail_os(int error_number) { return fail(os_error_text(error_number)); }

}  // namespace tessarin
