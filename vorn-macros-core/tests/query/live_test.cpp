// The query driver against the real MariaDB test server: a live description
// is saved as query data, and the saved data expands to the same code.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "vorn-macros-core/src/query/data.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/query/mod.hpp"
#include "vorn-macros-core/src/query/store.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-mysql/tests/net/support.hpp"
#include "vorn-mysql/tests/server/scripted_server.hpp"

namespace vorn::macros::query {
namespace {

namespace fs = std::filesystem;

class LiveQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorn-live-XXXXXX").native();
        dir_ = fs::canonical(::mkdtemp(pattern.data()));
        fs::create_directories(dir_ / "crate");
        std::ofstream(dir_ / "crate" / ".env") << "";
        for (const char* name : {"DATABASE_URL", "VORN_OFFLINE", "VORN_OFFLINE_DIR"}) ::unsetenv(name);
        ::setenv("CARGO_MANIFEST_DIR", (dir_ / "crate").c_str(), 1);
        clear_metadata();
        clear_offline_data_cache();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static QueryMacroInput parse(std::string_view text) {
        auto tokens = syntax::lex(text, syntax::Span{2});
        auto input = syntax::parse_all<QueryMacroInput>(*tokens);
        EXPECT_TRUE(input.has_value()) << text;
        return std::move(input).value();
    }
    static std::string message(const MacroError& e) {
        if (auto* d = e.as_display()) return d->text;
        if (auto* s = e.as_stop()) return "stop: " + s->message;
        return "syntax: " + e.syntax()->message();
    }

    fs::path dir_;
};

constexpr std::string_view kInput =
    R"(source = "SELECT id, name, note FROM items WHERE id = ? AND name <> ?", args = [id, name])";

TEST_F(LiveQueryTest, LiveDescriptionIsSavedAndExpandsLikeTheSavedData) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    const std::string url =
        fmt::format("mysql://vorn_native:native-pass@{}:{}/vorn_test", server.host, server.port);
    ::setenv("DATABASE_URL", url.c_str(), 1);
    ::setenv("VORN_OFFLINE_DIR", dir_.c_str(), 1);

    auto live = expand_input(parse(kInput));
    ASSERT_TRUE(live.has_value()) << message(live.error());
    const std::string code = syntax::to_string(*live);
    // id is NOT NULL, note may be NULL; the server gives a parameter count only.
    EXPECT_NE(code.find("r#id : i32,"), std::string::npos) << code;
    EXPECT_NE(code.find("r#note : :: std :: option :: Option"), std::string::npos) << code;
    EXPECT_EQ(code.find("ty_match"), std::string::npos) << code;

    const std::string sql = "SELECT id, name, note FROM items WHERE id = ? AND name <> ?";
    const fs::path file = dir_ / data_file_name(sql);
    ASSERT_TRUE(fs::exists(file));
    auto saved = load_data_file(file, sql);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    auto saved_data = QueryData::from_dyn_data(*saved);
    ASSERT_TRUE(saved_data.has_value()) << saved_data.error();
    ASSERT_TRUE(saved_data->describe.parameters().has_value());
    EXPECT_EQ(std::get<std::size_t>(*saved_data->describe.parameters()), 2u);

    // Offline, from the saved file: the same code.
    ::unsetenv("VORN_OFFLINE_DIR");
    ::setenv("VORN_OFFLINE", "true", 1);
    std::ofstream(dir_ / "crate" / ".env") << "VORN_OFFLINE_DIR=" << dir_.native() << "\n";
    clear_metadata();
    auto offline = expand_input(parse(kInput));
    ASSERT_TRUE(offline.has_value()) << message(offline.error());
    // The same code, after constants that name what each answer came from:
    // the live one the save directory's variable, the offline one the file.
    const std::string offline_code = syntax::to_string(*offline);
    const std::string tail = "#[allow(clippy :: all)]";
    ASSERT_NE(code.find(tail), std::string::npos) << code;
    ASSERT_NE(offline_code.find(tail), std::string::npos) << offline_code;
    EXPECT_EQ(offline_code.substr(offline_code.find(tail)), code.substr(code.find(tail)));
    EXPECT_NE(code.find(R"(option_env ! ("VORN_OFFLINE_DIR"))"), std::string::npos) << code;
    EXPECT_EQ(offline_code.find(R"(option_env ! ("VORN_OFFLINE_DIR"))"), std::string::npos) << offline_code;
    EXPECT_NE(offline_code.find("include_bytes ! (\"" + file.native() + "\")"), std::string::npos)
        << offline_code;
}

TEST_F(LiveQueryTest, ServerErrorsAndAMissingSaveDirectoryEndTheExpansion) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    const std::string url =
        fmt::format("mysql://vorn_native:native-pass@{}:{}/vorn_test", server.host, server.port);
    ::setenv("DATABASE_URL", url.c_str(), 1);

    auto bad = expand_input(parse(R"(source = "SELEKT id FROM items")"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(message(bad.error()).rfind("error returned from database: 1064 (42000): ", 0), 0u)
        << message(bad.error());

    // The argument count is checked against what the server reports.
    auto count = expand_input(parse(R"(source = "SELECT id FROM items WHERE id = ?")"));
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(message(count.error()), "expected 1 parameters, got 0");

    const std::string missing = (dir_ / "missing").native();
    ::setenv("VORN_OFFLINE_DIR", missing.c_str(), 1);
    auto unsaved = expand_input(parse(R"(source = "SELECT name FROM items")"));
    ASSERT_FALSE(unsaved.has_value());
    EXPECT_EQ(message(unsaved.error()), "vorn offline path does not exist: " + missing);
}

// A server whose first connection answers a prepare with a column of a type
// no client knows, followed by more definitions, and whose second never
// answers: each failed describe must drop its connection, so that leftover
// packets are never read as the answer to a later statement, and nothing
// wrong is saved.
TEST_F(LiveQueryTest, AFailedDescribeDropsTheConnectionAndNothingWrongIsSaved) {
    using test::column_definition;
    std::size_t connections = 0;
    test::ScriptedServer server(
        [&](test::Peer& peer, std::size_t index) {
            connections = index + 1;
            if (!peer.send(0, test::greeting(test::caps::MYSQL8, "mysql_native_password", test::kNonce)))
                return;
            if (!peer.recv() || !peer.send(2, test::ok_packet())) return;  // login
            if (!peer.recv() || !peer.send(1, test::ok_packet())) return;  // setup statement
            if (!peer.recv()) return;                                      // prepare
            if (index < 2) {
                if (index == 0) {
                    peer.send(1, {0x00, 0x01, 0, 0, 0, 0x02, 0x00, 0x00, 0x00, 0x00, 0, 0});
                    peer.send(2, column_definition("a", 0xF2, 0));
                    peer.send(3, column_definition("b", 3, 0x1001));
                }
                // Until the client hangs up; a client that kept the
                // connection would read "b" as the answer to its next prepare.
                while (peer.recv()) {
                }
                return;
            }
            peer.send(1, {0x00, 0x02, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x00, 0, 0});
            peer.send(2, column_definition("c", 8, 0x81));
            peer.recv();  // the statement close
        },
        3);
    const std::string url =
        fmt::format("mysql://alice:secret@127.0.0.1:{}/db?ssl-mode=disabled&read-timeout=0.3", server.port());
    ::setenv("DATABASE_URL", url.c_str(), 1);
    ::setenv("VORN_OFFLINE_DIR", dir_.c_str(), 1);

    const std::pair<std::string_view, std::string_view> failures[] = {
        {"SELECT a, b FROM t",
         "encountered unexpected or invalid data: unknown column type 0xf2 (vorn_mysql::protocol::text::column:257)"},
        {"SELECT d FROM t",
         "error communicating with database: describing the statement timed out after 0.3 s (read-timeout)"},
    };
    for (auto [sql, error] : failures) {
        auto faulty = expand_input(parse(fmt::format(R"(source = "{}")", sql)));
        ASSERT_FALSE(faulty.has_value());
        EXPECT_EQ(message(faulty.error()), error);
        EXPECT_FALSE(fs::exists(dir_ / data_file_name(std::string(sql))));
    }

    auto next = expand_input(parse(R"(source = "SELECT 3 AS c")"));
    ASSERT_TRUE(next.has_value()) << message(next.error());
    server.join();
    EXPECT_EQ(connections, 3u);
    auto saved = load_data_file(dir_ / data_file_name("SELECT 3 AS c"), "SELECT 3 AS c");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    auto saved_data = QueryData::from_dyn_data(*saved);
    ASSERT_TRUE(saved_data.has_value()) << saved_data.error();
    ASSERT_EQ(saved_data->describe.columns().size(), 1u);
    EXPECT_EQ(saved_data->describe.columns()[0].name, "c");
}

}  // namespace
}  // namespace vorn::macros::query
