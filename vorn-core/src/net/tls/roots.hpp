#pragma once
// The system's trusted roots: OpenSSL's default certificate file (the
// SSL_CERT_FILE variable, else the file OpenSSL was built with) and its
// hashed certificate directory (SSL_CERT_DIR, else the built-in one).
//
// Decoding a certificate costs most in its public key, and the file holds
// well over a hundred, of which a verification needs one or two. So the file
// is read once per process into an index of undecoded certificates by
// subject name, and verification adds to a store, before it looks for a
// name, the certificates of the file with that name (decoded on first use,
// then shared): a store sees the same trust anchors as one that held the
// whole file from the start. The directory is looked up by OpenSSL itself.
//
// The index is read as OpenSSL reads the file: certificates in all three
// spellings ("CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE", the
// last with its trust settings); a file that does not read, or a certificate
// whose subject cannot be found and that does not decode, leaves no
// certificate of the file at all, as with OpenSSL's own loading. (A
// certificate whose subject reads but whose body does not decode is skipped
// alone, when a verification asks for its name.)

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vorn::core::net::tls {

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// A new store of the system's roots, or null when OpenSSL is out of memory.
StorePtr system_root_store();

// How many certificates the default file holds (reading it on first use).
std::size_t system_root_count();

// The whole encoding of the subject name of the DER certificate `der`
// (Certificate, TBSCertificate: [0] version, serial number, signature
// algorithm, issuer, validity, subject), found without decoding anything
// else; nothing when the bytes do not start that way.
std::optional<std::span<const std::uint8_t>> certificate_subject(std::span<const std::uint8_t> der);

// The attribute types of the DER Name `der`, per relative distinguished name
// and sorted within each, as one string; nothing when it does not read as a
// Name. Two names that OpenSSL compares equal have the same shape.
std::optional<std::string> name_shape(std::span<const std::uint8_t> der);

}  // namespace vorn::core::net::tls
