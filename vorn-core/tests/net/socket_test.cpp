// Sockets, the buffered socket's buffer rules, and TLS over a local peer.

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <fstream>

#include "vorn-core/src/net/socket/buffered.hpp"
#include "vorn-core/src/net/tls/mod.hpp"
#include "vorn-mysql/tests/net/support.hpp"
#include "vorn-mysql/tests/server/scripted_server.hpp"

namespace vorn::core::net {
namespace {

using test::Bytes;
using test::Peer;
using test::ScriptedServer;

// Forwards to another socket and counts the reads that reached it.
class CountingSocket final : public Socket {
public:
    // The wrapper owns the inner socket but only refers to the counter. A test moves the whole
    // wrapper into a BufferedSocket and still looks at the count afterwards, so the int has to
    // outlive the socket.
    CountingSocket(BoxSocket inner, int& reads) : inner_(std::move(inner)), reads_(reads) {}
    IoResult<std::size_t> try_read(std::span<std::uint8_t> buffer) override {
        auto n = inner_->try_read(buffer);
        // Only a read that succeeds counts; one that returns an error leaves the number alone. A
        // successful read of zero bytes would count too.
        if (n) ++reads_;
        return n;
    }
    IoResult<std::size_t> try_write(std::span<const std::uint8_t> bytes) override {
        return inner_->try_write(bytes);
    }
    asio::awaitable<std::error_code> poll_read_ready() override {
        co_return co_await inner_->poll_read_ready();
    }
    asio::awaitable<std::error_code> poll_write_ready() override {
        co_return co_await inner_->poll_write_ready();
    }
    asio::awaitable<std::error_code> poll_shutdown() override { co_return co_await inner_->poll_shutdown(); }

private:
    BoxSocket inner_;
    int& reads_;
};

template <class T>
using Task = asio::awaitable<Result<T, Error>>;

// The result has two layers. An empty optional means the task gave no result within the 20
// seconds, which tls_echo reports as "timeout"; a filled one holds the task's own value or error.
// Tests therefore assert `out` itself before they look inside it.
template <class T>
std::optional<Result<T, Error>> run(Task<T> task, test::Drive drive = test::Drive::Runtime) {
    return test::run(std::move(task), std::chrono::seconds(20), drive);
}
// The same call with the drive first, so that a long coroutine lambda can stand as the last
// argument.
template <class T>
std::optional<Result<T, Error>> run(test::Drive drive, Task<T> task) {
    return run(std::move(task), drive);
}

// Connecting and TLS run on both kinds of socket waits (support.hpp).
class ConnectTcp : public testing::TestWithParam<test::Drive> {};
// Each TEST_P of the suite runs once for each value from both_drives(), and drive_name supplies
// the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(, ConnectTcp, test::both_drives(), test::drive_name);
class TlsUpgrade : public testing::TestWithParam<test::Drive> {};
INSTANTIATE_TEST_SUITE_P(, TlsUpgrade, test::both_drives(), test::drive_name);

// The host is taken by value because a coroutine keeps its parameters in its own frame; a
// reference to the default argument's temporary could dangle after the first suspension. A connect
// error is turned into an Error here, so callers can pass it on like any other failure.
Task<BoxSocket> tcp(std::uint16_t port, std::string host = "127.0.0.1") {
    auto socket = co_await connect_tcp(host, port);
    if (!socket) co_return fail(Error(to_io_error(socket.error())));
    co_return std::move(*socket);
}

TEST(BufferedSocket, TwoPacketsInOneArrivalTakeOneSocketRead) {
    // All ten bytes go out in one send. The peer then waits for a byte the client does not send,
    // which keeps the connection open, so the reads below are not helped along by an end of
    // stream.
    ScriptedServer server([](Peer& peer) {
        peer.send_raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        peer.recv_exact(1);
    });
    int reads = 0;
    // The lambda is called on the spot, inside the argument of run(). A coroutine reaches its
    // captures through the closure object, and this temporary lives until the full expression
    // ends, which is after run() has returned. Storing the task in a variable first and running it
    // in a later statement would leave the captures dangling.
    auto out = run([&]() -> Task<std::vector<Bytes>> {
        VORN_CO_TRY(auto socket, co_await tcp(server.port()));
        socket::BufferedSocket buffered(std::make_unique<CountingSocket>(std::move(socket), reads));
        std::vector<Bytes> parts;
        // 4 + 2 + 4 uses up exactly the ten bytes sent, so the last request ends at the end of the
        // data and needs nothing more from the socket.
        for (std::size_t n : {4u, 2u, 4u}) {
            VORN_CO_TRY(auto part, co_await buffered.read_buffered(n));
            parts.push_back(std::move(part));
        }
        co_return parts;
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    EXPECT_EQ(out->value(), (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6}, {7, 8, 9, 10}}));
    // The first request for 4 bytes pulls in all ten; the requests for 2 and 4 are then served
    // from what is left in the buffer.
    EXPECT_EQ(reads, 1);
}

TEST(BufferedSocket, ReadsLargerThanTheBufferAndEndOfStream) {
    Bytes big(100000);
    // The pattern repeats only every 256 bytes, since 7 and 256 share no factor. For example,
    // index 37 gives 259, stored as 3. A chunk lost, doubled or shifted by less than that shows up
    // in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    // The single byte in front means the large read starts after some data has already been
    // consumed, possibly with the start of `big` already buffered. The two bytes before the close
    // are fewer than the four asked for at the end.
    ScriptedServer server([&](Peer& peer) {
        peer.send_raw({9});
        peer.send_raw(big);
        peer.send_raw({1, 2});
        peer.close();
    });
    auto out = run([&]() -> Task<Bytes> {
        VORN_CO_TRY(auto socket, co_await tcp(server.port()));
        socket::BufferedSocket buffered(std::move(socket));
        VORN_CO_TRY(auto first, co_await buffered.read_buffered(1));
        VORN_CO_TRY(auto payload, co_await buffered.read_buffered(big.size()));
        // EXPECT is used inside coroutines because the ASSERT macros contain a plain `return`,
        // which a coroutine body may not have.
        EXPECT_EQ(payload, big);
        // Two of the four bytes arrive before the peer closes. The read must fail and name both
        // numbers, not hand back the short piece.
        co_return co_await buffered.read_buffered(4);
    }());
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->has_value());
    EXPECT_EQ(out->error().display(),
              "error communicating with database: expected to read 4 bytes, got 2 bytes at EOF");
    EXPECT_TRUE(out->error().is<Error::Io>());
}

TEST(WriteBuffer, CommitFlushAndUncommittedTail) {
    socket::WriteBuffer buffer;
    EXPECT_GE(buffer.capacity(), 8192u);
    auto& buf = buffer.buf_mut();
    buf.insert(buf.end(), {1, 2, 3});
    // Only committed bytes are due to be sent; this fixes the boundary after 1, 2, 3.
    buffer.commit();
    // An encoder that fails midway leaves bytes that are never sent.
    buffer.buf_mut().insert(buffer.buf_mut().end(), {7, 7});
    // Asking for the buffer again is what drops the uncommitted tail: five bytes were held, and
    // the three committed ones remain.
    EXPECT_EQ(buffer.buf_mut().size(), 3u);
    // Consuming 2 of the 3 committed bytes moves the flushed mark to 2, so the unflushed part is
    // just the last byte, 3.
    buffer.consume(2);
    EXPECT_EQ(buffer.bytes_flushed(), 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.unflushed().begin(), buffer.unflushed().end()), (Bytes{3}));
    buffer.consume(1);
    // Once the last committed byte is consumed both marks go back to 0 and do not stay at 3, so
    // the next message starts at the front of the buffer.
    EXPECT_EQ(buffer.bytes_written(), 0u);
    EXPECT_EQ(buffer.bytes_flushed(), 0u);
    // Nothing is committed any more, so consuming even one byte goes past the end and is refused
    // with an exception.
    EXPECT_THROW(buffer.consume(1), std::logic_error);
}

TEST(BufferedSocket, FlushSendsEverythingAndRewinds) {
    Bytes got;
    // A short or failed receive becomes an empty vector, which the comparison at the end of the
    // test then reports.
    ScriptedServer server([&](Peer& peer) { got = peer.recv_exact(50000).value_or(Bytes{}); });
    auto out = run([&]() -> Task<std::pair<std::size_t, std::size_t>> {
        VORN_CO_TRY(auto socket, co_await tcp(server.port()));
        socket::BufferedSocket buffered(std::move(socket));
        auto& buf = buffered.write_buffer().buf_mut();
        buf.insert(buf.end(), 50000, 0x42);
        buffered.write_buffer().commit();
        VORN_CO_CHECK(co_await buffered.flush());
        co_return std::pair(buffered.write_buffer().bytes_written(), buffered.write_buffer().bytes_flushed());
    }());
    // The peer's script fills `got`, so the test waits for the script to finish before reading it.
    // Without the join the comparison could run while the bytes are still being received.
    server.join();
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    EXPECT_EQ(out->value(), (std::pair<std::size_t, std::size_t>(0, 0)));
    EXPECT_EQ(got, Bytes(50000, 0x42));
}

TEST_P(ConnectTcp, BracketedIpv6AndLocalhost) {
    EXPECT_EQ(strip_brackets("[::1]"), "::1");
    // Repeated brackets are stripped as well, not just one pair.
    EXPECT_EQ(strip_brackets("[[db]]"), "db");
    EXPECT_EQ(strip_brackets("localhost"), "localhost");

    auto out = run(GetParam(), []() -> Task<int> {
        auto executor = co_await asio::this_coro::executor;
        // The calls that take an error code do not throw, so a machine without IPv6 ends this task
        // with 0 and the test still passes. The localhost part further down is skipped along with
        // it.
        std::error_code ec;
        asio::ip::tcp::acceptor v6(executor);
        v6.open(asio::ip::tcp::v6(), ec);
        // Port 0 lets the system choose a free port; local_endpoint() tells which one it was.
        if (!ec) v6.bind({asio::ip::address_v6::loopback(), 0}, ec);
        if (ec) co_return 0;  // no IPv6 loopback on this machine
        v6.listen();
        // The connect can finish before anything accepts, because the system completes it into the
        // listener's queue. That is why connect and accept can follow each other in one coroutine
        // without blocking.
        auto socket = co_await connect_tcp("[::1]", v6.local_endpoint().port());
        if (!socket) co_return fail(Error(to_io_error(socket.error())));
        auto peer = co_await v6.async_accept(asio::use_awaitable);
        EXPECT_TRUE(peer.remote_endpoint().address().is_v6());

        asio::ip::tcp::acceptor v4(executor, {asio::ip::address_v4::loopback(), 0});
        // Only IPv4 is listened on here. Where localhost also resolves to the IPv6 loopback,
        // connect_tcp has to get past that address to succeed.
        auto local = co_await connect_tcp("localhost", v4.local_endpoint().port());
        if (!local) co_return fail(Error(to_io_error(local.error())));
        co_return 1;
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
}

TEST_P(ConnectTcp, RefusedAndUnixSocketErrorsAreIoErrors) {
    auto out = run(GetParam(), []() -> Task<int> {
        auto executor = co_await asio::this_coro::executor;
        asio::ip::tcp::acceptor closed(executor, {asio::ip::address_v4::loopback(), 0});
        auto port = closed.local_endpoint().port();
        // Binding and then closing gives a port that was free a moment ago and now has no
        // listener, so the connect is refused.
        closed.close();
        auto refused = co_await connect_tcp("127.0.0.1", port);
        EXPECT_FALSE(refused.has_value());
        auto missing = co_await connect_uds("/nonexistent/vorn.sock");
        EXPECT_FALSE(missing.has_value());
        // Only the second failure leaves the coroutine, so the message checked below is the one
        // for the missing socket path.
        if (!missing) co_return fail(Error(to_io_error(missing.error())));
        co_return 0;
    }());
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->has_value());
    EXPECT_EQ(out->error().display(),
              "error communicating with database: No such file or directory (os error 2)");
}

// A listener whose accept queue is full drops further connection attempts,
// so a connect to it never completes by itself; an over-long socket path is
// an error, not an exception.
TEST_P(ConnectTcp, DeadlinesCutOffConnectsAndWaits) {
    auto out = run(GetParam(), []() -> Task<int> {
        auto executor = co_await asio::this_coro::executor;
        asio::ip::tcp::acceptor full(executor, {asio::ip::address_v4::loopback(), 0});
        // The acceptor already listens after construction; listening again with 0 shrinks its
        // queue. The filler connection then takes up the room, and nothing accepts it.
        full.listen(0);
        asio::ip::tcp::socket filler(executor);
        filler.connect(full.local_endpoint());
        auto started = Clock::now();
        auto stuck = co_await connect_tcp("127.0.0.1", full.local_endpoint().port(),
                                          started + std::chrono::milliseconds(200));
        EXPECT_FALSE(stuck.has_value());
        if (!stuck) EXPECT_EQ(stuck.error(), timed_out());
        // The lower bound shows that the connect really waited for its deadline and did not fail
        // early for another reason.
        EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(200));

        // A connected socket keeps the deadline for its waits.
        asio::ip::tcp::acceptor quiet(executor, {asio::ip::address_v4::loopback(), 0});
        auto socket = co_await connect_tcp("127.0.0.1", quiet.local_endpoint().port(),
                                           Clock::now() + std::chrono::milliseconds(200));
        if (!socket) co_return fail(Error(to_io_error(socket.error())));
        std::array<std::uint8_t, 8> buffer;
        // Nothing accepts or writes on the other side, so only the deadline given at connect time
        // can end this read. That deadline is a point in time, so the read gets what the connect
        // left of the 200 ms.
        auto read = co_await (*socket)->read(buffer);
        EXPECT_FALSE(read.has_value());
        if (!read) EXPECT_EQ(read.error(), timed_out());
        (*socket)->set_deadline(std::nullopt);
        EXPECT_EQ((*socket)->deadline(), std::nullopt);

        // 200 characters do not fit the fixed path field of a Unix socket address, which holds
        // about a hundred bytes.
        auto long_path = co_await connect_uds(std::string(200, 'x'));
        EXPECT_FALSE(long_path.has_value());
        if (!long_path) EXPECT_EQ(long_path.error(), std::make_error_code(std::errc::filename_too_long));
        co_return 0;
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
}

PemInput pem(std::string text) {
    // The second field names the source in error messages, as in "Invalid certificate inline".
    return PemInput{Bytes(text.begin(), text.end()), "inline"};
}

// A TLS echo peer: handshake, then echoes `size` bytes back.
std::string tls_echo(test::Drive drive, const TlsClientSettings& settings, std::size_t size = 1000) {
    // Made once and shared by later calls, so the tests do not generate a new key for each echo.
    static const auto identity = test::TestIdentity::make();
    ScriptedServer server([&](Peer& peer) {
        if (!peer.start_tls(identity)) return;
        // The peer takes in the whole message before it answers, and the client flushes everything
        // before it reads. Neither side writes while the other is also stuck writing, even with
        // 300000 bytes.
        auto got = peer.recv_exact(size);
        if (got) peer.send_raw(*got);
    });
    Bytes message(size);
    // The period of 251 does not line up with power-of-two block sizes: byte 0 is 0, but byte 256
    // is 5. Swapped or repeated blocks therefore change the message.
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>(i % 251);
    auto out = run(drive, [&]() -> Task<Bytes> {
        VORN_CO_TRY(auto socket, co_await tcp(server.port()));
        // The handshake takes over the plain socket and returns the encrypted one, which the
        // buffered socket then uses like any other.
        VORN_CO_TRY(auto tls, co_await handshake(std::move(socket), settings));
        socket::BufferedSocket buffered(std::move(tls));
        auto& buf = buffered.write_buffer().buf_mut();
        buf.insert(buf.end(), message.begin(), message.end());
        buffered.write_buffer().commit();
        VORN_CO_CHECK(co_await buffered.flush());
        co_return co_await buffered.read_buffered(size);
    }());
    // Every outcome becomes a string, so a test can state its expectation in a single comparison
    // and a failure prints the reason.
    if (!out) return "timeout";
    if (!out->has_value()) return out->error().display();
    return out->value() == message ? "echoed" : "garbled";
}

TEST_P(TlsUpgrade, VerificationModesAgainstASelfSignedCertificate) {
    // Unchecked: any certificate; 300 kB exercise the partial-write paths.
    TlsClientSettings unchecked;
    unchecked.server_name = "localhost";
    EXPECT_EQ(tls_echo(GetParam(), unchecked), "echoed");
    EXPECT_EQ(tls_echo(GetParam(), unchecked, 300000), "echoed");

    TlsClientSettings verify = unchecked;
    // The certificate is self-signed and no CA file is given, so nothing vouches for it and the
    // handshake must fail.
    verify.skip_certificate_check = false;
    EXPECT_EQ(
        tls_echo(GetParam(), verify).rfind("error communicating with database: certificate verify failed", 0),
        0u);

    TlsClientSettings bad_name = unchecked;
    // The name is checked even though the certificate is not: a name with spaces is rejected in
    // both cases.
    bad_name.server_name = "not a host";
    EXPECT_EQ(tls_echo(GetParam(), bad_name),
              "error occurred while attempting to establish a TLS connection: invalid DNS name: not a host");
}

TEST_P(TlsUpgrade, CaFileAndHostNameChecks) {
    auto identity = test::TestIdentity::make();
    auto echo = [&](TlsClientSettings settings) {
        ScriptedServer server([&](Peer& peer) {
            if (!peer.start_tls(identity)) return;
            // Three bytes coming back are enough for "ok"; their values are not compared, since
            // these cases are about the handshake.
            auto got = peer.recv_exact(3);
            if (got) peer.send_raw(*got);
        });
        auto out = run(GetParam(), [&]() -> Task<Bytes> {
            VORN_CO_TRY(auto socket, co_await tcp(server.port()));
            VORN_CO_TRY(auto tls, co_await handshake(std::move(socket), settings));
            socket::BufferedSocket buffered(std::move(tls));
            auto& buf = buffered.write_buffer().buf_mut();
            buf.insert(buf.end(), {1, 2, 3});
            buffered.write_buffer().commit();
            VORN_CO_CHECK(co_await buffered.flush());
            co_return co_await buffered.read_buffered(3);
        }());
        if (!out) return std::string("timeout");
        return out->has_value() ? std::string("ok") : out->error().display();
    };
    std::string ca = identity.cert_pem();
    // The flags are the positive form of the skip settings. "db.example" passes while host names
    // are unchecked and fails once they are checked. A CA file without any section adds no trust,
    // so it fails at verification, while a broken section already fails when the settings are
    // loaded.
    struct Case {
        const char* name;
        bool check_certificate;
        bool check_host;
        const char* server_name;
        std::optional<std::string> ca_file;
        const char* expect;  // "ok" or the start of the error
    } cases[] = {
        {"chain checked against the CA", true, false, "localhost", ca, "ok"},
        {"host name not checked", true, false, "db.example", ca, "ok"},
        {"host name checked", true, true, "localhost", ca, "ok"},
        {"host name mismatch", true, true, "db.example", ca,
         "error communicating with database: certificate verify failed: hostname mismatch"},
        {"ca file with no certificate sections", true, false, "localhost", std::string("just text\n"),
         "error communicating with database: certificate verify failed"},
        {"ca file with a broken section", true, false, "localhost",
         std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
         "error occurred while attempting to establish a TLS connection: Invalid certificate inline"},
        {"bracketed IPv6 literal as server name", false, false, "[::1]", std::nullopt, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsClientSettings settings;
        settings.skip_certificate_check = !c.check_certificate;
        settings.skip_hostname_check = !c.check_host;
        settings.server_name = c.server_name;
        if (c.ca_file) settings.ca_certificates = pem(*c.ca_file);
        std::string outcome = echo(settings);
        // Only the start of the outcome is compared, because the rest of a verification error may
        // carry further detail. substr copes with an outcome shorter than the expected text.
        EXPECT_EQ(outcome.substr(0, std::strlen(c.expect)), c.expect) << outcome;
    }
}

TEST_P(TlsUpgrade, ClientCertificateAndKeyMustComeTogether) {
    auto identity = test::TestIdentity::make();
    std::string cert = identity.cert_pem();
    std::string key = identity.key_pem();
    // The first two cases give half of the pair. The third gives both halves, but the key text
    // holds no key.
    struct Case {
        std::optional<std::string> cert;
        std::optional<std::string> key;
        const char* expect;
    } cases[] = {
        {cert, std::nullopt, "error with configuration: user auth key and certs must be given together"},
        {std::nullopt, key, "error with configuration: user auth key and certs must be given together"},
        {cert, std::string("no key here"), "error with configuration: no keys found pem file"},
    };
    for (const auto& c : cases) {
        TlsClientSettings settings;
        settings.server_name = "localhost";
        if (c.cert) settings.client_certificate = pem(*c.cert);
        if (c.key) settings.client_key = pem(*c.key);
        // Settings are checked before any byte is exchanged.
        ScriptedServer server([](Peer& peer) { peer.recv_exact(1); });
        auto out = run(GetParam(), [&]() -> Task<BoxSocket> {
            VORN_CO_TRY(auto socket, co_await tcp(server.port()));
            co_return co_await handshake(std::move(socket), settings);
        }());
        ASSERT_TRUE(out);
        ASSERT_FALSE(out->has_value());
        EXPECT_EQ(out->error().display(), c.expect);
    }
}

TEST(CertificateInput, DataAndDisplay) {
    auto path = std::filesystem::temp_directory_path() / "vorn-cert-input-test.pem";
    // The temporary stream is destroyed at the end of the statement, which writes the text out and
    // closes the file before it is read.
    std::ofstream(path) << "PEM";
    auto file = CertificateInput::file(path);
    EXPECT_EQ(file.display(), "file: " + path.string());
    CertificateInput inline_bytes(CertificateInput::Inline{{'a', 0xFF, 'b'}});
    // 0xFF cannot occur in UTF-8, so it is shown as the replacement character, three bytes long.
    // The expected literal is split because a "b" right after the escape would be read as another
    // hex digit.
    EXPECT_EQ(inline_bytes.display(),
              "a\xEF\xBF\xBD"
              "b");
    auto out = run([&]() -> Task<Bytes> { co_return co_await file.data(); }());
    ASSERT_TRUE(out && out->has_value());
    EXPECT_EQ(out->value(), (Bytes{'P', 'E', 'M'}));
    // The same object is asked again after the file is gone. The failure shows that data() reads
    // the file on each call and keeps no earlier contents.
    std::filesystem::remove(path);
    auto missing = run([&]() -> Task<Bytes> { co_return co_await file.data(); }());
    ASSERT_TRUE(missing);
    ASSERT_FALSE(missing->has_value());
    EXPECT_EQ(missing->error().display(),
              "error communicating with database: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorn::core::net
