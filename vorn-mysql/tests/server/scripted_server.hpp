#pragma once
// A scripted MySQL server on 127.0.0.1 for the cases a real MariaDB cannot
// show. It accepts one connection on a thread of its own and runs a script
// against it with blocking calls (each with a receive timeout, so that no
// test can hang); the script records what it saw for the test to check after
// `join()`. TLS on the server side uses OpenSSL with a certificate made when
// the test runs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A key pair and a self-signed certificate for CN=localhost (and the DNS name
// localhost), made at run time.
struct TestIdentity {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;

    static TestIdentity make() {
        TestIdentity id;
        id.key.reset(EVP_RSA_gen(2048), EVP_PKEY_free);
        id.cert.reset(X509_new(), X509_free);
        X509* cert = id.cert.get();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, id.key.get());
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        // Host names are checked against the subjectAltName only.
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost")) {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        X509_sign(cert, id.key.get(), EVP_sha256());
        return id;
    }

    // The public key as a PEM SubjectPublicKeyInfo, the certificate and the
    // private key as PEM.
    std::string public_pem() const {
        return pem_text([&](BIO* bio) { PEM_write_bio_PUBKEY(bio, key.get()); });
    }
    std::string cert_pem() const {
        return pem_text([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); });
    }
    std::string key_pem() const {
        return pem_text([&](BIO* bio) {
            PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
    }

    // What `write` writes to a memory BIO.
    template <class Write>
    static std::string pem_text(Write write) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        write(bio.get());
        char* data = nullptr;
        long len = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(len));
    }

    // RSA-OAEP (SHA-1) decryption with the private key; empty on failure.
    Bytes decrypt(const Bytes& cipher) const {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        std::size_t len = 0;
        if (EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0 ||
            EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher.data(), cipher.size()) <= 0)
            return {};
        Bytes out(len);
        if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, cipher.data(), cipher.size()) <= 0) return {};
        out.resize(len);
        return out;
    }
};

// The server's end of one connection.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() {
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Raw bytes; false when the client has gone.
    bool send_raw(const Bytes& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            long n = ssl_ ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                          : ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One packet with the given sequence id (payload below 16 MiB).
    bool send(std::uint8_t seq, const Bytes& payload) {
        Bytes packet{static_cast<std::uint8_t>(payload.size()),
                     static_cast<std::uint8_t>(payload.size() >> 8),
                     static_cast<std::uint8_t>(payload.size() >> 16), seq};
        packet.insert(packet.end(), payload.begin(), payload.end());
        return send_raw(packet);
    }

    // Exactly n bytes, or nothing when the client closed or went quiet.
    std::optional<Bytes> recv_exact(std::size_t n) {
        Bytes out(n);
        std::size_t got = 0;
        while (got < n) {
            long r = ssl_ ? SSL_read(ssl_, out.data() + got, static_cast<int>(n - got))
                          : ::recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0) return std::nullopt;
            got += static_cast<std::size_t>(r);
        }
        return out;
    }

    struct Packet {
        std::uint8_t seq;
        Bytes payload;
    };

    std::optional<Packet> recv() {
        auto header = recv_exact(4);
        if (!header) return std::nullopt;
        std::size_t len = (*header)[0] | ((*header)[1] << 8) | ((*header)[2] << 16);
        auto payload = recv_exact(len);
        if (!payload) return std::nullopt;
        return Packet{(*header)[3], std::move(*payload)};
    }

    // Server side of a TLS handshake with `identity`.
    bool start_tls(const TestIdentity& identity) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, identity.cert.get());
        SSL_CTX_use_PrivateKey(ctx_, identity.key.get());
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }

    // Closes the connection now.
    void close() {
        if (ssl_) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// Listens on an ephemeral port of 127.0.0.1; `script` runs on its own thread
// for the first connection (or for each of the first `connections`, one after
// another, told which one it is).
class ScriptedServer {
public:
    // `timeout` bounds every blocking receive of the script.
    explicit ScriptedServer(std::function<void(Peer&)> script,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
        : ScriptedServer([script = std::move(script)](Peer& peer, std::size_t) { script(peer); }, 1,
                         timeout) {}
    ScriptedServer(std::function<void(Peer&, std::size_t)> script, std::size_t connections,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, script = std::move(script), connections, timeout] {
            timeval tv{static_cast<time_t>(timeout.count() / 1000),
                       static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
            timeval accept_timeout{5, 0};
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &accept_timeout, sizeof accept_timeout);
            for (std::size_t index = 0; index < connections; ++index) {
                int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                Peer peer(fd);
                script(peer, index);
            }
        });
    }
    ~ScriptedServer() {
        join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Capability bits used by the scripts.
namespace caps {
inline constexpr std::uint64_t MYSQL = 0x1, CONNECT_WITH_DB = 0x8, PROTOCOL_41 = 0x200, SSL = 0x800,
                               SECURE_CONNECTION = 0x8000, PLUGIN_AUTH = 0x80000,
                               PLUGIN_AUTH_LENENC_DATA = 0x200000, DEPRECATE_EOF = 0x1000000;
// What a MySQL 8 server offers (lower 32 bits), without SSL.
inline constexpr std::uint64_t MYSQL8 = 0xDFFFF7FF & ~SSL;
}  // namespace caps

// A greeting (protocol 10) with a 20-byte nonce.
inline Bytes greeting(std::uint64_t server_caps, std::string_view plugin, const Bytes& nonce,
                      std::string_view version = "8.0.36") {
    Bytes out{10};
    out.insert(out.end(), version.begin(), version.end());
    out.push_back(0);
    out.insert(out.end(), {7, 0, 0, 0});
    out.insert(out.end(), nonce.begin(), nonce.begin() + 8);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(server_caps));
    out.push_back(static_cast<std::uint8_t>(server_caps >> 8));
    out.push_back(45);
    out.insert(out.end(), {2, 0});
    out.push_back(static_cast<std::uint8_t>(server_caps >> 16));
    out.push_back(static_cast<std::uint8_t>(server_caps >> 24));
    out.push_back(static_cast<std::uint8_t>(nonce.size() + 1));
    out.insert(out.end(), 6, 0);
    for (int i = 4; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(server_caps >> (8 * i)));
    out.insert(out.end(), nonce.begin() + 8, nonce.end());
    out.push_back(0);
    out.insert(out.end(), plugin.begin(), plugin.end());
    out.push_back(0);
    return out;
}

inline Bytes ok_packet(std::uint64_t affected = 0, std::uint16_t status = 2) {
    return Bytes{0x00,
                 static_cast<std::uint8_t>(affected),
                 0,
                 static_cast<std::uint8_t>(status),
                 static_cast<std::uint8_t>(status >> 8),
                 0,
                 0};
}

inline Bytes err_packet(std::uint16_t code, std::string_view state, std::string_view message) {
    Bytes out{0xFF, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8), '#'};
    out.insert(out.end(), state.begin(), state.end());
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

inline const Bytes kNonce = bytes_of("abcdefghijklmnopqrst");

// One packet: the 4-byte header and the payload (below 16 MiB).
inline Bytes framed(std::uint8_t seq, const Bytes& payload) {
    Bytes out{static_cast<std::uint8_t>(payload.size()), static_cast<std::uint8_t>(payload.size() >> 8),
              static_cast<std::uint8_t>(payload.size() >> 16), seq};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A column definition (protocol 41) of column `name` in table db.t.
inline Bytes column_definition(std::string_view name, std::uint8_t type, std::uint16_t flags) {
    Bytes out;
    auto lenenc_str = [&](std::string_view s) {
        out.push_back(static_cast<std::uint8_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    };
    lenenc_str("def");
    lenenc_str("db");
    lenenc_str("t");
    lenenc_str("t");
    lenenc_str("");
    lenenc_str(name);
    out.push_back(0x0C);
    out.insert(out.end(), {0x2D, 0x00, 0xFF, 0x00, 0x00, 0x00, type, static_cast<std::uint8_t>(flags),
                           static_cast<std::uint8_t>(flags >> 8), 0x00, 0x00, 0x00});
    return out;
}

// The parsed parts of a login request.
struct LoginRequest {
    std::uint32_t caps = 0;
    std::uint32_t extended_caps = 0;
    std::uint8_t collation = 0;
    std::string user;
    Bytes auth_response;
    std::optional<std::string> database;
    std::optional<std::string> plugin;
};

// Parses a login request the way a server does (length-encoded auth data, as
// this client always asks for PLUGIN_AUTH_LENENC_DATA); nothing when malformed.
inline std::optional<LoginRequest> parse_login(const Bytes& p) {
    if (p.size() < 32) return std::nullopt;
    LoginRequest r;
    r.caps = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    r.collation = p[8];
    r.extended_caps = p[28] | (p[29] << 8) | (p[30] << 16) | (static_cast<std::uint32_t>(p[31]) << 24);
    std::size_t at = 32;
    auto cstr = [&]() -> std::optional<std::string> {
        std::size_t end = at;
        while (end < p.size() && p[end] != 0) ++end;
        if (end >= p.size()) return std::nullopt;
        std::string s(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(end));
        at = end + 1;
        return s;
    };
    auto user = cstr();
    if (!user) return std::nullopt;
    r.user = *user;
    if (at >= p.size()) return std::nullopt;
    std::size_t len = p[at++];
    if (len == 0xFC) {
        if (at + 2 > p.size()) return std::nullopt;
        len = p[at] | (p[at + 1] << 8);
        at += 2;
    }
    if (at + len > p.size()) return std::nullopt;
    r.auth_response.assign(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + len));
    at += len;
    if (r.caps & caps::CONNECT_WITH_DB) r.database = cstr();
    if (r.caps & caps::PLUGIN_AUTH) r.plugin = cstr();
    return r;
}

}  // namespace vorn::test
