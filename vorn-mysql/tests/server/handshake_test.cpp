// The login exchange against a scripted server: request shapes, every
// authentication plugin path, auth switches and the refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "vorn-mysql/src/connection/auth.hpp"
#include "vorn-mysql/src/connection/establish.hpp"
#include "vorn-mysql/tests/net/support.hpp"
#include "vorn-mysql/tests/server/scripted_server.hpp"

namespace vorn::mysql::connection {
namespace {

using test::Bytes;
using test::LoginRequest;
using test::Peer;
using test::ScriptedServer;
namespace caps = test::caps;

// The baseline each test starts from: a user, a password, no database and no TLS. Tests change
// single fields afterwards. The server has to exist first, since its port goes into the options.
LoginOptions options_for(const ScriptedServer& server) {
    LoginOptions o;
    o.host = "127.0.0.1";
    o.port = server.port();
    o.username = "alice";
    o.password = "secret";
    o.ssl_mode = MySqlSslMode::Disabled;
    return o;
}

// Logs in; the outcome as "ok" or the error's display text.
std::string login(const LoginOptions& options) {
    // An empty result from run() means the login did not finish within ten seconds. It becomes a
    // text of its own, so a hang shows up as a failed comparison.
    auto out = test::run(establish(options), std::chrono::seconds(10));
    if (!out) return "timeout";
    return out->has_value() ? "ok" : out->error().display();
}

// Logs in, then runs one statement: "ok:<rows affected>" or the error text.
std::string login_and_execute(const LoginOptions& options, std::string sql) {
    // The options and the statement are passed as parameters rather than captured, because a
    // coroutine keeps its parameters in its own frame while captures live only as long as the
    // lambda object.
    auto out = test::run(
        [](LoginOptions options, std::string sql) -> asio::awaitable<Result<MySqlQueryResult, core::Error>> {
            VORN_CO_TRY(auto stream, co_await establish(options));
            // Built straight from the logged-in stream, so no setup statement goes out and the
            // first command the script receives is the one given here.
            MySqlConnection connection(std::move(stream), 100, core::LogSettings{});
            co_return co_await connection.execute(sql);
        }(options, std::move(sql)),
        std::chrono::seconds(10));
    if (!out) return "timeout";
    return out->has_value() ? fmt::format("ok:{}", out->value().rows_affected) : out->error().display();
}

// The MySQL server's check of a mysql_native_password response.
bool native_response_matches(const Bytes& response, std::string_view password, const Bytes& nonce) {
    // Refuses other lengths first, because the loop below reads exactly 20 bytes of the response.
    if (response.size() != 20) return false;
    unsigned char stage1[20], stage2[20], mask[20], candidate[20], check[20];
    SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), stage1);
    // The double hash SHA1(SHA1(password)) is what a server stores, so the check needs the
    // password only to compute this value.
    SHA1(stage1, 20, stage2);
    Bytes joined = nonce;
    joined.insert(joined.end(), stage2, stage2 + 20);
    SHA1(joined.data(), joined.size(), mask);
    // The client sends SHA1(password) XOR SHA1(nonce + stage2). XOR with the same mask gives back
    // SHA1(password), and hashing that once more must yield stage2.
    for (int i = 0; i < 20; ++i) candidate[i] = response[i] ^ mask[i];
    SHA1(candidate, 20, check);
    return std::equal(check, check + 20, stage2);
}

TEST(ScriptedLogin, NativePasswordRequestCarriesUserDatabasePluginAndScramble) {
    // Filled in by the script while the client logs in, so the test reads them only after join().
    std::optional<LoginRequest> seen;
    std::uint8_t seq = 0;
    ScriptedServer server([&](Peer& peer) {
        peer.send(0, test::greeting(caps::MYSQL8, "mysql_native_password", test::kNonce));
        auto packet = peer.recv();
        if (!packet) return;
        seq = packet->seq;
        seen = test::parse_login(packet->payload);
        peer.send(2, test::ok_packet());
    });
    auto options = options_for(server);
    options.database = "shop";
    EXPECT_EQ(login(options), "ok");
    server.join();
    ASSERT_TRUE(seen);
    // The greeting has number 0, so the login request must have 1 and the script's OK 2.
    EXPECT_EQ(seq, 1);
    EXPECT_EQ(seen->user, "alice");
    EXPECT_EQ(seen->database, std::optional<std::string>("shop"));
    EXPECT_EQ(seen->plugin, std::optional<std::string>("mysql_native_password"));
    EXPECT_EQ(seen->collation, 224);  // utf8mb4_unicode_ci
    EXPECT_EQ(seen->caps & caps::SSL, 0u);
    EXPECT_NE(seen->caps & caps::CONNECT_WITH_DB, 0u);
    // The MariaDB rows of the next test clear this same bit in the server's capabilities. The
    // client has to leave it clear in its request even when the server does not.
    EXPECT_EQ(seen->caps & caps::MYSQL, 0u);
    EXPECT_TRUE(native_response_matches(seen->auth_response, "secret", test::kNonce));
}

// Each row varies the server's capabilities or the login options and checks which capability bits,
// fields and response length the request then has.
TEST(ScriptedLogin, RequestShapeFollowsServerAndOptions) {
    struct Case {
        const char* name;
        std::uint64_t server_caps;
        bool password;
        bool database;
        // Two masks: the bits that must all be set in the request, and those that must all be
        // clear.
        std::uint32_t must_have;
        std::uint32_t must_lack;
        // 20 is the length of a SHA-1 scramble. It is 0 without a password, and also for a server
        // without plugin authentication, where the request carries no response even though a
        // password is set.
        std::size_t response_size;
        bool plugin_named;
        // MariaDB's capabilities asked for: only the cached result metadata,
        // and only from a server that offers it.
        std::uint32_t extended = 0;
    } cases[] = {
        {"server without plugin auth", caps::MYSQL8 & ~caps::PLUGIN_AUTH, true, true, caps::CONNECT_WITH_DB,
         caps::PLUGIN_AUTH, 0, false},
        {"no password", caps::MYSQL8, false, true, caps::PLUGIN_AUTH, 0, 0, true},
        {"no database", caps::MYSQL8, true, false, caps::PLUGIN_AUTH, caps::CONNECT_WITH_DB, 20, true},
        {"mariadb extended capabilities", (caps::MYSQL8 & ~caps::MYSQL) | 0x3F00000000ull, true, true,
         caps::PLUGIN_AUTH, caps::MYSQL, 20, true, 0x10},
        {"mariadb without cached metadata", (caps::MYSQL8 & ~caps::MYSQL) | 0x2F00000000ull, true, true,
         caps::PLUGIN_AUTH, caps::MYSQL, 20, true, 0},
        {"preferred tls against a server without it", caps::MYSQL8, true, true, caps::PROTOCOL_41, caps::SSL,
         20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LoginRequest> seen;
        ScriptedServer server([&](Peer& peer) {
            peer.send(0, test::greeting(c.server_caps, "mysql_native_password", test::kNonce));
            auto packet = peer.recv();
            if (!packet) return;
            seen = test::parse_login(packet->payload);
            peer.send(2, test::ok_packet());
        });
        auto options = options_for(server);
        if (!c.password) options.password.reset();
        if (c.database) options.database = "shop";
        // The greetings here do not offer TLS, so Preferred has to fall back to a plain login. The
        // script has no TLS step and reads the first packet as the login request.
        options.ssl_mode = MySqlSslMode::Preferred;
        EXPECT_EQ(login(options), "ok");
        server.join();
        ASSERT_TRUE(seen);
        // Compares with the whole mask, since a test for nonzero would pass with just one of
        // several bits set.
        EXPECT_EQ(seen->caps & c.must_have, c.must_have);
        EXPECT_EQ(seen->caps & c.must_lack, 0u);
        // The extended capabilities are the upper 32 bits of the server's value. 0x3F contains
        // 0x10, so it is asked for; 0x2F lacks it, so the request must carry 0.
        EXPECT_EQ(seen->extended_caps, c.extended);
        EXPECT_EQ(seen->auth_response.size(), c.response_size);
        EXPECT_EQ(seen->plugin.has_value(), c.plugin_named);
    }
}

// The server answers the login with a switch request, and the client must reply for the plugin
// named there, using the nonce that came with it.
TEST(ScriptedLogin, AuthSwitchesAreAnswered) {
    struct Case {
        const char* name;
        const char* plugin;
        bool password;
        // 32 bytes is a SHA-256 scramble and 20 a SHA-1 one. After a switch to
        // mysql_native_password a missing password still gives 20 bytes, unlike the empty response
        // in the login request above.
        std::size_t response_size;
    } cases[] = {
        {"to caching_sha2_password", "caching_sha2_password", true, 32},
        {"to mysql_native_password without a password", "mysql_native_password", false, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes answer;
        std::uint8_t answer_seq = 0;
        Bytes new_nonce = test::bytes_of("ZYXWVUTSRQPONMLKJIHG");
        ScriptedServer server([&](Peer& peer) {
            peer.send(0, test::greeting(caps::MYSQL8, "caching_sha2_password", test::kNonce));
            if (!peer.recv()) return;
            // The switch packet is 0xFE, the plugin name with a closing zero, then the 20 nonce
            // bytes and another zero. The client insists on those 21 bytes, as the short nonce
            // case further down shows.
            Bytes sw{0xFE};
            sw.insert(sw.end(), c.plugin, c.plugin + std::strlen(c.plugin));
            sw.push_back(0);
            sw.insert(sw.end(), new_nonce.begin(), new_nonce.end());
            sw.push_back(0);
            peer.send(2, sw);
            auto packet = peer.recv();
            if (!packet) return;
            answer = packet->payload;
            answer_seq = packet->seq;
            peer.send(4, test::ok_packet());
        });
        auto options = options_for(server);
        if (!c.password) options.password.reset();
        EXPECT_EQ(login(options), "ok");
        server.join();
        EXPECT_EQ(answer.size(), c.response_size);
        // Numbers run on through the whole login: greeting 0, request 1, switch 2, answer 3, OK 4.
        EXPECT_EQ(answer_seq, 3);
        // Here the content is checked too: the scramble has to be that of an empty password with
        // the switch's nonce. For caching_sha2_password only the length is checked.
        if (std::string_view(c.plugin) == "mysql_native_password")
            EXPECT_TRUE(native_response_matches(answer, "", new_nonce));
    }
}

TEST(ScriptedLogin, CachingSha2FastAuthReadsTheFinalOkBeforeTheFirstCommand) {
    ScriptedServer server([&](Peer& peer) {
        peer.send(0, test::greeting(caps::MYSQL8, "caching_sha2_password", test::kNonce));
        if (!peer.recv()) return;
        // 0x03 reports that fast authentication succeeded, but the login is over only with the OK
        // that follows. A client that stopped at 0x03 would take that OK as the answer to its
        // first command.
        peer.send(2, {0x01, 0x03});
        peer.send(3, test::ok_packet());
        auto command = peer.recv();
        if (!command || command->payload.empty() || command->payload[0] != 0x03) return;
        // Numbering restarts with each command, so the answer has number 1. The 7 affected rows
        // tell this OK from the one that ended the login.
        peer.send(1, test::ok_packet(7));
    });
    EXPECT_EQ(login_and_execute(options_for(server), "DELETE FROM t"), "ok:7");
}

// Full authentication: the server asks for it, and checks what arrives.
struct FullAuthCase {
    const char* name;
    const char* plugin;
    bool tls;
};

// Each script follows one of four routes by plugin and TLS, and records the key request, if there
// is one, and the password as recovered on the server's side.
TEST(ScriptedLogin, FullAuthenticationSendsThePasswordEncryptedOrOverTls) {
    // One identity serves all cases. It is used for the TLS handshake, and it also supplies the
    // public key sent to the client and the decryption of what comes back.
    static const auto identity = test::TestIdentity::make();
    const FullAuthCase cases[] = {
        {"caching_sha2 without tls: RSA with the server's key", "caching_sha2_password", false},
        {"caching_sha2 over tls: the password in clear", "caching_sha2_password", true},
        {"sha256 without tls: RSA with the server's key", "sha256_password", false},
        {"sha256 over tls: the password in clear", "sha256_password", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool sha256 = std::string_view(c.plugin) == "sha256_password";
        Bytes key_request;
        Bytes password_bytes;  // decrypted (or as received over TLS)
        ScriptedServer server([&](Peer& peer) {
            // The server always offers TLS; with the mode Disabled the client must
            // not use it, and the password goes the non-TLS way.
            std::uint64_t server_caps = caps::MYSQL8 | caps::SSL;
            peer.send(0, test::greeting(server_caps, c.plugin, test::kNonce));
            std::uint8_t seq = 1;
            if (c.tls) {
                auto ssl_request = peer.recv();
                // A TLS request is the fixed 32-byte head of a login request, with no user name or
                // password. Any other size means the client did not ask for TLS, and the script
                // gives up.
                if (!ssl_request || ssl_request->payload.size() != 32 || !peer.start_tls(identity)) return;
                seq = 2;
            }
            // The key travels as a 0x01 byte followed by the PEM text.
            auto send_key = [&](std::uint8_t s) {
                Bytes key{0x01};
                auto pem = identity.public_pem();
                key.insert(key.end(), pem.begin(), pem.end());
                return peer.send(s, key);
            };
            // The client XORs the password with the repeated nonce before encrypting it. The same
            // XOR undoes that, so decrypted bytes have to pass through here before they can be
            // compared.
            auto nonce_unmask = [&](Bytes plain) {
                for (std::size_t i = 0; i < plain.size(); ++i)
                    plain[i] ^= test::kNonce[i % test::kNonce.size()];
                return plain;
            };
            if (sha256 && !c.tls) {
                // The key request comes before the login request.
                auto request = peer.recv();
                if (!request) return;
                key_request = request->payload;
                // The reply takes the number after the request's. On this route the packets are
                // greeting 0, key request 1, key 2, login 3 and OK 4.
                send_key(++request->seq);
                auto login_packet = peer.recv();
                if (!login_packet) return;
                auto parsed = test::parse_login(login_packet->payload);
                // The password is already in the login request, encrypted, because the client had
                // the key before sending it.
                if (parsed) password_bytes = nonce_unmask(identity.decrypt(parsed->auth_response));
                peer.send(static_cast<std::uint8_t>(login_packet->seq + 1), test::ok_packet());
                return;
            }
            auto login_packet = peer.recv();
            if (!login_packet) return;
            seq = static_cast<std::uint8_t>(login_packet->seq + 1);
            if (sha256) {
                auto parsed = test::parse_login(login_packet->payload);
                // Over TLS the login request's response field holds the password itself, so there
                // is nothing to decrypt or unmask.
                if (parsed) password_bytes = parsed->auth_response;
                peer.send(seq, test::ok_packet());
                return;
            }
            // Only caching_sha2_password gets this far. 0x04 asks for full authentication, and the
            // client's next packet is a key request without TLS or the password itself over TLS.
            peer.send(seq++, {0x01, 0x04});
            auto next = peer.recv();
            if (!next) return;
            seq = static_cast<std::uint8_t>(next->seq + 1);
            if (!c.tls) {
                key_request = next->payload;
                send_key(seq++);
                auto encrypted = peer.recv();
                if (!encrypted) return;
                // Without TLS the numbers are login 1, 0x04 2, key request 3, key 4, encrypted
                // password 5 and OK 6. Over TLS the TLS request takes number 1 and moves the login
                // to 2.
                seq = static_cast<std::uint8_t>(encrypted->seq + 1);
                password_bytes = nonce_unmask(identity.decrypt(encrypted->payload));
            } else {
                password_bytes = next->payload;
            }
            peer.send(seq, test::ok_packet());
        });
        auto options = options_for(server);
        options.ssl_mode = c.tls ? MySqlSslMode::Required : MySqlSslMode::Disabled;
        EXPECT_EQ(login(options), "ok");
        server.join();
        // The password arrives with its closing zero. The explicit length of 7 keeps that byte,
        // which a view made from the bare literal would lose.
        EXPECT_EQ(password_bytes, test::bytes_of(std::string_view("secret\0", 7)));
        // Over TLS the client must not ask for a key. Otherwise the request is a single byte that
        // depends on the plugin: 0x01 for sha256_password, 0x02 for caching_sha2_password.
        if (c.tls)
            EXPECT_TRUE(key_request.empty());
        else
            EXPECT_EQ(key_request, Bytes{static_cast<std::uint8_t>(sha256 ? 0x01 : 0x02)});
    }
}

// The plugin would send the password unencrypted, so both ways a server can name it must fail with
// the same error unless the option allows it.
TEST(ScriptedLogin, ClearTextPluginOnlyWhenAllowed) {
    struct Case {
        const char* name;
        bool in_greeting;
        bool allowed;
        const char* outcome;
        const char* sent;  // what the server received as the password, "" for nothing
    } cases[] = {
        {"named in the greeting", true, false,
         "encountered unexpected or invalid data: mysql_cleartext_plugin disabled "
         "(vorn_mysql::protocol::connect::auth_switch:30)",
         ""},
        {"switched to", false, false,
         "encountered unexpected or invalid data: mysql_cleartext_plugin disabled "
         "(vorn_mysql::protocol::connect::auth_switch:30)",
         ""},
        {"switched to when allowed", false, true, "ok", "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes received;
        ScriptedServer server([&](Peer& peer) {
            peer.send(0, test::greeting(caps::MYSQL8,
                                        c.in_greeting ? "mysql_clear_password" : "mysql_native_password",
                                        test::kNonce));
            auto login_packet = peer.recv();
            if (!login_packet) return;
            // This switch request holds only the plugin name and its closing zero, with no nonce
            // after it.
            Bytes sw{0xFE};
            std::string_view name = "mysql_clear_password";
            sw.insert(sw.end(), name.begin(), name.end());
            sw.push_back(0);
            peer.send(2, sw);
            auto answer = peer.recv();
            // A client that refuses hangs up instead of answering, so received stays empty.
            if (!answer) return;
            received = answer->payload;
            peer.send(4, test::ok_packet());
        });
        auto options = options_for(server);
        options.allow_cleartext_plugin = c.allowed;
        EXPECT_EQ(login(options), c.outcome);
        server.join();
        Bytes expected = test::bytes_of(c.sent);
        // An accepted password comes with a closing zero, 7 bytes for "secret". The refused rows
        // stay empty and so match a server that received nothing.
        if (!expected.empty()) expected.push_back(0);
        EXPECT_EQ(received, expected);
    }
}

TEST(ScriptedLogin, UnexpectedAnswersEndTheLoginWithTheirErrors) {
    struct Case {
        const char* name;
        const char* plugin;
        std::uint64_t server_caps;
        // The packet sent in place of the OK after the login request. Its first byte selects the
        // client's path: 0x01 more data, 0xFE a switch, and an empty payload leaves no byte to
        // look at.
        Bytes answer;
        const char* outcome;
    } cases[] = {
        {"fast auth result other than 3 or 4",
         "caching_sha2_password",
         caps::MYSQL8,
         {0x01, 0x02},
         "encountered unexpected or invalid data: unexpected result from fast authentication 0x2 when "
         "expecting 0x03 "
         "(AUTH_OK) or 0x04 (AUTH_CONTINUE) (vorn_mysql::connection::auth:63)"},
        {"more data for mysql_native_password",
         "mysql_native_password",
         caps::MYSQL8,
         {0x01, 0x03},
         "encountered unexpected or invalid data: unexpected packet 0x01 for auth plugin "
         "'mysql_native_password' "
         "during authentication (vorn_mysql::connection::auth:68)"},
        {"more data without a plugin",
         "mysql_native_password",
         caps::MYSQL8 & ~caps::PLUGIN_AUTH,
         {0x01},
         "encountered unexpected or invalid data: unexpected packet 0x01 during authentication "
         "(vorn_mysql::connection::establish:176)"},
        {"switch with a short nonce",
         "mysql_native_password",
         caps::MYSQL8,
         {0xFE, 'm', 'y', 's', 'q', 'l', '_', 'n', 'a', 't', 'i', 'v', 'e',
          '_',  'p', 'a', 's', 's', 'w', 'o', 'r', 'd', 0,   1,   2,   3},
         "encountered unexpected or invalid data: expected 21 bytes but found 3 bytes "
         "(vorn_mysql::protocol::connect::auth_switch:46)"},
        {"switch to an unknown plugin",
         "mysql_native_password",
         caps::MYSQL8,
         {0xFE, 'd', 'i', 'a', 'l', 'o', 'g', 0},
         "encountered unexpected or invalid data: unknown authentication plugin: dialog "
         "(vorn_mysql::protocol::auth:36)"},
        {"server refuses", "mysql_native_password", caps::MYSQL8,
         test::err_packet(1045, "28000", "Access denied for user 'alice'"),
         "error returned from database: 1045 (28000): Access denied for user 'alice'"},
        {"empty packet",
         "mysql_native_password",
         caps::MYSQL8,
         {},
         "encountered unexpected or invalid data: Packet empty (vorn_mysql::connection::stream:172)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](Peer& peer) {
            peer.send(0, test::greeting(c.server_caps, c.plugin, test::kNonce));
            if (!peer.recv()) return;
            peer.send(2, c.answer);
            peer.recv();  // wait for the client to hang up
        });
        // The script records nothing for the test to compare, so unlike in the other tests there
        // is no join() before the check.
        EXPECT_EQ(login(options_for(server)), c.outcome);
    }
}

TEST(ScriptedLogin, PublicKeyThatIsNotPemSendsNoPassword) {
    std::optional<Peer::Packet> after_key;
    ScriptedServer server([&](Peer& peer) {
        peer.send(0, test::greeting(caps::MYSQL8, "caching_sha2_password", test::kNonce));
        if (!peer.recv()) return;
        peer.send(2, {0x01, 0x04});
        if (!peer.recv()) return;
        // The 0x01 marker is right but no PEM text follows it, so the client fails while reading
        // the key, after it has asked for one.
        peer.send(4, test::bytes_of("\x01not a key"));
        after_key = peer.recv();
    });
    std::string outcome = login(options_for(server));
    server.join();
    // The 39 characters are the prefix for invalid data. The wording after it is left open.
    EXPECT_EQ(outcome.substr(0, 39), "encountered unexpected or invalid data:") << outcome;
    // An encrypted password would have been the next packet, so the client must hang up without
    // sending another one.
    EXPECT_FALSE(after_key.has_value());
}

TEST(ScriptedLogin, RequiredTlsWithoutServerSupportSendsNothing) {
    std::optional<Peer::Packet> first;
    ScriptedServer server([&](Peer& peer) {
        peer.send(0, test::greeting(caps::MYSQL8, "mysql_native_password", test::kNonce));
        // The greeting does not offer TLS, so this receive has to end with the client hanging up.
        first = peer.recv();
    });
    auto options = options_for(server);
    options.ssl_mode = MySqlSslMode::Required;
    EXPECT_EQ(login(options),
              "error occurred while attempting to establish a TLS connection: server does not support TLS");
    server.join();
    // Not even the login request may arrive, because it would carry the user name and the
    // password's scramble over a plain connection.
    EXPECT_FALSE(first.has_value());
}

}  // namespace
}  // namespace vorn::mysql::connection
