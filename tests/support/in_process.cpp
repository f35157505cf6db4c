/*
 * Runs the program's main entry inside the test process as if it were a child. Scoped objects swap
 * the environment, the working directory and the standard descriptors; stdin comes from a memory
 * file or /dev/null, and stdout and stderr go to memory files. The swaps are undone in reverse
 * order when their block ends. After that the log settings are reinstalled and the captured output
 * is read back. run_with_deadline guards the call with a watchdog thread that ends the whole
 * process if the call runs too long.
 */
#include "support/in_process.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/main.hpp"
#include "core/log.hpp"

extern char** environ;

namespace kestrune::testing {

namespace {

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int memory_file(const std::string& text) {
  // memfd_create gives an anonymous in-memory file, and MFD_CLOEXEC keeps it out of any process
  // the program starts.
  const int fd = ::memfd_create("kestrune-test", MFD_CLOEXEC);
  if (fd < 0) throw_errno("memfd_create");
  std::string_view rest = text;
  // write may accept only part of the text, so this loops; afterwards the offset is rewound so
  // reading starts at the beginning.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      ::close(fd);
      throw_errno("write");
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string read_whole(int fd) {
  // Rewinding first is needed because the program's writes left the offset at the end.
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Both C++ streams and C stdio buffers are flushed, so no buffered text lands in the wrong
// descriptor when the redirects switch.
void flush_standard_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// Points a standard descriptor at `target` for the life of the object.
class Redirect {
 public:
  // dup keeps the old descriptor so that the destructor can restore it with dup2.
  Redirect(int fd, int target) : m_fd(fd), m_saved(::dup(fd)) {
    if (m_saved < 0 || ::dup2(target, fd) < 0) throw_errno("dup2");
  }
  ~Redirect() {
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int m_fd;
  int m_saved;
};

// Replaces the whole process environment for the life of the object.
class SwapEnvironment {
 public:
  explicit SwapEnvironment(const Environment& env) {
    // Entries are copied as strings because clearenv discards the current environ array.
    for (char** e = environ; e && *e; ++e) m_saved.emplace_back(*e);
    set_all(env);
  }
  ~SwapEnvironment() {
    Environment saved;
    for (const auto& entry : m_saved) {
      const auto eq = entry.find('=');
      // An entry without an '=' is dropped when the environment is restored.
      if (eq != std::string::npos) saved[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    set_all(saved);
  }
  SwapEnvironment(const SwapEnvironment&) = delete;
  SwapEnvironment& operator=(const SwapEnvironment&) = delete;

 private:
  static void set_all(const Environment& env) {
    ::clearenv();
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::string> m_saved;
};

// Changes the working directory for the life of the object.
class SwapDirectory {
 public:
  explicit SwapDirectory(const std::filesystem::path& dir)
      : m_saved(std::filesystem::current_path()) {
    // An empty path keeps the current working directory.
    if (!dir.empty()) std::filesystem::current_path(dir);
  }
  ~SwapDirectory() {
    std::error_code ignored;
    // A failure is ignored rather than thrown from the destructor.
    std::filesystem::current_path(m_saved, ignored);
  }
  SwapDirectory(const SwapDirectory&) = delete;
  SwapDirectory& operator=(const SwapDirectory&) = delete;

 private:
  std::filesystem::path m_saved;
};

// A descriptor closed with the object.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { ::close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

int run_with_deadline(const std::function<int()>& body, std::chrono::seconds timeout,
                      const std::string& label) {
  // The report goes to the test process's own standard error, whatever `body` redirects.
  const Fd report(::dup(STDERR_FILENO));
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // wait_for returns true as soon as done is set; only a body that runs past the timeout reaches
    // the exit below.
    if (ended.wait_for(lock, timeout, [&] { return done; })) return;
    const std::string text = "run_in_process: " + label + " did not end within " +
                             std::to_string(timeout.count()) + " s; the test process ends\n";
    [[maybe_unused]] const auto written = ::write(report.fd, text.data(), text.size());
    // _Exit ends the process at once with status 124, running no destructors or exit handlers, so
    // a stuck body cannot hold up the end.
    std::_Exit(124);
  });
  // finish runs on both a normal return and an exception, so the watchdog is always joined before
  // the locals it uses go away.
  const auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_all();
    watchdog.join();
  };
  int status = 0;
  try {
    status = body();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return status;
}

ProcessResult run_in_process(const ProcessOptions& options) {
  // These options only make sense for a separate process, so they are refused here.
  if (!options.closed_fds.empty() || options.on_start) {
    throw std::logic_error("run_in_process: closed descriptors and on_start need run_process");
  }
  // argv[0] is fixed to "kestrune", and the array ends with a null pointer, as a C-style main
  // expects.
  std::vector<std::string> args{"kestrune"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const Fd in(options.stdin_text ? memory_file(*options.stdin_text)
                                 : ::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw_errno("open /dev/null");
  const Fd out(memory_file(""));
  const Fd err(memory_file(""));

  ProcessResult result;
  // Flushed before the swap so that earlier test output is not written into the program's captured
  // files.
  flush_standard_streams();
  {
    const SwapEnvironment env(options.env);
    const SwapDirectory cwd(options.cwd);
    const Redirect redirect_in(STDIN_FILENO, in.fd);
    const Redirect redirect_out(STDOUT_FILENO, out.fd);
    const Redirect redirect_err(STDERR_FILENO, err.fd);
    // Clearing the EOF and error flags lets the program read the new stdin even if an earlier run
    // left stdin at end of file.
    std::clearerr(stdin);
    std::cin.clear();
    std::string label = "kestrune";
    for (const auto& a : options.args) label += " " + a;
    result.status = run_with_deadline(
        [&] { return app::run_program(static_cast<int>(args.size()), argv.data()); },
        options.timeout, label);
    // Flushed while still redirected, so the program's buffered output reaches the memory files;
    // the error flags are then reset for the test's own use.
    flush_standard_streams();
    std::clearerr(stdout);
    std::clearerr(stderr);
  }
  // The program installed its own log settings from its environment; the test process's again.
  core::log::init_from_env();
  // Read after the redirects are undone; the Fd objects still hold the memory files open.
  result.out = read_whole(out.fd);
  result.err = read_whole(err.fd);
  return result;
}

}  // namespace kestrune::testing
