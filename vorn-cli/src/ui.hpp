#pragma once
// How the CLI talks to its user: results on standard output, progress on
// standard error. Progress shows on a terminal and in verbose mode; in CI
// (no terminal) the tool is quiet unless `-v` is given.

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::cli {

struct GlobalOptions {
    // `--database-url`, taken before `DATABASE_URL` and `.env`.
    std::optional<std::string> database_url;
    bool verbose = false;
};

class Ui {
public:
    explicit Ui(bool verbose);

    bool verbose() const { return verbose_; }
    // Standard error is a terminal.
    bool terminal() const { return terminal_; }
    bool shows_progress() const { return verbose_ || terminal_; }
    // Standard input is a terminal (questions can be asked).
    bool interactive() const;

    template <class... A>
    void progress(fmt::format_string<A...> format, A&&... args) const {
        if (!shows_progress()) return;
        fmt::print(stderr, format, std::forward<A>(args)...);
        std::fputc('\n', stderr);
    }
    template <class... A>
    void result(fmt::format_string<A...> format, A&&... args) const {
        fmt::print(stdout, format, std::forward<A>(args)...);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // Asks a yes/no question on the terminal; no is the default.
    bool confirm(std::string_view question) const;

private:
    bool verbose_;
    bool terminal_;
};

}  // namespace vorn::cli
