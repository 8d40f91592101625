#pragma once
// Statement descriptions for a caller that blocks: the query macros, which
// describe each statement of a crate in the compiler's process. One call
// describes SQL text on the server at a database URL, over a process-wide
// cache of open connections (one per URL text, exactly as written: the same
// URL with its parameters in another order gets a connection of its own).
//
// Kept out of the macro layer's own sources so that a client's build
// compiles the asynchronous runtime's machinery for it here, with the rest
// of the client, instead of once more in the macro layer.

#include <string>
#include <string_view>

#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/column.hpp"

namespace vorn::mysql::connection {

// Why a description failed: `stop` for conditions that must end the caller's
// work outright (a connection map left unusable by an exception, a runtime
// that cannot start), else the database error's text, with the server a
// failed connect tried.
struct CachedDescribeError {
    bool stop = false;
    std::string text;
};

// Describes `sql` on the server at `url`, blocking the calling thread.
// Entries are added on the first successful connect and removed when an I/O
// or protocol error breaks their connection. Each statement is described
// within the URL's read timeout, 60 s when it sets none.
Result<MySqlDescribe, CachedDescribeError> describe_cached(std::string_view sql, std::string_view url);

}  // namespace vorn::mysql::connection
