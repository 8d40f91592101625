#pragma once
// The error of every command: one line for the user, printed as
// "error: <message>" with a non-zero exit status. Lower layers' errors are
// turned into one at the command's edge, with the context the user needs.

#include <string>
#include <utility>

#include "vorn-core/src/result.hpp"

namespace vorn::cli {

struct CliError {
    std::string message;
    // Printed before the message (cargo's output of a failed build).
    std::string details;
};

inline CliError error(std::string message) {
    return CliError{std::move(message), {}};
}

template <class T>
using CliResult = Result<T, CliError>;

}  // namespace vorn::cli
