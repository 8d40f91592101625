/*
 * Turns a password and the server's nonce into the bytes that each authentication plugin sends.
 * The coroutine scramble gives the first answer: a hash mixed with the nonce, the zero-ended
 * password, or the result of encrypt_rsa. After that, handle deals with follow-up packets and may
 * call encrypt_rsa itself. Because encrypt_rsa reads the stream's TLS flag to choose between clear
 * text and encryption, any TLS upgrade has to be finished before these coroutines run.
 */
#include "vorn-mysql/src/connection/auth.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "vorn-core/src/io/utf8.hpp"
#include "vorn-mysql/src/connection/stream.hpp"

namespace vorn::mysql::connection {

namespace {

// N must be the digest's output size, since each digest call fills one N-byte array. The nonce may
// have any length: with SHA-1 and a 20-byte nonce, joined holds 20 + 20 = 40 bytes.
template <std::size_t N, class Digest>
std::array<std::uint8_t, N> scramble(std::string_view password, std::span<const std::uint8_t> nonce,
                                     Digest digest) {
    std::array<std::uint8_t, N> s1{}, s2{}, s3{};
    digest(reinterpret_cast<const std::uint8_t*>(password.data()), password.size(), s1.data());
    digest(s1.data(), s1.size(), s2.data());
    Bytes joined(nonce.begin(), nonce.end());
    joined.insert(joined.end(), s2.begin(), s2.end());
    digest(joined.data(), joined.size(), s3.data());
    // Both arrays are N bytes long, so the key never wraps around here.
    xor_in_place(s1, s3);
    return s1;
}

// A digest fetched from OpenSSL's provider once per process (a fetch per
// call, as the one-shot SHA1() does, costs more than hashing a password), and
// hashing with it. A digest that cannot be had gives an all-zero hash, which
// the server refuses.
class FetchedDigest {
public:
    // A failed fetch leaves md_ null without reporting it; the call operator tests for that on
    // each use.
    FetchedDigest(const char* name, std::size_t size)
        : md_(EVP_MD_fetch(nullptr, name, nullptr)), size_(size) {}
    ~FetchedDigest() { EVP_MD_free(md_); }
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would free it twice.
    FetchedDigest(const FetchedDigest&) = delete;
    FetchedDigest& operator=(const FetchedDigest&) = delete;

    // Writes the `size` bytes of the hash of `data` to `out`.
    void operator()(const std::uint8_t* data, std::size_t len, std::uint8_t* out) const {
        // The size is compared before hashing because EVP_Digest writes the digest's full length,
        // which would overrun `out` if it were larger than size_.
        if (md_ == nullptr || EVP_MD_get_size(md_) != static_cast<int>(size_) ||
            EVP_Digest(data, len, out, nullptr, md_, nullptr) != 1)
            std::fill_n(out, size_, std::uint8_t{0});
    }

private:
    EVP_MD* md_;
    std::size_t size_;
};

// Takes the oldest error from this thread's OpenSSL queue and empties the rest, so that a later
// failure is not explained by a stale entry. The fallback is used when OpenSSL queued nothing.
std::string openssl_error_text(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

// A server that stores only SHA1(SHA1(password)) can check this: it computes the same mask from
// the nonce and its stored hash, xors it away to get SHA1(password), and hashes that once more to
// compare.
std::array<std::uint8_t, 20> scramble_sha1(std::string_view password, std::span<const std::uint8_t> nonce) {
    static const FetchedDigest sha1("SHA1", 20);
    // The digest parameter is taken by value and FetchedDigest cannot be copied, hence the
    // reference wrapper.
    return scramble<20>(password, nonce, std::cref(sha1));
}

std::array<std::uint8_t, 32> scramble_sha256(std::string_view password, std::span<const std::uint8_t> nonce) {
    static const FetchedDigest sha256("SHA256", 32);
    return scramble<32>(password, nonce, std::cref(sha256));
}

// The key repeats when it is shorter than the buffer: with a 20-byte key, buffer[20] is combined
// with key[0] again. Applying the same key twice restores the buffer.
void xor_in_place(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> key) {
    // Also keeps the modulo below from dividing by zero.
    if (key.empty()) return;
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] ^= key[i % key.size()];
}

Bytes to_asciz(std::string_view text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

Result<Bytes, std::string> encrypt_rsa_oaep(std::span<const std::uint8_t> pem,
                                            std::span<const std::uint8_t> plain) {
    if (auto checked = core::io::check_utf8(pem); !checked) return fail(checked.error().display());
    // Drops errors left by earlier OpenSSL calls on this thread, which openssl_error_text would
    // otherwise report as this call's failure.
    ERR_clear_error();
    // The BIO reads `pem` in place without copying it, so those bytes must stay alive until the
    // key is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    if (!bio) return fail(openssl_error_text("out of memory"));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) return fail(openssl_error_text("no public key found in PEM data"));
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        ERR_clear_error();
        return fail(std::string("public key is not an RSA key"));
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    std::size_t out_len = 0;
    // The chain stops at the first failure, so a null context is never used. The last call passes
    // no output buffer and only asks how large the result can be.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, plain.data(), plain.size()) <= 0)
        return fail(openssl_error_text("RSA encryption failed"));
    Bytes out(out_len);
    // out_len goes in as the buffer's size and comes back as the length written. OAEP with SHA-1
    // uses up 42 bytes of the modulus, so a 2048-bit key takes at most 256 - 42 = 214 bytes, the
    // ending zero included.
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &out_len, plain.data(), plain.size()) <= 0)
        return fail(openssl_error_text("message too long for the RSA key"));
    out.resize(out_len);
    return out;
}

using core::Error;
using protocol::AuthPlugin;

asio::awaitable<Result<Bytes, Error>> encrypt_rsa(MySqlStream& stream, std::uint8_t request_id,
                                                  std::string_view password,
                                                  std::span<const std::uint8_t> nonce) {
    // Only TLS counts as a secure channel; a Unix-domain socket does not.
    if (stream.is_tls) co_return to_asciz(password);

    VORN_CO_CHECK(stream.write_packet([&](Bytes& out, auto) { out.push_back(request_id); }));
    VORN_CO_CHECK(co_await stream.flush());

    VORN_CO_TRY(auto packet, co_await stream.recv_packet());
    // The first byte is the server's more-data marker.
    auto key = std::span<const std::uint8_t>(packet).subspan(1);

    Bytes plain = to_asciz(password);
    // The mask covers the ending zero byte too, and it must be applied before encryption, as the
    // server removes it after decrypting.
    xor_in_place(plain, nonce);
    auto encrypted = encrypt_rsa_oaep(key, plain);
    if (!encrypted) co_return fail(Error::protocol(encrypted.error()));
    co_return std::move(*encrypted);
}

// Only sha256_password without TLS exchanges packets here; the other plugins compute their answer
// from the arguments alone.
asio::awaitable<Result<Bytes, Error>> scramble(AuthPlugin plugin, MySqlStream& stream,
                                               std::string_view password,
                                               std::span<const std::uint8_t> nonce) {
    switch (plugin) {
        case AuthPlugin::MySqlNativePassword: {
            auto s = scramble_sha1(password, nonce);
            co_return Bytes(s.begin(), s.end());
        }
        case AuthPlugin::CachingSha2Password: {
            auto s = scramble_sha256(password, nonce);
            co_return Bytes(s.begin(), s.end());
        }
        case AuthPlugin::Sha256Password:
            co_return co_await encrypt_rsa(stream, 0x01, password, nonce);
        case AuthPlugin::MySqlClearPassword:
            co_return to_asciz(password);
    }
    co_return Bytes{};
}

asio::awaitable<Result<bool, Error>> handle(AuthPlugin plugin, MySqlStream& stream,
                                            std::span<const std::uint8_t> packet, std::string_view password,
                                            std::span<const std::uint8_t> nonce) {
    // 0x01 marks extra authentication data, and the byte after it tells how the fast path went. A
    // packet without that byte counts as result 0 and ends in the error below.
    if (plugin == AuthPlugin::CachingSha2Password && !packet.empty() && packet[0] == 0x01) {
        std::uint8_t result = packet.size() > 1 ? packet[1] : 0;
        if (packet.size() > 1 && result == 0x03) co_return true;
        // The server could not settle the login from the hash and wants the password itself. The
        // key request is 0x02 for this plugin, where sha256_password uses 0x01.
        if (packet.size() > 1 && result == 0x04) {
            VORN_CO_TRY(auto response, co_await encrypt_rsa(stream, 0x02, password, nonce));
            VORN_CO_CHECK(stream.write_packet(
                [&](Bytes& out, auto) { out.insert(out.end(), response.begin(), response.end()); }));
            VORN_CO_CHECK(co_await stream.flush());
            co_return false;
        }
        co_return fail(Error::protocol(fmt::format(
            "unexpected result from fast authentication 0x{:x} when expecting 0x03 (AUTH_OK) or 0x04 (AUTH_CONTINUE) (vorn_mysql::connection::auth:63)",
            result)));
    }
    co_return fail(Error::protocol(fmt::format(
        "unexpected packet 0x{:02x} for auth plugin '{}' during authentication (vorn_mysql::connection::auth:68)",
        packet.empty() ? 0 : packet[0], protocol::name(plugin))));
}

}  // namespace vorn::mysql::connection
