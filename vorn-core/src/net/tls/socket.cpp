/*
 * Runs a TLS client by alternating OpenSSL calls with transfers of ciphertext. The usual cycle is
 * to call OpenSSL, send what it produced with push, and fetch more with pull when it wants input.
 * Ciphertext that the inner socket does not take stays in outgoing_, in order, for the next push.
 * The try_ methods report would_block instead of waiting, while handshake and the poll_ methods
 * are coroutines that wait on the inner socket. OpenSSL failures become error codes of the two
 * categories defined here.
 */
#include "vorn-core/src/net/tls/socket.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <asio/error.hpp>
#include <string>

namespace vorn::core::net::tls {

namespace {

class OpensslCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "openssl"; }
    std::string message(int code) const override {
        std::array<char, 256> text{};
        // The step through unsigned int prevents sign extension: a code such as 0x80000002 is
        // negative as an int and would otherwise widen to 0xFFFFFFFF80000002 where long has 64
        // bits.
        ERR_error_string_n(static_cast<unsigned long>(static_cast<unsigned int>(code)), text.data(),
                           text.size());
        return text.data();
    }
};

class CertificateCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "certificate"; }
    std::string message(int code) const override {
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(code);
    }
};

// Ciphertext kept waiting for the inner socket before writes report would_block.
constexpr std::size_t kMaxOutgoing = 64 * 1024;

}  // namespace

const std::error_category& openssl_category() {
    // Error codes compare categories by address, so there must be a single instance.
    static const OpensslCategory category;
    return category;
}

const std::error_category& certificate_category() {
    static const CertificateCategory category;
    return category;
}

std::error_code last_openssl_error() {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    // An error code with value 0 would test as success, so an empty queue is given a real error
    // instead.
    if (code == 0) return std::make_error_code(std::errc::protocol_error);
    return {static_cast<int>(static_cast<unsigned int>(code)), openssl_category()};
}

std::string openssl_message(std::string_view fallback) {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

TlsSocket::TlsSocket(SslPtr ssl, BoxSocket inner) : ssl_(std::move(ssl)), inner_(std::move(inner)) {
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    // An empty read BIO means "no data yet", not end of stream.
    BIO_set_mem_eof_return(rbio_, -1);
    // Hands both BIOs over to the SSL object, which frees them; the raw pointers are valid as long
    // as ssl_ is.
    SSL_set_bio(ssl_.get(), rbio_, wbio_);
}

std::error_code TlsSocket::failure(int reason) {
    if (reason == SSL_ERROR_SSL) {
        long verify = SSL_get_verify_result(ssl_.get());
        // During the handshake a failed verification is the more useful cause, so it replaces the
        // general OpenSSL error. Once the handshake is finished, the queue tells what went wrong.
        if (verify != X509_V_OK && !SSL_is_init_finished(ssl_.get())) {
            ERR_clear_error();
            return {static_cast<int>(verify), certificate_category()};
        }
        return last_openssl_error();
    }
    if (reason == SSL_ERROR_SYSCALL || reason == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return asio::error::eof;
    }
    return last_openssl_error();
}

std::error_code TlsSocket::push() {
    std::array<std::uint8_t, 16 * 1024> chunk;
    for (;;) {
        int n = BIO_read(wbio_, chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) break;
        // New ciphertext goes behind what is left from earlier calls, because TLS records must
        // arrive in the order they were made.
        outgoing_.insert(outgoing_.end(), chunk.begin(), chunk.begin() + n);
    }
    while (!outgoing_.empty()) {
        auto n = inner_->try_write(outgoing_);
        // On would_block the unsent rest stays in outgoing_, so calling again loses and repeats
        // nothing.
        if (!n) return n.error();
        // A write that takes nothing counts as a closed stream; otherwise this loop would never
        // end.
        if (*n == 0) return asio::error::eof;
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    return {};
}

asio::awaitable<std::error_code> TlsSocket::push_all() {
    for (;;) {
        auto ec = push();
        // Success leaves here too, as an empty code; only would_block leads to a wait and another
        // try.
        if (ec != asio::error::would_block) co_return ec;
        if (auto wait = co_await inner_->poll_write_ready()) co_return wait;
    }
}

IoResult<std::size_t> TlsSocket::pull() {
    // The end of the stream is remembered, so the inner socket is not read again after it.
    if (inner_eof_) return std::size_t{0};
    std::array<std::uint8_t, 16 * 1024> chunk;
    auto n = inner_->try_read(chunk);
    if (!n) return n;
    if (*n == 0) {
        inner_eof_ = true;
        return std::size_t{0};
    }
    BIO_write(rbio_, chunk.data(), static_cast<int>(*n));
    return *n;
}

asio::awaitable<std::error_code> TlsSocket::handshake() {
    SSL_set_connect_state(ssl_.get());
    for (;;) {
        // SSL_get_error also looks at the error queue, so an old entry could make a plain request
        // for more data look like a failure.
        ERR_clear_error();
        int r = SSL_do_handshake(ssl_.get());
        // The last handshake message may still be in wbio_, and the server needs it.
        if (r == 1) co_return co_await push_all();
        int reason = SSL_get_error(ssl_.get(), r);
        if (reason == SSL_ERROR_WANT_WRITE) {
            if (auto ec = co_await push_all()) co_return ec;
            continue;
        }
        if (reason != SSL_ERROR_WANT_READ) {
            auto ec = failure(reason);
            // Let the server see our alert before the caller drops the socket.
            (void)push();
            co_return ec;
        }
        // Our messages must leave before we wait for an answer, or both sides would wait for each
        // other.
        if (auto ec = co_await push_all()) co_return ec;
        for (;;) {
            auto n = pull();
            if (n && *n == 0) co_return asio::error::eof;
            // Some ciphertext has arrived, so OpenSSL gets another turn, even if it is only part
            // of a record.
            if (n) break;
            if (n.error() != asio::error::would_block) co_return n.error();
            if (auto ec = co_await inner_->poll_read_ready()) co_return ec;
        }
    }
}

IoResult<std::size_t> TlsSocket::try_read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return std::size_t{0};
    for (;;) {
        ERR_clear_error();
        std::size_t got = 0;
        if (SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got) == 1) return got;
        int reason = SSL_get_error(ssl_.get(), 0);
        // The peer closed the TLS stream properly, which callers see as a read of zero bytes.
        if (reason == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            // End of the inner stream without a close notification reads as
            // end of stream; the layer above knows whether bytes were owed.
            if (inner_eof_) {
                ERR_clear_error();
                return std::size_t{0};
            }
            return fail(failure(reason));
        }
        // Reading may have produced records to send (alerts, key updates).
        if (auto ec = push(); ec && ec != asio::error::would_block) return fail(ec);
        auto n = pull();
        // This is also how would_block reaches the caller, once neither OpenSSL nor the inner
        // socket has more to give.
        if (!n) return fail(n.error());
        if (*n == 0) return std::size_t{0};
    }
}

IoResult<std::size_t> TlsSocket::try_write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::size_t{0};
    if (auto ec = push(); ec && ec != asio::error::would_block) return fail(ec);
    // Holds back new plaintext while 64 KiB or more of ciphertext waits, which bounds the queue
    // when the peer reads slowly.
    if (outgoing_.size() >= kMaxOutgoing) return fail(std::error_code(asio::error::would_block));
    // A call given 100,000 bytes offers OpenSSL 65,536 at most; the caller goes by the returned
    // count and offers the rest again.
    std::size_t take = std::min(bytes.size(), kMaxOutgoing);
    ERR_clear_error();
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), bytes.data(), take, &written) != 1)
        return fail(failure(SSL_get_error(ssl_.get(), 0)));
    // The plaintext is already encrypted and queued, so would_block is not reported here: the
    // caller would send the same bytes twice.
    if (auto ec = push(); ec && ec != asio::error::would_block) return fail(ec);
    return written;
}

asio::awaitable<std::error_code> TlsSocket::poll_read_ready() {
    // Data already held by OpenSSL or rbio_ does not make the inner socket readable again, so
    // waiting on it could last forever.
    if (SSL_pending(ssl_.get()) > 0 || BIO_ctrl_pending(rbio_) > 0 || inner_eof_) co_return std::error_code{};
    // The peer may be waiting for our pending records before it sends anything.
    if (auto ec = co_await push_all()) co_return ec;
    co_return co_await inner_->poll_read_ready();
}

asio::awaitable<std::error_code> TlsSocket::poll_write_ready() {
    auto ec = push();
    if (ec != asio::error::would_block) co_return ec;
    // One wait only: ciphertext can still be queued afterwards, and the next try_write pushes it
    // before accepting more.
    co_return co_await inner_->poll_write_ready();
}

asio::awaitable<std::error_code> TlsSocket::poll_flush() {
    // Ciphertext has to be in the inner socket before flushing that socket can cover it.
    if (auto ec = co_await push_all()) co_return ec;
    co_return co_await inner_->flush();
}

std::error_code TlsSocket::try_flush() {
    if (auto ec = push()) return ec;
    return inner_->try_flush();
}

asio::awaitable<std::error_code> TlsSocket::poll_shutdown() {
    if (!close_notify_sent_) {
        ERR_clear_error();
        // Queues our close notification in wbio_ without waiting for the peer's. The flag keeps a
        // repeated call from doing this again.
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
        close_notify_sent_ = true;
    }
    // The inner socket is shut down even if this fails, and this result, not the inner one, is
    // what the caller gets.
    auto ec = co_await push_all();
    (void)co_await inner_->poll_shutdown();
    co_return ec;
}

}  // namespace vorn::core::net::tls
