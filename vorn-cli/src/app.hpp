#pragma once
// The command line of `cargo vorn`, parsed with CLI11, and the dispatch to
// the commands. Returns the process's exit status: 0 on success, 1 when a
// command fails (one "error: ..." line on standard error) or `prepare
// --check` finds differences, 2 for a command line that does not parse.

#include <string>
#include <vector>

namespace vorn::cli {

// `args` as the program received them, program name first.
int run_cli(std::vector<std::string> args);

}  // namespace vorn::cli
