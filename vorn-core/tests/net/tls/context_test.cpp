// The TLS context cache, the system's root file read by name, and the fast
// PEM reader against OpenSSL's.

#include "vorn-core/src/net/tls/context.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <stdlib.h>

#include <asio/this_coro.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/net/tls/pem.hpp"
#include "vorn-core/src/net/tls/roots.hpp"
#include "vorn-core/tests/temp_dir.hpp"
#include "vorn-mysql/tests/net/support.hpp"
#include "vorn-mysql/tests/server/scripted_server.hpp"

namespace vorn::core::net::tls {
namespace {

using test::Bytes;
using test::Peer;
using test::ScriptedServer;
using test::TestIdentity;

PemInput pem(const std::string& text) {
    return PemInput{Bytes(text.begin(), text.end()), "inline"};
}

Bytes der_of(X509* cert) {
    unsigned char* out = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so it has to be copied and
    // then released with OPENSSL_free.
    int len = i2d_X509(cert, &out);
    Bytes der(out, out + len);
    OPENSSL_free(out);
    return der;
}

// The address of the context `settings` get, or the error text.
std::variant<SSL_CTX*, std::string> context_of(const TlsClientSettings& settings) {
    // The owning pointer is released when this function returns, so the address serves only to
    // tell contexts apart. It stays meaningful as long as the cache keeps the context alive; the
    // address of a freed one could be handed out again.
    auto ctx = client_context(settings);
    if (!ctx) return ctx.error().display();
    return ctx->get();
}

TEST(ClientContext, SameSettingsShareAContextAndEveryInputIsPartOfTheKey) {
    static const auto first = TestIdentity::make();
    static const auto second = TestIdentity::make();
    TlsClientSettings base;
    // Checking has to be on here, because the CA file only matters to the context when
    // certificates are verified.
    base.skip_certificate_check = false;
    base.server_name = "localhost";
    base.ca_certificates = pem(first.cert_pem());
    auto shared = context_of(base);
    ASSERT_TRUE(std::holds_alternative<SSL_CTX*>(shared)) << std::get<std::string>(shared);
    EXPECT_EQ(context_of(base), shared);

    // The server's name is set per connection, not in the context.
    TlsClientSettings other_host = base;
    other_host.server_name = "db.example";
    EXPECT_EQ(context_of(other_host), shared);

    // Each variant below differs from `base` in one input. The client certificate and key change
    // as a pair, since one without the other is a configuration error.
    TlsClientSettings other_ca = base;
    other_ca.ca_certificates = pem(second.cert_pem());
    TlsClientSettings no_ca = base;
    no_ca.ca_certificates.reset();
    TlsClientSettings host_checked = base;
    host_checked.skip_hostname_check = false;
    TlsClientSettings unchecked = base;
    unchecked.skip_certificate_check = true;
    TlsClientSettings client = base;
    client.client_certificate = pem(first.cert_pem());
    client.client_key = pem(first.key_pem());
    TlsClientSettings other_client = client;
    other_client.client_certificate = pem(second.cert_pem());
    other_client.client_key = pem(second.key_pem());
    std::vector<SSL_CTX*> seen{std::get<SSL_CTX*>(shared)};
    for (const auto* settings : {&other_ca, &no_ca, &host_checked, &unchecked, &client, &other_client}) {
        auto ctx = context_of(*settings);
        ASSERT_TRUE(std::holds_alternative<SSL_CTX*>(ctx)) << std::get<std::string>(ctx);
        // A new context must differ from every one seen so far, not just from the base, so two
        // variants that wrongly shared a key would be noticed.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), std::get<SSL_CTX*>(ctx)), seen.end());
        seen.push_back(std::get<SSL_CTX*>(ctx));
        // Asking a second time must find the context just made; otherwise distinct addresses could
        // simply mean that nothing is cached.
        EXPECT_EQ(context_of(*settings), ctx) << "kept";
    }
    // Without the check, the CA file goes into no context.
    TlsClientSettings unchecked_other_ca = unchecked;
    unchecked_other_ca.ca_certificates = pem(second.cert_pem());
    // Both settings skip the check and differ only in the CA file, so they must share one context.
    EXPECT_EQ(context_of(unchecked_other_ca), context_of(unchecked));

    // Failures are not kept: the same settings fail again with the same error.
    TlsClientSettings broken = base;
    broken.ca_certificates = pem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    // The second round would show a cached failure or a half-built context, if one had been stored
    // by the first.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(context_of(broken), (std::variant<SSL_CTX*, std::string>(
                                          "error occurred while attempting to establish a TLS connection: "
                                          "Invalid certificate inline")));
}

TEST(ClientContext, AtMostTheCapacityIsKeptAndAnEvictedContextStaysUsable) {
    // Holding every context keeps the evicted one from being freed. Its address cannot be reused
    // then, which is what makes the later comparison of addresses meaningful.
    std::vector<CtxPtr> held;
    std::vector<SSL_CTX*> first_round;
    auto settings = [](std::size_t i) {
        TlsClientSettings s;
        s.server_name = "localhost";
        s.skip_certificate_check = false;
        // The number makes each text, and so each cache key, different.
        s.ca_certificates = pem("not a certificate " + std::to_string(i));  // no sections: roots only
        return s;
    };
    // The bound is inclusive, so one more context is made than the cache keeps: with a capacity of
    // 4 it would be 0 to 4, five in all.
    for (std::size_t i = 0; i <= kContextCacheCapacity; ++i) {
        auto ctx = client_context(settings(i));
        ASSERT_TRUE(ctx) << ctx.error().display();
        first_round.push_back(ctx->get());
        held.push_back(std::move(*ctx));
    }
    // The first was evicted by the last: a new context, while the old one
    // is still alive for whoever holds it.
    auto again = client_context(settings(0));
    ASSERT_TRUE(again);
    EXPECT_NE(again->get(), first_round[0]);
    // The evicted context still answers through the pointer held here, with the verification mode
    // it was built with.
    EXPECT_EQ(SSL_CTX_get_verify_mode(held[0].get()), SSL_VERIFY_PEER);
    // Making the first one anew pushed out another entry. The most recent of the first round must
    // not be the one that went.
    auto newest = client_context(settings(kContextCacheCapacity));
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->get(), first_round.back());
}

// In a process of its own: the default file is made here and named by
// SSL_CERT_FILE before anything reads the system's roots. 0 when a server
// whose certificate is in that file verifies, with its host name.
int verify_against_a_default_file_made_here() {
    // The peer may still be writing when the client hangs up.
    std::signal(SIGPIPE, SIG_IGN);
    test::TempDir dir;
    auto trusted = TestIdentity::make();
    auto unrelated = TestIdentity::make();
    // Comment lines, the other certificate of the same name first: the right
    // one is found by its name among others.
    auto file = dir.path() / "bundle.pem";
    // The temporary stream is closed at the end of the statement, so the whole bundle is on disk
    // before the roots are read.
    std::ofstream(file) << "# system roots\n" + unrelated.cert_pem() + "\n# the test CA\n" +
                               trusted.cert_pem();
    // An empty directory takes the place of the machine's own certificate directory, so only the
    // bundle can supply trust.
    std::filesystem::create_directory(dir.path() / "certs");
    setenv("SSL_CERT_FILE", file.c_str(), 1);
    setenv("SSL_CERT_DIR", (dir.path() / "certs").c_str(), 1);
    // The bundle holds two certificates, and any other count gives exit code 2. This separates a
    // bundle that was read wrongly from a handshake that failed, which gives 1.
    if (system_root_count() != 2) return 2;

    ScriptedServer server([&](Peer& peer) { peer.start_tls(trusted); });
    // No CA file is set, so the server can only be verified through the default file prepared
    // above.
    TlsClientSettings settings;
    settings.skip_certificate_check = false;
    settings.skip_hostname_check = false;
    settings.server_name = "localhost";
    auto out = test::run([&]() -> asio::awaitable<Result<BoxSocket, Error>> {
        auto socket = co_await connect_tcp("127.0.0.1", server.port());
        if (!socket) co_return fail(Error(to_io_error(socket.error())));
        co_return co_await handshake(std::move(*socket), settings);
    }());
    return out && out->has_value() ? 0 : 1;
}

TEST(SystemRoots, CertificatesOfTheDefaultFileAreTrustedByName) {
    // This style starts the test program afresh for the child and does not merely fork it. System
    // roots already loaded by an earlier test would otherwise be inherited, and the environment
    // variables would come too late.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(verify_against_a_default_file_made_here()), ::testing::ExitedWithCode(0), "");
}

TEST(SystemRoots, SubjectAndShapeOfACertificate) {
    auto identity = TestIdentity::make();
    Bytes der = der_of(identity.cert.get());
    auto subject = certificate_subject(der);
    ASSERT_TRUE(subject);
    const unsigned char* expected = nullptr;
    std::size_t len = 0;
    // OpenSSL's own encoding of the subject is the reference; the bytes cut out of the certificate
    // must match it exactly.
    ASSERT_EQ(X509_NAME_get0_der(X509_get_subject_name(identity.cert.get()), &expected, &len), 1);
    EXPECT_EQ(Bytes(subject->begin(), subject->end()), Bytes(expected, expected + len));
    // With the last byte missing, the outer length no longer fits the data, so no subject may be
    // returned even though the subject itself is still complete.
    EXPECT_FALSE(certificate_subject(std::span(der).first(der.size() - 1)));

    // Names OpenSSL compares equal (case and string type differ) have one
    // shape; another attribute type gives another.
    auto name = [](const char* field, int type, const char* value) {
        std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> out(X509_NAME_new(), X509_NAME_free);
        // The first -1 takes the value's length up to its terminating zero, and the second appends
        // the entry at the end of the name.
        X509_NAME_add_entry_by_txt(out.get(), field, type, reinterpret_cast<const unsigned char*>(value), -1,
                                   -1, 0);
        return out;
    };
    auto shape = [](const X509_NAME* n) {
        const unsigned char* der = nullptr;
        std::size_t size = 0;
        // The bytes belong to the name object and are only borrowed, so the name must stay alive
        // while its shape is computed.
        X509_NAME_get0_der(n, &der, &size);
        return name_shape(std::span(der, size));
    };
    auto lower = name("CN", V_ASN1_UTF8STRING, "vorn test ca");
    // Differs from `lower` in case, in string type and in a doubled space, all of which OpenSSL
    // ignores when it compares these names.
    auto upper = name("CN", V_ASN1_PRINTABLESTRING, "Vorn  Test CA");
    auto organisation = name("O", V_ASN1_UTF8STRING, "vorn test ca");
    // This confirms the premise first: if OpenSSL did not treat the two names as equal, equal
    // shapes would prove nothing.
    ASSERT_EQ(X509_NAME_cmp(lower.get(), upper.get()), 0);
    ASSERT_TRUE(shape(lower.get()));
    // A lookup by shape must not miss a name that OpenSSL would accept as the issuer, so equal
    // names need equal shapes.
    EXPECT_EQ(shape(lower.get()), shape(upper.get()));
    EXPECT_NE(shape(lower.get()), shape(organisation.get()));
}

TEST(PlainPem, GivesOpensslsSectionsOrGivesUp) {
    auto identity = TestIdentity::make();
    std::string cert = identity.cert_pem();
    std::string crlf;
    // Each line feed becomes a carriage return and line feed; other characters are copied as they
    // are.
    for (char c : cert) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string short_body = "-----BEGIN X-----\nQUJD\nRA==\n-----END X-----\n";
    // `plain` being false means that the fast reader declines the text, not that the text is
    // invalid: a section with header lines is proper PEM. In the case with one padding character
    // the body has 7 characters, which is not a multiple of 4.
    struct Case {
        const char* name;
        std::string text;
        bool plain;  // whether the fast reader takes it
    } cases[] = {
        {"one certificate", cert, true},
        {"text around sections, two sections", "junk\n" + cert + "\nmore -----\n" + cert + "tail", true},
        {"CRLF line ends and trailing blanks", crlf + "  \n", true},
        {"padding and a short line", short_body, true},
        {"one padding character", "-----BEGIN X-----\nQUJDRA=\n-----END X-----", false},
        {"empty body", "-----BEGIN X-----\n-----END X-----\n", false},
        {"no end line", "-----BEGIN X-----\nQUJD\n", false},
        {"end label differs", "-----BEGIN X-----\nQUJD\n-----END Y-----\n", false},
        {"header line", "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n\nQUJD\n-----END X-----\n", false},
        {"blank line in the body", "-----BEGIN X-----\nQUJD\n\nQUJD\n-----END X-----\n", false},
        {"space inside a line", "-----BEGIN X-----\nQU JD\n-----END X-----\n", false},
        {"byte-order mark", "\xEF\xBB\xBF" + cert, false},
        {"a line longer than OpenSSL reads at once", std::string(300, 'A') + "\n" + cert, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = plain_pem_sections(c.text);
        EXPECT_EQ(plain.has_value(), c.plain);
        // A declined text has no sections to compare, so only the decision itself is checked for
        // it.
        if (!plain) continue;
        auto openssl =
            pem_sections(std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
        ASSERT_TRUE(openssl) << openssl.error();
        // Accepting a text is not enough: the fast reader must return the same sections as
        // OpenSSL's, in the same order.
        EXPECT_EQ(*plain, *openssl);
    }
    // The system's own bundle, where there is one.
    const char* path = std::getenv(X509_get_default_cert_file_env());
    auto bundle = io::read_whole_file(path != nullptr ? path : X509_get_default_cert_file());
    if (bundle) {
        auto plain = plain_pem_sections(*bundle);
        // An installed bundle is expected to be plain enough for the fast reader, so declining it
        // counts as a failure here.
        ASSERT_TRUE(plain);
        auto openssl =
            pem_sections(std::span(reinterpret_cast<const std::uint8_t*>(bundle->data()), bundle->size()));
        ASSERT_TRUE(openssl);
        EXPECT_EQ(*plain, *openssl);
    }
}

}  // namespace
}  // namespace vorn::core::net::tls
