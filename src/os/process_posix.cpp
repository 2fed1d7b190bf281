/*
 * Starts a program by fork and exec, feeds its input and collects its output through pipes, then
 * waits for it. A third pipe, the report, carries a StartFailure back when the child cannot enter
 * its directory or exec, which separates a failed start from a program that itself exits with 127.
 * The parent drains the data pipes first, then reads the report, then reaps the child.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/process.h"

namespace vestrel::os {

namespace {

// The pointers borrow the strings in argv, which must outlive the result and stay unchanged. The
// null at the end is what execvp stops at.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Resetting to -1 makes a second close harmless and marks that end as finished for the poll loop.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the child tells through the report pipe when it cannot become the
// program: which step failed, and errno.
struct StartFailure {
  int in_directory = 0;
  int error = 0;
};

}  // namespace

Result<int> run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return Error{ErrorKind::kStart, EINVAL, "", "no program to run"};
  int in[2] = {-1, -1}, out[2] = {-1, -1}, report[2] = {-1, -1};
  const auto fail_setup = [&](int error) {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &report[0], &report[1]}) close_fd(*fd);
    return Error{ErrorKind::kStart, error, argv[0], error_text(error)};
  };
  // Close-on-exec shuts the report pipe when exec succeeds, so the parent reads end of file.
  // Copies made by dup2 lack the flag and stay open in the program.
  if ((options.input && ::pipe2(in, O_CLOEXEC) != 0) || (options.output && ::pipe2(out, O_CLOEXEC) != 0) ||
      ::pipe2(report, O_CLOEXEC) != 0)
    return fail_setup(errno);
  // Writing into a pipe the child closed must fail, not end us.
  if (options.input) ::signal(SIGPIPE, SIG_IGN);
  // Built before the fork, as allocating memory in the child is not async-signal-safe.
  std::vector<char*> args = c_argv(argv);
  const char* directory = options.directory.empty() ? nullptr : options.directory.c_str();
  const pid_t pid = ::fork();
  if (pid < 0) return fail_setup(errno);
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (options.input) ::dup2(in[0], 0);
    if (options.output) {
      ::dup2(out[1], 1);
      if (options.capture_errors) ::dup2(out[1], 2);
    }
    StartFailure failure;
    if (directory != nullptr && ::chdir(directory) != 0) {
      failure = {1, errno};
    } else {
      ::execvp(args[0], args.data());
      failure = {0, errno};
    }
    (void)!::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  // While the parent held these write ends, its own reads would never reach end of file.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(report[1]);

  // Feeds the input and drains the output together, so that neither side
  // waits on a full pipe.
  std::string_view input = options.input.value_or(std::string_view());
  if (input.empty()) close_fd(in[1]);
  while (in[1] >= 0 || out[0] >= 0) {
    // poll ignores negative descriptors, so a finished side needs no special case.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (out[0] >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[1 << 16];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0)
        options.output->append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        close_fd(out[0]);
    }
    if (in[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in[1], input.data(), std::min<std::size_t>(input.size(), 1 << 16));
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || input.empty()) close_fd(in[1]);
    }
  }
  close_fd(in[1]);
  close_fd(out[0]);

  StartFailure failure;
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close_fd(report[0]);
  int status = 0;
  // Reaped even after a failed start, so no zombie is left.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{ErrorKind::kStart, errno, argv[0], error_text(errno)};
  }
  if (got == static_cast<ssize_t>(sizeof failure)) {
    return Error{
        ErrorKind::kStart, failure.error, argv[0],
        (failure.in_directory ? "cannot enter " + options.directory + ": " : "") + error_text(failure.error)};
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Ended by SIGKILL (9), the program gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

Error exec_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error{ErrorKind::kStart, EINVAL, "", "no program to run"};
  // No report pipe is needed here, since a failed execvp returns in the calling process.
  std::vector<char*> args = c_argv(argv);
  ::execvp(args[0], args.data());
  return Error{ErrorKind::kStart, errno, argv[0], error_text(errno)};
}

}  // namespace vestrel::os
