// The platform layer on Windows.

#include <windows.h>
// windows.h first: the headers below rely on it.
#include <objbase.h>
#include <time.h>

#include <cstring>

#include "command_line.h"
#include "platform.h"

namespace vestrel::platform {
namespace {

constexpr DWORD kUserNameBufferSize = 260;
constexpr int kMaxTemporaryAttempts = 100;
constexpr DWORD kMaxWriteChunk = 1u << 30;

bool write_all(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() < kMaxWriteChunk ? static_cast<DWORD>(data.size()) : kMaxWriteChunk;
    DWORD written = 0;
    if (!::WriteFile(handle, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The directory part of |path| with its trailing separator ("" for the
// current directory, "C:" for the current directory of drive C).
std::string directory_prefix(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos) return path.substr(0, separator + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "";
}

HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

std::intptr_t from_handle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

// While a temporary file exists, Ctrl+C, Ctrl+Break or closing the console
// removes it before the process ends.
const char* volatile g_temporary_path = nullptr;

BOOL WINAPI remove_temporary_on_interrupt(DWORD /*event*/) {
  if (const char* path = g_temporary_path) ::DeleteFileA(path);
  return FALSE;  // go on to the default handler, which ends the process
}

void guard_temporary(const char* path) {
  static bool installed = false;
  g_temporary_path = path;
  if (!installed) installed = ::SetConsoleCtrlHandler(remove_temporary_on_interrupt, TRUE) != 0;
}

void unguard_temporary() {
  g_temporary_path = nullptr;
}

// What an existing file is: a file on disk (false for a device such as NUL,
// CON or a serial port, or a pipe, which cannot be renamed over and is
// written in place), and the name of the file itself with symbolic links and
// junctions resolved (|path| when it cannot be told).
void inspect_existing(const std::string& path, bool& on_disk, std::string& final_path) {
  on_disk = true;
  final_path = path;
  const HANDLE handle = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  on_disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  // A buffer too small gets the size needed back (some versions of Windows
  // count the terminating NUL in it, others do not): one more try then.
  std::string name(on_disk ? MAX_PATH : 0, '\0');
  for (int attempt = 0; attempt < 2 && !name.empty(); ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleA(handle, name.data(), static_cast<DWORD>(name.size()),
                                                     FILE_NAME_NORMALIZED);
    if (length == 0) break;
    if (length < name.size()) {
      final_path = name.substr(0, length);
      break;
    }
    name.assign(static_cast<std::size_t>(length) + 1, '\0');
  }
  ::CloseHandle(handle);
}

HANDLE open_in_place(const std::string& path, DWORD disposition) {
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
  // The C runtime's own splitting differs (backslashes ahead of a quote, and
  // some runtimes expand wildcards), so the raw command line is split here.
  const char* line = ::GetCommandLineA();
  return split_command_line(line != nullptr ? line : "");
}

void write_console(std::string_view text) {
  // WriteFile sends the bytes as they are: the CR LF line ends are already
  // in |text| and must not become CR CR LF.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  write_all(out, text);
}

GUID new_guid() {
  ::GUID windows_guid;
  std::memset(&windows_guid, 0, sizeof windows_guid);
  (void)::CoCreateGuid(&windows_guid);
  GUID guid;
  guid.Data1 = windows_guid.Data1;
  guid.Data2 = windows_guid.Data2;
  guid.Data3 = windows_guid.Data3;
  std::memcpy(guid.Data4, windows_guid.Data4, sizeof guid.Data4);
  return guid;
}

std::int64_t clock_seconds() {
  return static_cast<std::int64_t>(::_time64(nullptr));
}

bool local_time(std::int64_t seconds, CalendarTime& out) {
  static const bool tz_read = (::_tzset(), true);
  (void)tz_read;
  const __time64_t t = static_cast<__time64_t>(seconds);
  struct tm tm;
  if (::_localtime64_s(&tm, &t) != 0) return false;
  out = calendar_time_from_tm(tm);
  return true;
}

std::string login_name() {
  char name[kUserNameBufferSize] = {};
  DWORD size = kUserNameBufferSize;
  if (!::GetUserNameA(name, &size) || name[0] == '\0') return "Unknown";
  return std::string(name, ::strnlen(name, sizeof name));
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::discard() {
  if (handle_ != kNoHandle) ::CloseHandle(as_handle(handle_));
  handle_ = kNoHandle;
  if (!temporary_.empty()) {
    ::DeleteFileA(temporary_.c_str());
    unguard_temporary();
    temporary_.clear();
  }
}

bool ReplacementFile::open(const std::string& path) {
  handle_ = kNoHandle;
  if (path.empty() || is_separator(path.back())) return false;
  target_ = path;

  const DWORD attributes = ::GetFileAttributesA(target_.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) return false;  // e.g. a missing directory
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  if (exists) {
    // A symbolic link stays: the file it leads to is the one replaced.
    bool on_disk = true;
    inspect_existing(path, on_disk, target_);
    if (!on_disk) {
      handle_ = from_handle(open_in_place(target_, OPEN_EXISTING));
      return handle_ != kNoHandle;
    }
  }

  const std::string stem =
      directory_prefix(target_) + ".vestrel-" + std::to_string(::GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
    temporary_ = stem + std::to_string(attempt) + ".tmp";
    guard_temporary(temporary_.c_str());
    // FILE_SHARE_DELETE lets the interrupt handler delete it while it is open.
    const HANDLE handle = ::CreateFileA(temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = from_handle(handle);
      return true;
    }
    const DWORD error = ::GetLastError();
    unguard_temporary();
    temporary_.clear();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    if (exists && error == ERROR_ACCESS_DENIED) {
      // The directory takes no new file, but the file itself may be written.
      handle_ = from_handle(open_in_place(target_, TRUNCATE_EXISTING));
      return handle_ != kNoHandle;
    }
    return false;
  }
  return false;
}

bool ReplacementFile::commit(std::string_view contents) {
  const HANDLE handle = as_handle(handle_);
  bool ok = write_all(handle, contents);
  handle_ = kNoHandle;
  ok = (::CloseHandle(handle) != 0) && ok;
  if (ok && !temporary_.empty()) {
    ok = ::MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
  if (!ok) {
    discard();
    return false;
  }
  unguard_temporary();
  temporary_.clear();
  return true;
}

}  // namespace vestrel::platform
