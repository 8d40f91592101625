// The login-phase messages and the plugin cryptography, decoded and encoded
// without any I/O.

#include <gtest/gtest.h>

#include "vorn-mysql/src/connection/auth.hpp"
#include "vorn-mysql/src/protocol/connect/auth_switch.hpp"
#include "vorn-mysql/src/protocol/connect/handshake.hpp"
#include "vorn-mysql/src/protocol/connect/handshake_response.hpp"
#include "vorn-mysql/tests/server/scripted_server.hpp"

namespace vorn::mysql::protocol::connect {
namespace {

using test::Bytes;

// The nonce comes out as 20 bytes whatever length the greeting announces. Only 21 (20 bytes plus a
// trailing NUL) matches the data really sent; 0 and 9 must neither shorten the nonce nor fail the
// decoding.
TEST(Greeting, NonceLengthAndCapabilities) {
    struct Case {
        const char* name;
        std::uint8_t data_length;  // the greeting's auth-plugin-data length byte
        std::size_t nonce;
    } cases[] = {{"length 21", 21, 20}, {"length 0", 0, 20}, {"length 9", 9, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes g = test::greeting(test::caps::MYSQL8, "caching_sha2_password", test::kNonce);
        // The length byte follows version, id, nonce part 1, filler, caps, collation, status, caps.
        std::size_t at = 1 + 7 + 4 + 8 + 1 + 2 + 1 + 2 + 2;
        // The sum gives index 28. Its 7 is "8.0.36" plus a NUL, so a default version text of
        // another length would move the byte and this line would overwrite a different field.
        g[at] = c.data_length;
        auto h = Handshake::decode(g);
        ASSERT_TRUE(h.has_value()) << h.error().display();
        EXPECT_EQ(h->auth_plugin_data.size(), c.nonce);
        EXPECT_EQ(h->auth_plugin, AuthPlugin::CachingSha2Password);
        EXPECT_EQ(h->server_version, "8.0.36");
    }
    // A MariaDB greeting (no MYSQL bit) contributes its extended bits; unknown bits are dropped.
    auto maria =
        Handshake::decode(test::greeting((test::caps::MYSQL8 & ~test::caps::MYSQL) | 0xFF00000000ull,
                                         "mysql_native_password", test::kNonce, "5.5.5-10.11.6-MariaDB"));
    ASSERT_TRUE(maria.has_value());
    // 0xFF00000000 sets bits 32 to 39. After the shift 0x3F is left, so bits 32 to 37 are kept and
    // bits 38 and 39 are dropped.
    EXPECT_EQ(maria->server_capabilities.bits >> 32, 0x3Fu);
    // The same high bits are sent with the MYSQL bit set, and then none of them may reach the
    // capabilities.
    auto mysql = Handshake::decode(
        test::greeting(test::caps::MYSQL8 | 0xFF00000000ull, "mysql_native_password", test::kNonce));
    ASSERT_TRUE(mysql.has_value());
    EXPECT_EQ(mysql->server_capabilities.bits >> 32, 0u);
}

// A piece that is absent or does not fit a 16-bit number becomes 0 without shifting the others:
// 70000 exceeds 65535, so "70000.1.2" gives 0, 1, 2. Splitting at the dots makes the third piece
// of the MariaDB text "5-10", which is no number and also gives 0.
TEST(Greeting, ServerVersionPieces) {
    struct Case {
        const char* text;
        std::array<std::uint16_t, 3> version;
    } cases[] = {{"8.0.36", {8, 0, 36}},   {"5.5.5-10.11.6-MariaDB", {5, 5, 0}},
                 {"8", {8, 0, 0}},         {"", {0, 0, 0}},
                 {"70000.1.2", {0, 1, 2}}, {"a.b.c.d", {0, 0, 0}}};
    for (const auto& c : cases) EXPECT_EQ(parse_server_version(c.text), c.version) << c.text;
}

TEST(AuthSwitch, DecodingRules) {
    // The payload is 0xFE, the plugin name, a NUL and then the data exactly as given. A nonce has
    // to bring its own trailing NUL.
    auto request = [](std::string_view plugin, Bytes data) {
        Bytes p{0xFE};
        p.insert(p.end(), plugin.begin(), plugin.end());
        p.push_back(0);
        p.insert(p.end(), data.begin(), data.end());
        return p;
    };
    Bytes nonce21 = test::bytes_of("01234567890123456789");
    // With the NUL the data is 21 bytes long. Decoding removes it, so 20 bytes are expected back.
    nonce21.push_back(0);
    auto ok = AuthSwitchRequest::decode_with(request("caching_sha2_password", nonce21), false);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->data, test::bytes_of("01234567890123456789"));
    // The second argument allows the cleartext plugin, which needs no nonce. The same payload is
    // refused below, where the argument is false.
    auto clear = AuthSwitchRequest::decode_with(request("mysql_clear_password", {}), true);
    ASSERT_TRUE(clear.has_value());
    EXPECT_TRUE(clear->data.empty());

    // Each payload breaks one rule: the header byte, the cleartext permission, the nonce length
    // (22 instead of 21), the plugin name, whose case matters, and the NUL that ends the name.
    struct Case {
        Bytes payload;
        const char* message;
    } cases[] = {
        {{0x01, 'x', 0},
         "expected 0xfe (AUTH_SWITCH) but found 0x1 (vorn_mysql::protocol::connect::auth_switch:21)"},
        {request("mysql_clear_password", {}),
         "mysql_cleartext_plugin disabled (vorn_mysql::protocol::connect::auth_switch:30)"},
        {request("mysql_native_password", Bytes(22, 1)),
         "expected 21 bytes but found 22 bytes (vorn_mysql::protocol::connect::auth_switch:46)"},
        {request("Mysql_native_password", nonce21),
         "unknown authentication plugin: Mysql_native_password (vorn_mysql::protocol::auth:36)"},
        {{0xFE, 'a', 'b'}, "expected NUL in byte sequence (vorn_core::io::buf:25)"},
    };
    for (const auto& c : cases) {
        auto out = AuthSwitchRequest::decode_with(c.payload, false);
        ASSERT_FALSE(out.has_value()) << c.message;
        // The whole text is compared, including the location in parentheses, so a change to either
        // in the decoder must be repeated here.
        EXPECT_EQ(out.error().display(), std::string("encountered unexpected or invalid data: ") + c.message);
    }
}

TEST(LoginRequest, EncodingRules) {
    Capabilities caps = Capabilities::from_bits_truncate(0x12FAB02 | Capabilities::CONNECT_WITH_DB);
    HandshakeResponse r;
    r.collation = 224;
    r.username = "bob";
    // 300 is more than a single length byte can hold, so the two encodings of the length part ways
    // below.
    r.auth_response = Bytes(300, 7);
    Bytes out;
    // Without a plugin the PLUGIN_AUTH flag is not sent, and no plugin name.
    ASSERT_TRUE(r.encode_with(out, caps).has_value());
    // The flags are the first four bytes, lowest first. The last byte is widened to unsigned
    // before the shift by 24, since as an int its top bit would land in the sign.
    std::uint32_t sent = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
    EXPECT_EQ(sent & Capabilities::PLUGIN_AUTH, 0u);
    // The sum is 340: 32 fixed bytes, "bob" with its NUL, a three-byte length, the response, and
    // one NUL for the database, which CONNECT_WITH_DB calls for even when it is empty.
    EXPECT_EQ(out.size(), 32u + 4 + 3 + 300 + 1);  // user, lenenc(300), response, empty database
    // The response length starts at 32 + 4 = 36. 0xFC announces two bytes, and 0x2C, 0x01 read
    // lowest first are 0x012C = 300.
    EXPECT_EQ(Bytes(out.begin() + 36, out.begin() + 39), (Bytes{0xFC, 0x2C, 0x01}));

    Capabilities one_byte = caps;
    // Without this flag the length has to fit in one byte, so 300 must be refused rather than cut
    // to its low byte, 44.
    one_byte.remove(Capabilities::PLUGIN_AUTH_LENENC_DATA);
    Bytes short_out;
    auto too_long = r.encode_with(short_out, one_byte);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().display(),
              "encountered unexpected or invalid data: auth_response.len() too long: 300 "
              "(vorn_mysql::protocol::connect::handshake_response:56)");
}

}  // namespace
}  // namespace vorn::mysql::protocol::connect

namespace vorn::mysql::connection {
namespace {

using test::Bytes;

TEST(AuthCrypto, ScramblesAndMask) {
    // An empty password is hashed like any other and still gives a full 20-byte digest, not an
    // empty response.
    EXPECT_EQ(scramble_sha1("", test::kNonce).size(), 20u);
    EXPECT_NE(scramble_sha1("", test::kNonce), scramble_sha1("x", test::kNonce));
    EXPECT_EQ(scramble_sha256("pw", test::kNonce).size(), 32u);
    // 30 bytes against a 20-byte key: the key repeats from its start.
    Bytes buffer(30, 0);
    // XOR with zero leaves the key itself in the buffer, so bytes 20 to 29 must equal key bytes 0
    // to 9.
    xor_in_place(buffer, test::kNonce);
    EXPECT_EQ(Bytes(buffer.begin() + 20, buffer.end()),
              Bytes(test::kNonce.begin(), test::kNonce.begin() + 10));
    EXPECT_EQ(to_asciz("ab"), (Bytes{'a', 'b', 0}));
}

TEST(AuthCrypto, RsaOaepEncryptionAndItsFailures) {
    auto identity = test::TestIdentity::make();
    std::string pem = identity.public_pem();
    Bytes key(pem.begin(), pem.end());
    auto cipher = encrypt_rsa_oaep(key, to_asciz("secret"));
    ASSERT_TRUE(cipher.has_value()) << cipher.error();
    // The ciphertext is as long as the modulus, 2048 / 8 = 256 bytes. OAEP uses 2 * 20 + 2 = 42 of
    // them with SHA-1, which leaves the 214 tested below.
    EXPECT_EQ(cipher->size(), 256u);
    EXPECT_EQ(identity.decrypt(*cipher), to_asciz("secret"));

    // The key must be valid UTF-8 before it can be read as PEM. 'a' passes, so the bad byte is
    // reported at index 1.
    EXPECT_EQ(encrypt_rsa_oaep(Bytes{'a', 0xFF}, to_asciz("x")).error(),
              "invalid utf-8 sequence of 1 bytes from index 1");
    EXPECT_FALSE(encrypt_rsa_oaep(test::bytes_of("not a key"), to_asciz("x")).has_value());
    // OAEP with SHA-1 under a 2048-bit key takes at most 214 bytes.
    EXPECT_FALSE(encrypt_rsa_oaep(key, Bytes(215, 'a')).has_value());
}

}  // namespace
}  // namespace vorn::mysql::connection
