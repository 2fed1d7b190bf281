// A value or the reason there is none. A failure is never mistaken for an
// empty answer: the caller must look at ok() before the value.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vestrel::os {

enum class ErrorKind {
  kSystem,      // a system call failed: see |code|
  kNotRegular,  // a FIFO, a device, a directory where a file was wanted
  kTooLarge,    // more bytes than the caller allows
  kShortWrite,  // the system took part of a write
  kExists,      // an exclusive create found the name taken
  kStart,       // a process could not be started
};

struct Error {
  ErrorKind kind = ErrorKind::kSystem;
  int code = 0;         // errno, where there is one
  std::string subject;  // the file or program
  std::string reason;   // what went wrong with it

  // "<subject>: <reason>", for the user.
  std::string message() const { return subject.empty() ? reason : subject + ": " + reason; }
};

// The system's words for errno-style |code|.
std::string error_text(int code);
// An error about |subject| from |code|.
Error system_error(const std::string& subject, int code);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : value_(std::move(error)) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(value_); }
  const T& value() const { return std::get<0>(value_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, Error> value_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace vestrel::os
