/*
 * Holds the URL parser to Node's behaviour over a shared corpus, then pins by small tables what
 * that comparison leaves out: host kinds, error values with their messages, and the handling of
 * invalid UTF-8. Both corpus tests end in `compare_with`; one feeds it the committed parse, the
 * other the output of a node process started by the test. `describe` puts a parsed `Url` into the
 * same JSON fields, so the two sides compare field by field. The last two tests exercise the
 * percent and form decoders directly.
 */
#include "vorn-core/src/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace vorn::core {
namespace {

const std::string kCorpus = std::string(VORN_TEST_DATA_DIR) + "/url/corpus.json";
const std::string kExpected = std::string(VORN_TEST_DATA_DIR) + "/url/expected.json";
const std::string kScript = std::string(VORN_SOURCE_DIR) + "/vorn-core/tests/data/url/corpus.mjs";

nlohmann::json read_json_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened leaves the text empty, which is not valid JSON: `parse` throws
    // and the test fails instead of comparing nothing.
    return nlohmann::json::parse(text.str());
}

// Node's own parse of the corpus, or nothing when node is not installed.
std::optional<nlohmann::json> run_node() {
    if (std::system("command -v node >/dev/null 2>&1") != 0) return std::nullopt;
    // The single quotes keep a path with spaces one argument for the shell that `popen` starts.
    std::string command = "node '" + kScript + "' '" + kCorpus + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // `pclose` gives the command's exit status; output of a run that failed is dropped before
    // anything tries to parse it.
    if (pclose(pipe) != 0) return std::nullopt;
    return nlohmann::json::parse(output);
}

// Our parse in the shape of Node's URL object.
nlohmann::json describe(const Url& url) {
    std::string port = url.port() ? std::to_string(*url.port()) : "";
    std::string hostname(url.host_str().value_or(""));
    auto prefixed = [](char mark, std::optional<std::string_view> part) {
        return part && !part->empty() ? mark + std::string(*part) : std::string();
    };
    // Starts as an explicit array so that a URL without pairs yields `[]`; a default-constructed
    // value would stay null and compare unequal.
    nlohmann::json params = nlohmann::json::array();
    for (auto& [name, value] : url.query_pairs()) params.push_back({name, value});
    return {
        {"href", url.as_str()},
        {"protocol", std::string(url.scheme()) + ":"},
        {"username", url.username()},
        {"password", url.password().value_or("")},
        {"host", port.empty() ? hostname : hostname + ":" + port},
        {"hostname", hostname},
        {"port", port},
        {"pathname", url.path()},
        {"search", prefixed('?', url.query())},
        {"hash", prefixed('#', url.fragment())},
        {"params", params},
    };
}

void compare_with(const nlohmann::json& expected) {
    nlohmann::json corpus = read_json_file(kCorpus);
    // Only the number of entries is compared here; the inputs themselves are then taken from the
    // expected side.
    ASSERT_EQ(expected.size(), corpus.size()) << "expected.json is stale: regenerate it with corpus.mjs";
    for (const auto& entry : expected) {
        std::string input = entry["input"];
        SCOPED_TRACE("URL: " + input);
        auto parsed = Url::parse(input);
        if (entry.contains("failure")) {
            EXPECT_FALSE(parsed.has_value()) << "accepted as " << parsed->as_str();
            continue;
        }
        // A rejected URL ends the whole comparison, as there is nothing to describe; differing
        // fields below are only recorded and the loop goes on.
        ASSERT_TRUE(parsed.has_value()) << "rejected: " << url_error_message(parsed.error());
        nlohmann::json ours = describe(*parsed);
        // Walks our fields, so extra ones in the entry, such as `input`, are not compared. `entry`
        // is const and `operator[]` cannot add a key to it: each field `describe` writes must
        // exist there.
        for (auto& [field, value] : ours.items()) EXPECT_EQ(value, entry[field]) << "field " << field;
    }
}

TEST(UrlCorpus, MatchesTheCommittedParseOfNode) {
    compare_with(read_json_file(kExpected));
}

TEST(UrlCorpus, MatchesNodeWhenInstalled) {
    auto live = run_node();
    if (!live) GTEST_SKIP() << "node is not installed";
    compare_with(*live);
}

TEST(Url, ReportsHostKindsAndRawComponents) {
    struct Case {
        std::string_view input;
        std::optional<HostKind> kind;
        std::optional<std::string_view> host;
    };
    const Case cases[] = {
        {"mysql://db.example/x", HostKind::Opaque, "db.example"},
        {"mysql://[::1]/x", HostKind::Ipv6, "[::1]"},
        {"http://127.1/", HostKind::Ipv4, "127.0.0.1"},
        {"http://EXAMPLE.com/", HostKind::Domain, "example.com"},
        {"mysql:///x", HostKind::Empty, ""},
        {"mysql:/x", std::nullopt, std::nullopt},
        {"mailto:x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host_kind(), c.kind);
        EXPECT_EQ(url->host_str(), c.host);
    }
    auto opaque = Url::parse("mailto:x?y");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_EQ(opaque->path(), "x");
}

TEST(Url, ErrorsNameTheirCause) {
    struct Case {
        std::string_view input;
        UrlError error;
        std::string_view message;
    };
    // `1host` cannot be a scheme because it starts with a digit, so the text counts as relative.
    // 99999 is above the port limit of 65535, and 256 does not fit the last byte of an IPv4
    // address; that case uses `http`, since `mysql` hosts are not read as IPv4.
    const Case cases[] = {
        {"1host:3306", UrlError::RelativeUrlWithoutBase, "relative URL without a base"},
        {"//host/db", UrlError::RelativeUrlWithoutBase, "relative URL without a base"},
        {"mysql://host:99999/db", UrlError::InvalidPort, "invalid port number"},
        {"mysql://host:33a/db", UrlError::InvalidPort, "invalid port number"},
        {"mysql://[::1/db", UrlError::InvalidIpv6Address, "invalid IPv6 address"},
        {"http://1.2.3.256/", UrlError::InvalidIpv4Address, "invalid IPv4 address"},
        {"mysql://user@/db", UrlError::EmptyHost, "empty host"},
        {"mysql://ho^st/db", UrlError::InvalidDomainCharacter, "invalid domain character"},
        {"http://xn--a.example/", UrlError::IdnaError, "invalid international domain name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        ASSERT_FALSE(url.has_value());
        EXPECT_EQ(url.error(), c.error);
        EXPECT_EQ(url_error_message(url.error()), c.message);
    }
}

TEST(Url, InvalidUtf8InTheInputIsReplacedNotRejected) {
    // The literal is split because a hex escape takes every hex digit that follows: `\xffb` would
    // be one escape. The byte becomes U+FFFD, whose UTF-8 form is then percent-encoded as
    // `%EF%BF%BD`.
    auto url = Url::parse(
        "mysql://host/a\xff"
        "b");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->path(), "/a%EF%BF%BDb");
}

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
    // The expected value for `%00x` needs an explicit length of 2, as a view made from the bare
    // literal would end at the NUL.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a%20b", "a b"}, {"%2B%2b", "++"}, {"%", "%"},      {"%4", "%4"},
        {"%zz1", "%zz1"}, {"100%", "100%"}, {"%FF", "\xff"}, {"%00x", std::string_view("\0x", 2)},
        {"", ""},
    };
    for (auto [input, output] : cases) EXPECT_EQ(percent_decode(input), output) << input;
}

TEST(FormUrlencoded, SplitsDecodesAndReplacesInvalidUtf8) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Empty pieces between `&` are dropped, but a piece with only a name or only a value is kept.
    // The first `=` splits, so `k=v=w` has the value `v=w`. A literal `+` means a space, whereas
    // `%2B` comes out as a plus sign.
    const std::pair<std::string_view, Pairs> cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"&&a&=b&", {{"a", ""}, {"", "b"}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"k=%2B%26%3D", {{"k", "+&="}}},
        {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
        {"", {}},
    };
    for (const auto& [input, pairs] : cases) EXPECT_EQ(parse_form_urlencoded(input), pairs) << input;
}

}  // namespace
}  // namespace vorn::core
