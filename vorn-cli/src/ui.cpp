#include "vorn-cli/src/ui.hpp"

#include <unistd.h>

#include <iostream>
#include <string>

namespace vorn::cli {

Ui::Ui(bool verbose) : verbose_(verbose), terminal_(::isatty(STDERR_FILENO) == 1) {}

bool Ui::interactive() const {
    return ::isatty(STDIN_FILENO) == 1;
}

bool Ui::confirm(std::string_view question) const {
    fmt::print(stderr, "{} [y/N] ", question);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

}  // namespace vorn::cli
