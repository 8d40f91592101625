#pragma once
// The client side of a TLS upgrade: trusted roots (the system store plus an
// optional CA file), an optional client certificate and key, how strictly the
// server's certificate is checked, and the handshake over an open socket.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/net/socket/mod.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::core::net {

// Where certificate or key bytes come from: the bytes themselves, or a file.
class CertificateInput {
public:
    struct Inline {
        std::vector<std::uint8_t> bytes;
    };
    struct File {
        std::filesystem::path path;
    };

    CertificateInput(Inline value) : value_(std::move(value)) {}
    CertificateInput(File value) : value_(std::move(value)) {}
    static CertificateInput file(std::filesystem::path path) { return File{std::move(path)}; }

    const std::variant<Inline, File>& value() const { return value_; }
    // The bytes: a copy for Inline, the whole file for File (a read failure is
    // an I/O error).
    asio::awaitable<Result<std::vector<std::uint8_t>, Error>> data() const;
    // "file: /path" for File, the bytes as UTF-8 (invalid sequences replaced)
    // for Inline.
    std::string display() const;

private:
    std::variant<Inline, File> value_;
};

// PEM bytes already read from where the options point, with the display form
// of their origin ("file: /path/ca.pem") for messages.
struct PemInput {
    std::vector<std::uint8_t> bytes;
    std::string display;
};

struct TlsClientSettings {
    // Accept any server certificate (the handshake signatures are still checked).
    bool skip_certificate_check = true;
    // Check the chain against the roots but not the names in the certificate.
    bool skip_hostname_check = true;
    // A DNS name or an IP address (square brackets around an IPv6 literal are
    // ignored).
    std::string server_name;
    std::optional<PemInput> ca_certificates;
    std::optional<PemInput> client_certificate;
    std::optional<PemInput> client_key;
};

// Runs the TLS handshake on `socket` and returns the TLS socket over it.
// Setting-up failures are TLS errors (or configuration errors for the client
// key and certificate pairing); failures during the handshake itself, a
// rejected server certificate included, are I/O errors.
// Reads the input and pairs the bytes with its display form.
asio::awaitable<Result<PemInput, Error>> read_pem(const CertificateInput& input);

asio::awaitable<Result<BoxSocket, Error>> handshake(BoxSocket socket, const TlsClientSettings& settings);

}  // namespace vorn::core::net
