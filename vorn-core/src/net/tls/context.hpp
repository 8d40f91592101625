#pragma once
// The TLS client context of one set of TLS settings: the trusted roots, the
// client certificate and key, and whether the server's certificate is
// checked. Building a context is the costly part of a TLS connect (OpenSSL's
// context itself, the CA file parsed, a root store), so contexts are kept for
// the life of the process and shared by every connection with the same
// settings.
//
// A context is found by a digest of everything that goes into it: the two
// check flags and the bytes of the CA file, the client certificate and the
// client key as they were read for this connection. A file that changed is
// therefore a different key and gets a context of its own; connections with
// different settings never share one. The server's name is not part of a
// context: each connection sets and checks its own. Only contexts that built
// are kept; a failure is reported again by the next connection.
//
// A verifying context trusts the system's roots (`roots.hpp`) and the
// certificates of the CA file.

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/net/tls/mod.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::core::net::tls {

struct CtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
// A reference to a context (OpenSSL counts them; a connection's SSL object
// holds one of its own).
using CtxPtr = std::unique_ptr<SSL_CTX, CtxDeleter>;

// How many contexts the process keeps; the least recently used goes first.
inline constexpr std::size_t kContextCacheCapacity = 16;

// The context for `settings`: the one kept for the same settings, or a new
// one, which is then kept. Safe to call from any thread. Failures are those
// of building: TLS errors, configuration errors for the client key and
// certificate pairing.
Result<CtxPtr, Error> client_context(const TlsClientSettings& settings);

}  // namespace vorn::core::net::tls
