// JSON forms of buyer prompts, the run start answer and the mentions report. A prompt keeps its
// declared member order; the report is written with every object's members in byte order of their
// names. Invalid UTF-8 in stored texts is replaced by U+FFFD, so writing never fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mentions/prompts.hpp"
#include "mentions/report.hpp"

namespace kestrune::mentions {

// {"id":..,"prompt":..,"active":..,"created_at":..}, compact.
std::string prompt_to_json(const Prompt& prompt);
// A compact JSON array of prompts in the form above ("[]" for none).
std::string prompts_to_json(const std::vector<Prompt>& prompts);
// {"status":"started"}: the answer to a started run.
std::string run_started_json();
// The report: `latest` and `trend`, and `running` when given. Compact, or indented by `indent`
// spaces per level when `indent` >= 0.
std::string mentions_report_to_json(const MentionsReport& report, std::optional<bool> running,
                                    int indent = -1);

}  // namespace kestrune::mentions
