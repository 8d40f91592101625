#pragma once
// Keeping a connection alive and ending it: `ping` asks the server for an OK
// (after reading whatever responses were still owed), `close` says goodbye
// with COM_QUIT and shuts the socket. Both are used by the pool to test a
// connection before lending it and to discard one.

#include <asio/awaitable.hpp>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/connection/executor.hpp"

namespace vorn::mysql::connection {

asio::awaitable<Result<void, core::Error>> ping(MySqlConnection& connection);

// Sends COM_QUIT when nothing is owed (a connection in another state is
// closed without it) and shuts the socket down. Failures are ignored: the
// connection is gone either way.
asio::awaitable<void> close(MySqlConnection connection);

}  // namespace vorn::mysql::connection
