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
constexpr DWORD kMaxWriteChunk = 1u << 30;

bool write_handle(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() < kMaxWriteChunk ? static_cast<DWORD>(data.size()) : kMaxWriteChunk;
    DWORD written = 0;
    if (!::WriteFile(handle, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

FileError windows_error_kind(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return FileError::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FileError::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return FileError::kAccessDenied;
    case ERROR_FILENAME_EXCED_RANGE:
      return FileError::kNameTooLong;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FileError::kNoSpace;
    default:
      return FileError::kOther;
  }
}

FileError outcome(BOOL succeeded) {
  return succeeded ? FileError::kNone : windows_error_kind(::GetLastError());
}

HANDLE as_handle(FileHandle value) {
  return reinterpret_cast<HANDLE>(value);
}

FileError handed_back(HANDLE opened, FileHandle& handle) {
  handle = reinterpret_cast<FileHandle>(opened);
  return opened != INVALID_HANDLE_VALUE ? FileError::kNone : windows_error_kind(::GetLastError());
}

// Opens an existing |path| only to ask about it; INVALID_HANDLE_VALUE if it
// cannot be opened.
HANDLE open_for_attributes(const std::string& path) {
  return ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// While a temporary file exists, Ctrl+C, Ctrl+Break or closing the console
// removes it before the process ends.
const char* volatile g_temporary_path = nullptr;

BOOL WINAPI remove_temporary_on_interrupt(DWORD /*event*/) {
  if (const char* path = g_temporary_path) ::DeleteFileA(path);
  return FALSE;  // go on to the default handler, which ends the process
}

class Win32FileSystem final : public FileSystem {
 public:
  FileError inspect(const std::string& path, FileInfo& info) override {
    info = FileInfo();
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      return code == ERROR_FILE_NOT_FOUND ? FileError::kNone : windows_error_kind(code);
    }
    info.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      info.kind = FileKind::kDirectory;
      return FileError::kNone;
    }
    // A device (NUL, CON, a serial port) or a pipe cannot be renamed over.
    info.kind = FileKind::kRegular;
    const HANDLE handle = open_for_attributes(path);
    if (handle != INVALID_HANDLE_VALUE) {
      if (::GetFileType(handle) != FILE_TYPE_DISK) info.kind = FileKind::kOther;
      ::CloseHandle(handle);
    }
    return FileError::kNone;
  }

  FileError resolve_links(const std::string& path, std::string& resolved) override {
    // The name of the file itself, symbolic links and junctions resolved;
    // |path| when it does not exist or cannot be told.
    resolved = path;
    const HANDLE handle = open_for_attributes(path);
    if (handle == INVALID_HANDLE_VALUE) return FileError::kNone;
    // A buffer too small gets the size needed back (some versions of Windows
    // count the terminating NUL in it, others do not): one more try then.
    std::string name(MAX_PATH, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      const DWORD length = ::GetFinalPathNameByHandleA(handle, name.data(), static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED);
      if (length == 0) break;
      if (length < name.size()) {
        resolved = name.substr(0, length);
        break;
      }
      name.assign(static_cast<std::size_t>(length) + 1, '\0');
    }
    ::CloseHandle(handle);
    return FileError::kNone;
  }

  bool is_separator(char c) const override { return c == '\\' || c == '/'; }

  std::size_t directory_prefix_length(std::string_view path) const override {
    // "C:name" is in the current directory of drive C.
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string_view::npos) return separator + 1;
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
  }

  unsigned long process_id() override { return ::GetCurrentProcessId(); }

  FileError create_exclusive(const std::string& path, FileHandle& handle) override {
    // FILE_SHARE_DELETE lets the interrupt handler delete it while it is open.
    const FileError error = handed_back(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                                        handle);
    // Past MAX_PATH the ANSI calls report a path that is not found.
    if (error == FileError::kOther && ::GetLastError() == ERROR_PATH_NOT_FOUND && path.size() >= MAX_PATH)
      return FileError::kNameTooLong;
    return error;
  }

  FileError open_in_place(const std::string& path, FileKind kind, FileHandle& handle) override {
    const DWORD disposition = kind == FileKind::kOther ? OPEN_EXISTING : OPEN_ALWAYS;
    const FileError error =
        handed_back(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr),
                    handle);
    if (error != FileError::kNone || kind == FileKind::kOther) return error;
    if (::SetEndOfFile(as_handle(handle))) return FileError::kNone;  // emptied, as O_TRUNC does
    const FileError truncate_error = windows_error_kind(::GetLastError());
    ::CloseHandle(as_handle(handle));
    handle = kNoFile;
    return truncate_error;
  }

  FileError write_all(FileHandle handle, std::string_view data) override {
    return outcome(write_handle(as_handle(handle), data));
  }

  // The new file takes the attributes a new file gets; there is no mode.
  FileError keep_attributes(FileHandle /*handle*/, const FileInfo& /*old*/) override {
    return FileError::kNone;
  }

  FileError close(FileHandle handle) override { return outcome(::CloseHandle(as_handle(handle))); }

  FileError rename(const std::string& from, const std::string& to) override {
    return outcome(::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  }

  void remove(const std::string& path) override { ::DeleteFileA(path.c_str()); }

  void guard(const char* path) override {
    g_temporary_path = path;
    if (!handler_installed_)
      handler_installed_ = ::SetConsoleCtrlHandler(remove_temporary_on_interrupt, TRUE) != 0;
  }

  void unguard() override { g_temporary_path = nullptr; }

 private:
  bool handler_installed_ = false;
};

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
  write_handle(out, text);
}

bool new_guid(GuidRecord& guid) {
  GUID windows_guid;
  std::memset(&windows_guid, 0, sizeof windows_guid);
  guid = GuidRecord();
  if (FAILED(::CoCreateGuid(&windows_guid))) return false;
  guid.data1 = windows_guid.Data1;
  guid.data2 = windows_guid.Data2;
  guid.data3 = windows_guid.Data3;
  std::memcpy(guid.data4, windows_guid.Data4, sizeof guid.data4);
  return true;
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

FileSystem& file_system() {
  static Win32FileSystem files;
  return files;
}

}  // namespace vestrel::platform
