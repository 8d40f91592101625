#pragma once
// Running another program (cargo) as a child process: posix_spawn with an
// argument vector, never a shell. The child's standard output and standard
// error are each inherited, captured, or thrown away; its environment is ours
// with some variables set or removed. While the child runs, an interrupt at
// the terminal reaches the child (which shares our process group) but not us,
// so we can report what happened and clean up.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vorn-cli/src/error.hpp"

namespace vorn::cli {

enum class Output {
    Inherit,  // the child writes to our stream
    Capture,  // collected into the result
    Discard,  // /dev/null
};

struct Command {
    Command(std::string program, std::vector<std::string> args)
        : program(std::move(program)), args(std::move(args)) {}

    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> dir;
    // Variables set for the child (replacing ours) and removed from it.
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> remove_env;
    Output stdout_mode = Output::Capture;
    Output stderr_mode = Output::Capture;
};

struct Finished {
    // The exit code, or none when a signal ended the child.
    std::optional<int> exit_code;
    int signal = 0;
    std::string out;
    std::string err;

    bool success() const { return exit_code == 0; }
    // "exit status 101" or "signal 9".
    std::string describe() const;
};

// Runs the command to its end. Fails with the reason when it cannot start.
CliResult<Finished> run(const Command& command);

}  // namespace vorn::cli
