/*
 * Starts a program as a child with fork and execve, feeding its standard input from a pipe or
 * /dev/null and collecting its standard output and error through two more pipes. Everything the
 * child needs (argv, envp, the working directory string, the pipes and /dev/null) is prepared
 * before fork, so the child only calls dup2, close, chdir, signal and execve. The parent then runs
 * a single poll loop that writes pending input without blocking and drains both output pipes until
 * all three ends are closed or the deadline passes, when it kills the child. After waitpid it
 * decodes either the exit status or the terminating signal. clean_environment gives a starting map
 * for ProcessOptions::env.
 */
#include "support/run_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

// The process's own NAME=value array, read by clean_environment.
extern char** environ;

namespace kestrune::testing {

namespace {

// Reads errno at the moment of the call, so it must come before anything else that can change
// errno.
[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Both ends are O_CLOEXEC, so the originals vanish in the child at execve while the dup2 copies on
// 0-2 (which lose the flag) stay open. A closed end is set to -1, so the destructor never closes a
// descriptor twice.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

bool contains(const std::vector<int>& fds, int fd) {
  for (int f : fds)
    if (f == fd) return true;
  return false;
}

}  // namespace

// Keeps the text after the first '=' as the value, so "A=b=c" gives {"A", "b=c"}. Entries without
// '=' are skipped, as are names starting with SEO_ and the name NO_COLOR.
Environment clean_environment() {
  Environment env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    std::string name(*e, eq - *e);
    if (name.starts_with("SEO_") || name == "NO_COLOR") continue;
    env[name] = eq + 1;
  }
  return env;
}

// The static initializer runs the signal call once per process, on the first run.
ProcessResult run_process(const std::string& program, const ProcessOptions& options) {
  // A child that exits before reading its input must not kill the test process with SIGPIPE.
  static const bool k_sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)k_sigpipe_ignored;
  // Everything the child needs is built before fork: only async-signal-safe calls follow it.
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [name, value] : options.env) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Built before fork: allocating in the child after fork is not async-signal-safe.
  const std::string cwd = options.cwd.string();

  Pipe in, out, err;
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) throw_errno("open /dev/null");

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(null_fd);
    throw_errno("fork");
  }
  if (pid == 0) {
    // In the child, 0-2 become copies of the chosen sources; any failure here, in chdir or in
    // execve exits with 127, which the parent sees as status 127 rather than as a thrown error.
    const int sources[3] = {options.stdin_text ? in.read : null_fd, out.write, err.write};
    for (int fd = 0; fd < 3; ++fd) {
      if (::dup2(sources[fd], fd) < 0) ::_exit(127);
    }
    // Closed only after dup2, so a listed descriptor ends up closed rather than left as the
    // parent's.
    for (int fd = 0; fd < 3; ++fd) {
      if (contains(options.closed_fds, fd)) ::close(fd);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(null_fd);
  // Called while the parent still holds the child's pipe ends, before they are closed below.
  if (options.on_start) options.on_start(pid);
  // The parent drops the child's ends; otherwise the output pipes would never reach end of file
  // and the loop would run until the deadline.
  in.close_read();
  out.close_write();
  err.close_write();
  if (!options.stdin_text) in.close_write();

  ProcessResult result;
  std::string_view pending = options.stdin_text ? std::string_view(*options.stdin_text) : "";
  // Non-blocking, so a large input is written in pieces between reads instead of blocking while
  // the child waits for its full output pipes to be drained.
  if (in.write >= 0) ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  // Empty input text closes at once, so the child reads end of file straight away.
  if (in.write >= 0 && pending.empty()) in.close_write();
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buffer[65536];
  while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
    pollfd fds[3];
    int count = 0;
    if (out.read >= 0) fds[count++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[count++] = {err.read, POLLIN, 0};
    if (in.write >= 0) fds[count++] = {in.write, POLLOUT, 0};
    // Recomputed on every pass: with the default 120 s, the first poll waits at most 120000 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On timeout the child gets SIGKILL and the unread output is left; waitpid below reaps it, so
    // signal becomes 9.
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write) {
        // With SIGPIPE ignored, a child that closed its input yields an error here (such as EPIPE)
        // rather than a signal; any error other than EAGAIN or EINTR drops the rest of the input.
        const ssize_t n = ::write(in.write, pending.data(), pending.size());
        if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) pending = {};
        if (pending.empty()) in.close_write();
        continue;
      }
      // A hang-up can be reported without POLLIN; read then returns 0 and that end is closed.
      Pipe& source = fds[i].fd == out.read ? out : err;
      const ssize_t n = ::read(source.read, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == out.read ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        source.close_read();
      }
    }
  }
  int wstatus = 0;
  // Retried on EINTR; a child ended by a signal leaves status at -1.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

}  // namespace kestrune::testing
