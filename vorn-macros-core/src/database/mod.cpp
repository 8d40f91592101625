#include "vorn-macros-core/src/database/mod.hpp"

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
// Entries are added on the first successful connect and never removed.
class CachingDescribeBlocking {
public:
    Result<mysql::MySqlDescribe, MacroError> describe(std::string_view sql, std::string_view url) {
        auto connections = connections_.lock();
        // A describe that threw while holding the lock left the map in an
        // unknown state; like a poisoned lock, it stays unusable.
        if (connections.poisoned()) return fail(MacroError::stop("previous panic in describe call"));
        auto described =
            macros::block_on(describe_on_runtime(*connections, std::string(sql), std::string(url)));
        if (!described) return fail(MacroError::display(described.error().display()));
        return std::move(*described);
    }

private:
    using Connections = std::map<std::string, mysql::MySqlConnection, std::less<>>;

    static asio::awaitable<Result<mysql::MySqlDescribe, core::Error>> describe_on_runtime(
        Connections& connections, std::string sql, std::string url) {
        auto found = connections.find(url);
        if (found == connections.end()) {
            auto connection = co_await mysql::connect_url(url);
            if (!connection) co_return fail(std::move(connection).error());
            found = connections.emplace(url, std::move(*connection)).first;
        }
        // A failed describe keeps the connection for the next one.
        co_return co_await found->second.describe(sql);
    }

    core::Mutex<Connections> connections_;
};

CachingDescribeBlocking& mysql_cache() {
    // The runtime is built before the cache, so that at process exit the
    // cache's connections are destroyed while their io_context still exists
    // (statics are destroyed in reverse order of construction).
    (void)core::runtime();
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
