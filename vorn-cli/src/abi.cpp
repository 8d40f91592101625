#include "vorn-cli/src/abi.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "vorn-cli/src/app.hpp"
#include "vorn-icu/src/backend.hpp"

extern "C" int vorn_cli_main(int argc, const char* const* argv) {
    // The tool answers Unicode questions with ICU, as the macro layer does.
    vorn::icu::install_unicode_backend();
    try {
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
        return vorn::cli::run_cli(std::move(args));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: internal error in cargo-vorn: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "error: internal error in cargo-vorn\n");
    }
    return 1;
}
