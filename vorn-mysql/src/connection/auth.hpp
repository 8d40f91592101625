#pragma once
// Authentication plugins. The cryptography comes first, free of I/O: password
// scrambles, the XOR mask and RSA-OAEP encryption with a server's public key.

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/protocol/auth.hpp"

namespace vorn::mysql::connection {

using Bytes = std::vector<std::uint8_t>;

// mysql_native_password: SHA1(password) xor SHA1(nonce + SHA1(SHA1(password))).
std::array<std::uint8_t, 20> scramble_sha1(std::string_view password, std::span<const std::uint8_t> nonce);

// caching_sha2_password: SHA256(password) xor SHA256(nonce + SHA256(SHA256(password))).
std::array<std::uint8_t, 32> scramble_sha256(std::string_view password, std::span<const std::uint8_t> nonce);

// `xor_eq` of the protocol (a reserved word in C++): buffer[i] ^= key[i % key.size()]; an empty key leaves
// the buffer as it is.
void xor_in_place(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> key);

// The text's bytes followed by one zero byte.
Bytes to_asciz(std::string_view text);

// Encrypts `plain` with RSA-OAEP (SHA-1 as OAEP and MGF1 digest, no label)
// under the PEM SubjectPublicKeyInfo `pem`. Fails with the text of what went
// wrong: invalid UTF-8, a key that does not parse, or an encryption failure.
Result<Bytes, std::string> encrypt_rsa_oaep(std::span<const std::uint8_t> pem,
                                            std::span<const std::uint8_t> plain);

class MySqlStream;

// The first response of `plugin` to `nonce` (login request or switch answer).
// sha256_password without TLS asks the server for its public key first.
asio::awaitable<Result<Bytes, core::Error>> scramble(protocol::AuthPlugin plugin, MySqlStream& stream,
                                                     std::string_view password,
                                                     std::span<const std::uint8_t> nonce);

// Handles a packet that is neither OK nor an auth switch: true when the login
// is complete, false when the next packet must be awaited.
asio::awaitable<Result<bool, core::Error>> handle(protocol::AuthPlugin plugin, MySqlStream& stream,
                                                  std::span<const std::uint8_t> packet,
                                                  std::string_view password,
                                                  std::span<const std::uint8_t> nonce);

// The password for the server: in clear (with a zero byte) over TLS; else the
// public key is requested with `request_id`, and the password, zero-ended and
// xor-ed with the nonce, is RSA-OAEP encrypted with it.
asio::awaitable<Result<Bytes, core::Error>> encrypt_rsa(MySqlStream& stream, std::uint8_t request_id,
                                                        std::string_view password,
                                                        std::span<const std::uint8_t> nonce);

}  // namespace vorn::mysql::connection
