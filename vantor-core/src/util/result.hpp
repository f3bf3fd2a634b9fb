#pragma once
// The outcome of an operation that can fail for a reason the user should see:
// a value, or an error carrying the message to show and the kind of failure
// for the few callers that act differently on it. Used across the program in
// place of exceptions, sentinel strings and optional-as-error.

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantor {

enum class ErrorKind {
  Failed,     // anything not listed below
  Invalid,    // the request itself is unusable (empty selector, bad value)
  NotFound,   // nothing matches
  Ambiguous,  // several things match; the message names them
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;
};

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::Failed) {
  return Error{kind, std::move(message)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; asking for it on an error throws std::bad_variant_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // By value, so `for (auto& x : f().value())` does not outlive the temporary.
  T value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }
  const std::string& message() const { return error().message; }
  ErrorKind kind() const { return error().kind; }

 private:
  std::variant<T, Error> v_;
};

// Success without a value, or an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  const std::string& message() const { return error_.message; }
  ErrorKind kind() const { return error_.kind; }

 private:
  Error error_;
  bool failed_ = false;
};

// A value together with the warnings met while producing it: lines for the
// user (without a line end) that the front end prints where it sees fit.
template <typename T>
struct Warned {
  T value;
  std::vector<std::string> warnings;
};

}  // namespace vantor
