/*
 * Drives the process from start-up to exit status. run_process prepares the standard descriptors
 * and SIGPIPE, loads the .env files and installs logging before parsing, since the logging set-up
 * reads the environment those files fill. A parse that ends early (help, version or a usage error)
 * prints its text and returns its status without running a command. Otherwise run_command
 * dispatches on the command variant, and any exception becomes one "Error: " line on standard
 * error with status 1.
 */
#include "cli/run.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/authority_commands.hpp"
#include "cli/backlinks_commands.hpp"
#include "cli/cli_error.hpp"
#include "cli/dotenv.hpp"
#include "cli/logging.hpp"
#include "cli/output.hpp"
#include "cli/prompt_commands.hpp"
#include "cli/report_commands.hpp"
#include "cli/site_commands.hpp"
#include "cli/sitemap_commands.hpp"
#include "cli/startup.hpp"
#include "cli/sync_commands.hpp"
#include "cli/track_commands.hpp"
#include "cli/wins_commands.hpp"
#include "core/app_state.hpp"
#include "core/log.hpp"
#include "core/overload.hpp"
#include "core/settings.hpp"

namespace kestrune::cli {

namespace {

// Flushes the stdio buffer first so earlier stderr output comes out before this text, then writes
// straight to descriptor 2. A partial write advances past the bytes written, EINTR retries, and
// any other error ends silently because there is nowhere left to report it.
void write_stderr(std::string_view text) {
  std::fflush(stderr);
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Each database command gets its own AppState from with_state, living only for that command body;
// mcp and serve take no state from here.
void run_command(const Program& program, const Cli& cli) {
  core::log::debug("kestrune", "running command",
                   {{"command", std::string(command_name(cli.command))}, {"db", cli.db}});
  // The settings from the environment and the database at cli.db, opened for one command body.
  const auto with_state = [&](const auto& body) {
    // Settings are built here, after run_process has loaded the .env files into the environment.
    const core::AppState state = program.open_state(program.settings_from_env(), cli.db);
    body(state);
  };
  // One alternative per command: a command without a body here does not compile.
  std::visit(
      core::Overload{
          [&](const Mcp& args) { program.mcp(args); },
          [&](const Serve& args) { program.serve(program.settings_from_env(), cli.db, args); },
          [&](const AddSite& args) { with_state([&](auto& s) { run_add_site(s, args); }); },
          [&](const Sites&) { with_state([](auto& s) { run_sites(s); }); },
          [&](const AddPrompt& args) { with_state([&](auto& s) { run_add_prompt(s, args); }); },
          [&](const Sync& args) { with_state([&](auto& s) { run_sync(s, args); }); },
          [&](const Wins& args) { with_state([&](auto& s) { run_wins(s, args); }); },
          [&](const Sitemap& args) { with_state([&](auto& s) { run_sitemap(s, args); }); },
          [&](const Track& args) { with_state([&](auto& s) { run_track(s, args); }); },
          [&](const Authority& args) { with_state([&](auto& s) { run_authority(s, args); }); },
          [&](const Scan& args) { with_state([&](auto& s) { run_scan(s, args); }); },
          [&](const Coach& args) { with_state([&](auto& s) { run_coach(s, args); }); },
          [&](const Backlinks& args) { with_state([&](auto& s) { run_backlinks(s, args); }); },
      },
      cli.command);
}

int run_process(const Program& program, int argc, char** argv) {
  prepare_process();
  load_dotenv_files();
  install_logging();

  // argv[0] is kept, so the parser sees the program name as the first element.
  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse_command_line(args);
  // A ParseExit carries what help, version or a usage error wants printed on each stream, plus the
  // status to return.
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (!exit->out.empty()) {
      try {
        print_out(exit->out);
      } catch (const std::system_error&) {
        // Help or version that cannot be written has nowhere else to go.
      }
    }
    // Standard error is written even when standard output failed, so a usage message still reaches
    // the user.
    write_stderr(exit->err);
    return exit->status;
  }

  try {
    run_command(program, std::get<Cli>(parsed));
    return 0;
  } catch (...) {
    // catch (...) sends every exception type to exit status 1; from_current_exception turns the
    // active exception into a CliError for its debug line.
    const CliError error = CliError::from_current_exception();
    write_stderr("Error: " + error.debug() + "\n");
    return 1;
  }
}

}  // namespace kestrune::cli
