#include "vorn-macros-core/src/database/mod.hpp"

#include <fmt/format.h>

#include <exception>
#include <map>
#include <string>

#include "vorn-core/src/rt.hpp"
#include "vorn-core/src/sync.hpp"
#include "vorn-macros-core/src/lib.hpp"
#include "vorn-mysql/src/options/connect.hpp"

namespace vorn::macros::database {

namespace {

// One open connection per database URL text (exactly as written: the same
// URL with its parameters in another order gets a connection of its own).
// Entries are added on the first successful connect and removed when an I/O
// or protocol error breaks their connection. Each statement is described
// within the URL's read timeout, 60 s when it sets none.
class CachingDescribeBlocking {
public:
    Result<mysql::MySqlDescribe, MacroError> describe(std::string_view sql, std::string_view url) {
        auto connections = connections_.lock();
        // A describe that threw while holding the lock left the map in an
        // unknown state; like a poisoned lock, it stays unusable.
        if (connections.poisoned()) return fail(MacroError::stop("previous panic in describe call"));
        std::string connecting_to;
        auto described = macros::block_on(
            describe_on_runtime(*connections, std::string(sql), std::string(url), connecting_to));
        // A failed connect names the server it tried.
        if (!described && !connecting_to.empty())
            return fail(MacroError::display(
                fmt::format("{} (connecting to {})", described.error().display(), connecting_to)));
        if (!described) return fail(MacroError::display(described.error().display()));
        return std::move(*described);
    }

private:
    // An open connection and the bound on each statement described on it.
    struct Entry {
        mysql::MySqlConnection connection;
        mysql::Seconds statement_timeout;
    };
    using Connections = std::map<std::string, Entry, std::less<>>;

    static asio::awaitable<Result<mysql::MySqlDescribe, core::Error>> describe_on_runtime(
        Connections& connections, std::string sql, std::string url, std::string& connecting_to) {
        auto found = connections.find(url);
        if (found == connections.end()) {
            VORN_CO_TRY(auto options, mysql::MySqlConnectOptions::from_str(url));
            connecting_to = options.socket() ? fmt::format("the socket {}", options.socket()->native())
                            : options.host().find(':') != std::string::npos
                                ? fmt::format("[{}]:{}", options.host(), options.port())
                                : fmt::format("{}:{}", options.host(), options.port());
            VORN_CO_TRY(auto connection, co_await mysql::connect(options));
            connecting_to.clear();
            mysql::Seconds timeout = options.read_timeout().value_or(kStatementTimeout);
            found = connections.emplace(url, Entry{std::move(connection), timeout}).first;
        }
        mysql::MySqlConnection& connection = found->second.connection;
        connection.stream.limit_exchange(mysql::connection::TimeLimit{
            "describing the statement", found->second.statement_timeout, "read-timeout"});
        auto described = co_await connection.describe(sql);
        connection.stream.limit_exchange(std::nullopt);
        // A server error keeps the connection for the next statement; after
        // any other failure nothing says where the server's answers stand, so
        // the next statement opens a new connection.
        if (connection.is_broken()) connections.erase(found);
        co_return described;
    }

    // A compiler must never wait forever on a server that stopped answering.
    static constexpr mysql::Seconds kStatementTimeout{60};

    core::Mutex<Connections> connections_;
};

CachingDescribeBlocking& mysql_cache() {
    // The calling thread's context is built first, so that a failure to
    // build it is reported as the runtime's. The cache's connections wait by
    // polling and hold on to no context: whichever thread describes next
    // drives them, and they outlive every context at process exit.
    (void)core::thread_context();
    static CachingDescribeBlocking cache;
    return cache;
}

}  // namespace

Result<mysql::MySqlDescribe, MacroError> describe_blocking(std::string_view sql, std::string_view url) {
    CachingDescribeBlocking* cache = nullptr;
    try {
        cache = &mysql_cache();
    } catch (const std::exception& e) {
        return fail(MacroError::stop(std::string("failed to start the async runtime: ") + e.what()));
    }
    return cache->describe(sql, url);
}

}  // namespace vorn::macros::database
