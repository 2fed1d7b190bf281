// Errors as values: a lookup step either did its work or says why not, so
// that a ledger that could not be read is never taken for one that holds
// nothing.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vestrel::id {

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string why) {
    Status status;
    status.error_ = std::move(why);
    return status;
  }
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}         // NOLINT: a value is a success
  Result(Status failed) : error_(std::move(failed)) {}  // NOLINT: as is a failure
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }
  const std::string& error() const { return error_.error(); }

 private:
  std::optional<T> value_;
  Status error_;
};

}  // namespace vestrel::id
