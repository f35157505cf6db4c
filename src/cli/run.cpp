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
#include "core/settings.hpp"

namespace kestrune::cli {

namespace {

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

[[noreturn]] void not_available(const Command& command) {
  throw CliError::message(std::string(command_name(command)) + " is not available yet");
}

// Bodies that need only the application state.
void dispatch(const core::AppState& state, const Command& command) {
  if (const auto* args = std::get_if<AddSite>(&command)) return run_add_site(state, *args);
  if (std::holds_alternative<Sites>(command)) return run_sites(state);
  if (const auto* args = std::get_if<AddPrompt>(&command)) return run_add_prompt(state, *args);
  if (const auto* args = std::get_if<Sync>(&command)) return run_sync(state, *args);
  if (const auto* args = std::get_if<Wins>(&command)) return run_wins(state, *args);
  if (const auto* args = std::get_if<Sitemap>(&command)) return run_sitemap(state, *args);
  if (const auto* args = std::get_if<Track>(&command)) return run_track(state, *args);
  if (const auto* args = std::get_if<Authority>(&command)) return run_authority(state, *args);
  if (const auto* args = std::get_if<Scan>(&command)) return run_scan(state, *args);
  if (const auto* args = std::get_if<Coach>(&command)) return run_coach(state, *args);
  if (const auto* args = std::get_if<Backlinks>(&command)) return run_backlinks(state, *args);
  // The remaining commands parse fully; their bodies come with their subsystems.
  not_available(command);
}

}  // namespace

void run_command(const Program& program, const Cli& cli) {
  core::log::debug("kestrune", "running command",
                   {{"command", std::string(command_name(cli.command))}, {"db", cli.db}});
  if (const auto* mcp = std::get_if<Mcp>(&cli.command)) return program.mcp(*mcp);
  core::Settings settings = program.settings_from_env();
  if (const auto* serve = std::get_if<Serve>(&cli.command)) {
    return program.serve(std::move(settings), cli.db, *serve);
  }
  const core::AppState state = program.open_state(std::move(settings), cli.db);
  dispatch(state, cli.command);
}

int run_process(const Program& program, int argc, char** argv) {
  prepare_process();
  load_dotenv_files();
  install_logging();

  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse_command_line(args);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (!exit->out.empty()) {
      try {
        print_out(exit->out);
      } catch (const std::system_error&) {
        // Help or version that cannot be written has nowhere else to go.
      }
    }
    write_stderr(exit->err);
    return exit->status;
  }

  try {
    run_command(program, std::get<Cli>(parsed));
    return 0;
  } catch (...) {
    const CliError error = CliError::from_current_exception();
    write_stderr("Error: " + error.debug() + "\n");
    return 1;
  }
}

}  // namespace kestrune::cli
