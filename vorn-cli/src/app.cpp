#include "vorn-cli/src/app.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>

#include "vorn-cli/src/database.hpp"
#include "vorn-cli/src/migrate.hpp"
#include "vorn-cli/src/prepare.hpp"

namespace vorn::cli {

namespace {

int report(const CliResult<void>& result) {
    if (result) return 0;
    const CliError& e = result.error();
    if (!e.details.empty()) {
        std::fputs(e.details.c_str(), stderr);
        if (e.details.back() != '\n') std::fputc('\n', stderr);
    }
    fmt::print(stderr, "error: {}\n", e.message);
    return 1;
}

void add_source_option(CLI::App* command, std::filesystem::path& source) {
    command->add_option("--source", source, "The migrations directory")->capture_default_str();
}

}  // namespace

int run_cli(std::vector<std::string> args) {
    // `cargo vorn x` runs `cargo-vorn vorn x`.
    if (args.size() > 1 && args[1] == "vorn") args.erase(args.begin() + 1);
    // Everything after `--` goes to `cargo check` untouched.
    std::vector<std::string> cargo_args;
    if (auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end()) {
        cargo_args.assign(dashes + 1, args.end());
        args.erase(dashes, args.end());
    }

    CLI::App app{"Vorn's command-line tool: offline query data, databases and migrations.", "cargo vorn"};
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
        "The database is named by --database-url, else DATABASE_URL from the environment, else from the first\n"
        ".env file found from the current directory upwards.\n\n"
        "Example:\n  cargo vorn prepare --workspace");

    GlobalOptions global;
    std::string url;
    app.add_option("--database-url", url, "The database URL, e.g. mysql://user:password@localhost/app")
        ->each([&](const std::string& value) { global.database_url = value; });
    app.add_flag("-v,--verbose", global.verbose, "Show progress and cargo's output also without a terminal");

    // prepare
    PrepareOptions prepare_options;
    auto* prepare_cmd = app.add_subcommand(
        "prepare", "Describe every statement again and make .vorn/ hold exactly their query-data files");
    prepare_cmd->add_flag("--workspace", prepare_options.workspace,
                          "Every crate of the workspace, into the workspace root's .vorn/");
    prepare_cmd->add_flag(
        "--check", prepare_options.check,
        "Compare with .vorn/ instead of writing it: exit status 1 when files are missing, stale "
        "or unused");
    prepare_cmd->footer(
        "Arguments after `--` are passed to `cargo check`.\n\n"
        "Examples:\n"
        "  cargo vorn prepare\n"
        "  cargo vorn prepare --workspace -- --all-targets\n"
        "  cargo vorn prepare --check          # in CI");

    // database
    DatabaseOptions database_options;
    auto* database_cmd =
        app.add_subcommand("database", "Create, drop or reset the database named in the URL");
    database_cmd->require_subcommand(1);
    database_cmd->footer("Example:\n  cargo vorn database setup");
    auto* create_cmd = database_cmd->add_subcommand("create", "Create the database");
    create_cmd->footer("Example:\n  DATABASE_URL=mysql://root@localhost/app cargo vorn database create");
    auto* drop_cmd = database_cmd->add_subcommand("drop", "Drop the database (asks first on a terminal)");
    drop_cmd->add_flag("-y,--yes", database_options.yes, "Do not ask");
    drop_cmd->footer("Example:\n  cargo vorn database drop -y");
    auto* reset_cmd =
        database_cmd->add_subcommand("reset", "Drop the database, create it again and migrate it");
    reset_cmd->add_flag("-y,--yes", database_options.yes, "Do not ask");
    add_source_option(reset_cmd, database_options.source);
    reset_cmd->footer("Example:\n  cargo vorn database reset -y --source migrations");
    auto* setup_cmd = database_cmd->add_subcommand("setup", "Create the database and apply the migrations");
    add_source_option(setup_cmd, database_options.source);
    setup_cmd->footer("Example:\n  cargo vorn database setup");

    // migrate
    MigrateCommandOptions migrate_options;
    auto* migrate_cmd = app.add_subcommand("migrate", "Add, apply, revert or list migrations");
    migrate_cmd->require_subcommand(1);
    migrate_cmd->footer("Example:\n  cargo vorn migrate run");
    auto* add_cmd =
        migrate_cmd->add_subcommand("add", "Create a migration file named <timestamp>_<description>.sql");
    std::vector<std::string> description_words;
    bool reversible = false;
    add_cmd->add_option("description", description_words, "What the migration does")->required();
    add_cmd->add_flag("-r,--reversible", reversible, "Create an .up.sql and .down.sql pair");
    add_source_option(add_cmd, migrate_options.source);
    add_cmd->footer(
        "Examples:\n  cargo vorn migrate add create users\n  cargo vorn migrate add -r add email index");
    auto* run_cmd = migrate_cmd->add_subcommand("run", "Apply the pending migrations in version order");
    run_cmd->add_flag("--dry-run", migrate_options.dry_run, "List what would be applied, change nothing");
    run_cmd->add_flag("--ignore-missing", migrate_options.ignore_missing,
                      "Do not fail on applied migrations missing from the source");
    add_source_option(run_cmd, migrate_options.source);
    run_cmd->footer("Example:\n  cargo vorn migrate run --dry-run");
    auto* revert_cmd = migrate_cmd->add_subcommand(
        "revert", "Revert the newest applied migration, or all above --target-version");
    std::optional<std::int64_t> target;
    revert_cmd->add_option("--target-version", target,
                           "Revert every applied migration newer than this version");
    revert_cmd->add_flag("--dry-run", migrate_options.dry_run, "List what would be reverted, change nothing");
    revert_cmd->add_flag("--ignore-missing", migrate_options.ignore_missing,
                         "Do not fail on applied migrations missing from the source");
    add_source_option(revert_cmd, migrate_options.source);
    revert_cmd->footer(
        "Examples:\n  cargo vorn migrate revert\n  cargo vorn migrate revert --target-version 0");
    auto* info_cmd = migrate_cmd->add_subcommand("info", "List each migration: installed, pending, changed");
    add_source_option(info_cmd, migrate_options.source);
    info_cmd->footer("Example:\n  cargo vorn migrate info --source db/migrations");

    try {
        // CLI11 wants the arguments without the program name, last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (!cargo_args.empty() && !prepare_cmd->parsed()) {
        fmt::print(stderr, "error: only `prepare` takes arguments after `--`\n");
        return 2;
    }
    prepare_options.cargo_args = std::move(cargo_args);

    Ui ui(global.verbose);
    if (prepare_cmd->parsed()) {
        auto status = prepare(global, prepare_options, ui);
        if (!status) return report(fail(std::move(status).error()));
        return *status;
    }
    if (create_cmd->parsed()) return report(database_create(global, ui));
    if (drop_cmd->parsed()) return report(database_drop(global, database_options, ui));
    if (reset_cmd->parsed()) return report(database_reset(global, database_options, ui));
    if (setup_cmd->parsed()) return report(database_setup(global, database_options, ui));
    if (add_cmd->parsed()) {
        std::string description;
        for (const auto& word : description_words) description += (description.empty() ? "" : " ") + word;
        return report(migrate_add(migrate_options, description, reversible, ui));
    }
    if (run_cmd->parsed()) return report(migrate_run(global, migrate_options, ui));
    if (revert_cmd->parsed()) return report(migrate_revert(global, migrate_options, target, ui));
    if (info_cmd->parsed()) return report(migrate_info(global, migrate_options, ui));
    return 2;
}

}  // namespace vorn::cli
