// The platform layer on Windows.

#include <windows.h>
// windows.h first: the headers below rely on it.
#include <objbase.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "vestrel/command_line.h"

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

HANDLE as_handle(FileHandle value) {
  return reinterpret_cast<HANDLE>(value);
}

// Opens an existing |path| only to ask about it; INVALID_HANDLE_VALUE if it
// cannot be opened.
HANDLE open_for_attributes(const std::string& path) {
  return ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// Opens |path| itself, a link or junction there included, only to ask about
// it; INVALID_HANDLE_VALUE if it cannot be opened.
HANDLE open_unfollowed(const std::string& path) {
  return ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Which file on a disk |handle| is on: the volume's serial number and the
// file's index there. A device or a pipe has none and keeps zero, so the two
// looks at it agree. |attributes| are the file's (zero for a device). False
// if the system would not say.
bool identify(HANDLE handle, FileInfo& info, DWORD& attributes) {
  attributes = 0;
  if (::GetFileType(handle) != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(handle, &data)) return false;
  attributes = data.dwFileAttributes;
  info.device = data.dwVolumeSerialNumber;
  info.inode = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  return true;
}

// |path| in UTF-16 as the ANSI calls read it, made absolute; empty if it
// cannot be.
std::wstring full_wide_path(const std::string& path) {
  const UINT code_page = ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length =
      ::MultiByteToWideChar(code_page, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return {};
  full.resize(written);
  return full;
}

// Moves the file |handle| is open on (with DELETE access) over |target| in
// one step; the system's error code, ERROR_SUCCESS if it moved.
DWORD rename_by_handle(HANDLE handle, const std::string& target) {
  const std::wstring name = full_wide_path(target);
  if (name.empty()) return ERROR_INVALID_NAME;
  // FILE_RENAME_INFO ends in the name, which runs past the struct.
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name.data(), name_bytes);
  if (::SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
    return ERROR_SUCCESS;
  return ::GetLastError();
}

// Whether |code| says the rename by handle is not to be had here (a file
// system or a system without it), rather than that this rename failed.
bool refused_by_file_system(DWORD code) {
  switch (code) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_NAME:
      return true;
    default:
      return false;
  }
}

// While a temporary file exists, Ctrl+C, Ctrl+Break or closing the console
// removes it before the process ends.
const char* volatile g_temporary_path = nullptr;

BOOL WINAPI remove_temporary_on_interrupt(DWORD /*event*/) {
  if (const char* path = g_temporary_path) ::DeleteFileA(path);
  return FALSE;  // go on to the default handler, which ends the process
}

// The system's message for |code|, without its line end.
std::string system_message(DWORD code) {
  char text[512] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

// The length of the directory part of |path|, its last separator included
// (0 for a bare name in the current directory). "C:name" is in the current
// directory of drive C.
std::size_t directory_prefix_length(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) return separator + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// The name of the file |path| leads to, symbolic links and junctions
// resolved; |path| when it does not exist or cannot be told, and for a
// device or a pipe (NUL), which is opened by the name given.
std::string final_name(const std::string& path) {
  const HANDLE handle = open_for_attributes(path);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::string resolved = path;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return resolved;
  }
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
  return resolved;
}

// Windows has no sticky directories, so no link needs its owner checked and
// no directory is held open: a location is its path, split in two. What is
// opened by that path is compared with what was inspected by the file's
// identity, and a link or junction swapped in there is never followed.
class Win32FileSystem final : public FileSystem {
 public:
  FileError locate(const std::string& path, LinkJudge& /*judge*/, Location& where) override {
    where = Location();
    const std::string resolved = final_name(path);
    const std::size_t prefix = directory_prefix_length(resolved);
    where.directory_path = resolved.substr(0, prefix);
    where.name = resolved.substr(prefix);
    return FileError::kNone;
  }

  FileError inspect(const Location& where, FileInfo& info) override {
    info = FileInfo();
    const std::string path = where.path();
    const HANDLE handle = open_unfollowed(path);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND) return FileError::kNone;
      // Some devices (CON) take no open that only asks: told by the name, as
      // before, with no identity (a file on a disk then fails the check
      // when it is opened in place).
      return inspect_by_name(path, info);
    }
    DWORD attributes = 0;
    const bool told = identify(handle, info, attributes);
    const DWORD code = told ? ERROR_SUCCESS : ::GetLastError();
    const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
    ::CloseHandle(handle);
    if (!told) return failed(code);
    // A device (NUL, a serial port) or a pipe cannot be renamed over.
    if (!disk) {
      const FileError error = inspect_by_name(path, info);
      if (info.kind == FileKind::kRegular) info.kind = FileKind::kOther;
      return error;
    }
    info.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kRegular;
    return FileError::kNone;
  }

  std::int64_t user() override { return -1; }

  bool is_separator(char c) const override { return c == '\\' || c == '/'; }

  unsigned long process_id() override { return ::GetCurrentProcessId(); }

  FileError create_exclusive(const Location& where, const std::string& name, FileHandle& handle) override {
    const std::string path = where.path(name);
    // FILE_SHARE_DELETE lets the interrupt handler delete it while it is open.
    const FileError error = handed_back(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                                        handle);
    // Past MAX_PATH the ANSI calls report a path that is not found.
    if (error == FileError::kOther && saved_error_ == ERROR_PATH_NOT_FOUND && path.size() >= MAX_PATH)
      return FileError::kNameTooLong;
    return error;
  }

  FileError open_in_place(const Location& where, FileHandle& handle, FileInfo& opened) override {
    // Neither created nor emptied: the file changes only as it is written.
    opened = FileInfo();
    const FileError error =
        handed_back(::CreateFileA(where.path().c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                    handle);
    if (error != FileError::kNone) return error;
    return checked_open(handle, opened);
  }

  FileError read_start(const Location& where, std::size_t limit, std::string& contents,
                       FileInfo& opened) override {
    opened = FileInfo();
    const HANDLE file = ::CreateFileA(
        where.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(::GetLastError());
    DWORD attributes = 0;
    FileError error = ::GetFileType(file) == FILE_TYPE_DISK ? FileError::kNone : FileError::kOther;
    if (error == FileError::kNone && !identify(file, opened, attributes)) error = failed(::GetLastError());
    if (error == FileError::kNone && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      error = FileError::kOther;
    contents.assign(limit, '\0');
    std::size_t got = 0;
    while (error == FileError::kNone && got < limit) {
      const std::size_t want = limit - got;
      DWORD read = 0;
      if (!::ReadFile(file, contents.data() + got,
                      want < kMaxWriteChunk ? static_cast<DWORD>(want) : kMaxWriteChunk, &read, nullptr))
        error = failed(::GetLastError());
      if (read == 0) break;
      got += read;
    }
    contents.resize(got);
    ::CloseHandle(file);
    return error;
  }

  FileError write_all(FileHandle handle, std::string_view data) override {
    return outcome(write_handle(as_handle(handle), data));
  }

  FileError truncate(FileHandle handle, std::uint64_t length) override {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    return outcome(::SetFilePointerEx(as_handle(handle), end, nullptr, FILE_BEGIN) &&
                   ::SetEndOfFile(as_handle(handle)));
  }

  // The new file takes the attributes a new file gets; there is no mode.
  FileError keep_attributes(FileHandle /*handle*/, const FileInfo& /*old*/) override {
    return FileError::kNone;
  }

  FileError close(FileHandle handle) override { return outcome(::CloseHandle(as_handle(handle))); }

  // The temporary file is moved by a handle on it, not by its name; where
  // the system or the file system has no such move, by its name as before.
  FileError rename(const Location& where, const std::string& from) override {
    const std::string source = where.path(from);
    const std::string target = where.path();
    const HANDLE file = ::CreateFileA(source.c_str(), DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(::GetLastError());
    const DWORD code = rename_by_handle(file, target);
    ::CloseHandle(file);
    if (code == ERROR_SUCCESS) return FileError::kNone;
    if (!refused_by_file_system(code)) return failed(code);
    return outcome(::MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  }

  void remove(const Location& where, const std::string& name) override {
    ::DeleteFileA(where.path(name).c_str());
  }

  std::string error_text() override { return system_message(saved_error_); }

  void guard(const Location& where, const std::string& name) override {
    g_temporary_path = nullptr;
    guarded_path_ = where.path(name);
    g_temporary_path = guarded_path_.c_str();
    if (!handler_installed_)
      handler_installed_ = ::SetConsoleCtrlHandler(remove_temporary_on_interrupt, TRUE) != 0;
  }

  void unguard() override { g_temporary_path = nullptr; }

 private:
  // What inspect() can tell of |path| without opening it: whether it is
  // there, a directory, read-only. Its identity stays zero.
  FileError inspect_by_name(const std::string& path, FileInfo& info) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      return code == ERROR_FILE_NOT_FOUND ? FileError::kNone : failed(code);
    }
    info.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kRegular;
    return FileError::kNone;
  }

  // Tells which file |handle|, just opened to be written, is on; a link or a
  // junction opened itself is never written through, so it is closed.
  FileError checked_open(FileHandle& handle, FileInfo& opened) {
    DWORD attributes = 0;
    DWORD code = ERROR_SUCCESS;
    if (!identify(as_handle(handle), opened, attributes))
      code = ::GetLastError();
    else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      code = ERROR_CANT_ACCESS_FILE;
    if (code == ERROR_SUCCESS) return FileError::kNone;
    ::CloseHandle(as_handle(handle));
    handle = kNoFile;
    return failed(code);
  }

  // The kind of the failure |code| tells of; error_text() gives its words.
  FileError failed(DWORD code) {
    saved_error_ = code;
    return windows_error_kind(code);
  }

  FileError outcome(BOOL succeeded) { return succeeded ? FileError::kNone : failed(::GetLastError()); }

  FileError handed_back(HANDLE opened, FileHandle& handle) {
    handle = reinterpret_cast<FileHandle>(opened);
    return opened != INVALID_HANDLE_VALUE ? FileError::kNone : failed(::GetLastError());
  }

  bool handler_installed_ = false;
  std::string guarded_path_;  // the temporary file an interrupt removes
  DWORD saved_error_ = ERROR_SUCCESS;
};

}  // namespace

std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
  // The C runtime's own splitting differs (backslashes ahead of a quote, and
  // some runtimes expand wildcards), so the raw command line is split here.
  const char* line = ::GetCommandLineA();
  return split_command_line(line != nullptr ? line : "");
}

void write_error_console(std::string_view text) {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  write_handle(err, text);
}

void write_console(std::string_view text) {
  // WriteFile sends the bytes as they are: the CR LF line ends are already
  // in |text| and must not become CR CR LF.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  write_handle(out, text);
}

bool new_guid(GuidRecord& guid, std::string& failure) {
  GUID windows_guid;
  std::memset(&windows_guid, 0, sizeof windows_guid);
  guid = GuidRecord();
  if (const HRESULT result = ::CoCreateGuid(&windows_guid); FAILED(result)) {
    failure = "CoCreateGuid: " + system_message(static_cast<DWORD>(result));
    return false;
  }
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
