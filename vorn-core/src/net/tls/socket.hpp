#pragma once
// A TLS client socket over any other socket, built on OpenSSL with two memory
// BIOs: OpenSSL reads ciphertext from `rbio` and writes ciphertext to `wbio`;
// this class moves ciphertext between those BIOs and the inner socket with
// the inner socket's non-blocking calls and readiness waits, so TLS runs on
// the same single-threaded runtime as everything else.

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vorn-core/src/net/socket/mod.hpp"

namespace vorn::core::net::tls {

// std::error_code categories for OpenSSL failures: "openssl" carries a packed
// ERR_get_error() code, "certificate" an X509_V_ERR_* verification result.
const std::error_category& openssl_category();
const std::error_category& certificate_category();

// The most recent OpenSSL error as an error code (then clears the queue).
std::error_code last_openssl_error();
// The text of the most recent OpenSSL error, or `fallback` when there is
// none (then clears the queue).
std::string openssl_message(std::string_view fallback);

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

class TlsSocket final : public Socket {
public:
    // Takes a client SSL object that has no BIOs yet, and the inner socket.
    TlsSocket(SslPtr ssl, BoxSocket inner);

    // Runs the client side of the TLS handshake to completion.
    asio::awaitable<std::error_code> handshake();

    IoResult<std::size_t> try_read(std::span<std::uint8_t> buffer) override;
    IoResult<std::size_t> try_write(std::span<const std::uint8_t> bytes) override;
    asio::awaitable<std::error_code> poll_read_ready() override;
    asio::awaitable<std::error_code> poll_write_ready() override;
    asio::awaitable<std::error_code> poll_flush() override;
    std::error_code try_flush() override;
    asio::awaitable<std::error_code> poll_shutdown() override;
    // Every wait of this socket is a wait of the inner one.
    void set_deadline(Deadline deadline) override {
        Socket::set_deadline(deadline);
        inner_->set_deadline(deadline);
    }

    SSL* ssl() const { return ssl_.get(); }

private:
    // Moves ciphertext from `wbio` into `outgoing_` and writes what the inner
    // socket takes now; would_block when some is left.
    std::error_code push();
    // Writes all pending ciphertext, waiting for the inner socket as needed.
    asio::awaitable<std::error_code> push_all();
    // Reads the ciphertext the inner socket has now into `rbio`: a count,
    // 0 at end of stream, or would_block.
    IoResult<std::size_t> pull();
    // The error code of a failed SSL call whose SSL_get_error() is `reason`.
    std::error_code failure(int reason);

    SslPtr ssl_;
    BoxSocket inner_;
    BIO* rbio_ = nullptr;  // owned by ssl_
    BIO* wbio_ = nullptr;  // owned by ssl_
    std::vector<std::uint8_t> outgoing_;
    bool close_notify_sent_ = false;
    bool inner_eof_ = false;
};

}  // namespace vorn::core::net::tls
