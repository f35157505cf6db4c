/*
 * Implements add-prompt: resolves DOMAIN to a registered site, stores the prompt under that site's
 * id and prints the id of the stored prompt.
 */
#include "cli/prompt_commands.hpp"

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/site_commands.hpp"
#include "mentions/prompts.hpp"

namespace kestrune::cli {

void run_add_prompt(const core::AppState& state, const AddPrompt& args) {
  const db::Site site = resolve_site_arg(state, args.domain);
  const auto stored = mentions::add_prompt(*state.db, site.id, args.prompt);
  print_out(fmt::format("prompt {} added\n", stored.id));
}

}  // namespace kestrune::cli
