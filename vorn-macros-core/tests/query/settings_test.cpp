// Crate settings: environment and `.env`, and the workspace root asked of
// the real `cargo`. (That the driver stops on these errors is a driver test.)
#include "vorn-macros-core/src/query/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "vorn-core/tests/temp_dir.hpp"
#include "vorn-macros-core/src/query/mod.hpp"

namespace vorn::macros::query {
namespace {

namespace fs = std::filesystem;

using TempDir = ::vorn::test::TempDir;

void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Sets or unsets environment variables for one test.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (auto [name, value] : vars) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string message(const MacroError& e) {
    if (auto* d = e.as_display()) return d->text;
    if (auto* s = e.as_stop()) return "stop: " + s->message;
    return "syntax: " + e.syntax()->message();
}
const std::string& message(const SettingsError& e) {
    return e.message;
}

TEST(SettingsTest, OfflineSwitchAcceptsTrueInAnyCaseOrOne) {
    const std::pair<std::string, bool> rows[] = {
        {"true", true}, {"TRUE", true}, {"True", true}, {"1", true},      {"yes", false},
        {"0", false},   {"", false},    {"on", false},  {" true", false}, {"truee", false},
    };
    for (auto& [text, expected] : rows) EXPECT_EQ(is_truthy(text), expected) << text;
}

TEST(SettingsTest, EnvironmentWinsOverDotEnvAndLaterDotEnvEntriesWin) {
    TempDir crate;
    write_file(crate.path() / ".env",
               "DATABASE_URL=mysql://first/db\n"
               "DATABASE_URL=mysql://second/db\n"
               "VORN_OFFLINE=TRUE\n"
               "VORN_OFFLINE_DIR=/from/dotenv\n"
               "OTHER=ignored\n");
    {
        ScopedEnv env(
            {{"DATABASE_URL", nullptr}, {"VORN_OFFLINE", nullptr}, {"VORN_OFFLINE_DIR", "/from/env"}});
        auto metadata = init_metadata(crate.path());
        ASSERT_TRUE(metadata.has_value()) << message(metadata.error());
        EXPECT_EQ(metadata->database_url, "mysql://second/db");
        EXPECT_TRUE(metadata->offline);
        EXPECT_EQ(metadata->offline_dir, "/from/dotenv");  // never from the environment
    }
    {
        ScopedEnv env({{"DATABASE_URL", "mysql://env/db"}, {"VORN_OFFLINE", "yes"}});
        auto metadata = init_metadata(crate.path());
        ASSERT_TRUE(metadata.has_value());
        EXPECT_EQ(metadata->database_url, "mysql://env/db");
        EXPECT_FALSE(metadata->offline);
    }
}

TEST(SettingsTest, WithoutAManifestDotEnvTheNearestOneAboveTheCurrentDirectoryIsRead) {
    TempDir root;
    write_file(root.path() / ".env", "DATABASE_URL=mysql://above/db\n");
    fs::create_directories(root.path() / "a" / "b");
    fs::create_directories(root.path() / "crate");
    fs::path old = fs::current_path();
    fs::current_path(root.path() / "a" / "b");
    auto values = load_dot_env(root.path() / "crate");
    fs::current_path(old);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->database_url, "mysql://above/db");
}

TEST(SettingsTest, AnUnreadableManifestDotEnvIsAnError) {
    TempDir crate;
    fs::create_directories(crate.path() / ".env");  // exists, but cannot be read as a file
    auto values = load_dot_env(crate.path());
    ASSERT_FALSE(values.has_value());
    EXPECT_EQ(message(values.error()), "failed to load environment from \"" +
                                           (crate.path() / ".env").native() +
                                           "\", Is a directory (os error 21)");
}

TEST(SettingsTest, WorkspaceRootComesFromCargoMetadataOnce) {
    if (!std::getenv("CARGO") && std::system("cargo --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cargo is not installed";
    TempDir workspace;
    write_file(workspace.path() / "Cargo.toml", "[workspace]\nmembers = [\"member\"]\nresolver = \"2\"\n");
    write_file(workspace.path() / "member" / "Cargo.toml",
               "[package]\nname = \"member\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    write_file(workspace.path() / "member" / "src" / "lib.rs", "");

    ScopedEnv env(
        {{"CARGO", std::getenv("CARGO") ? std::getenv("CARGO") : "cargo"}, {"__CARGO_FIX_PLZ", "1"}});
    Metadata metadata;
    metadata.manifest_dir = workspace.path() / "member";
    auto root = metadata.workspace_root();
    ASSERT_TRUE(root.has_value()) << message(root.error());
    EXPECT_EQ(*root, workspace.path());

    // Asked once: a later call answers from the slot even when cargo is gone.
    ScopedEnv broken({{"CARGO", "/nonexistent/cargo"}});
    Metadata copy = metadata;
    auto again = copy.workspace_root();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, workspace.path());
}

TEST(SettingsTest, WorkspaceRootFailuresAreErrors) {
    TempDir dir;
    struct Row {
        const char* cargo;
        std::string message;
    };
    const Row rows[] = {
        {nullptr, "`CARGO` must be set"},
        {"/nonexistent/cargo", "Could not fetch metadata"},
        {"/bin/true", "Invalid `cargo metadata` output"},
    };
    for (const Row& row : rows) {
        ScopedEnv env({{"CARGO", row.cargo}});
        Metadata metadata;
        metadata.manifest_dir = dir.path();
        auto root = metadata.workspace_root();
        ASSERT_FALSE(root.has_value());
        EXPECT_EQ(message(root.error()), row.message);
    }
}

TEST(SettingsTest, LiveSourceNeedsAParsableUrl) {
    auto bad = QueryDataSource::live("not a url");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(message(bad.error()), "relative URL without a base");

    auto good = QueryDataSource::live("mariadb://root@localhost/db");
    ASSERT_TRUE(good.has_value());
    EXPECT_TRUE(drivers()[0].matches(*good));
    EXPECT_FALSE(drivers()[0].matches(*QueryDataSource::live("postgres://localhost/db")));
}

}  // namespace
}  // namespace vorn::macros::query
