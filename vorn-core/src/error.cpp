/*
 * Turns error values into the texts people and logs see, and links each error to the one it wraps.
 * An errno value gets its kind from `io_error_kind_of_errno`, is held in an `IoError`, and may
 * then be wrapped in `Error`, whose `display` puts a context prefix before the inner text. `debug`
 * renders the same values in a structured form, and `source` hands out the wrapped error so
 * callers can walk the chain. `kKinds` supplies the kind names and descriptions and must stay in
 * step with `IoErrorKind`.
 */
#include "vorn-core/src/error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "vorn-core/src/debug_fmt.hpp"

namespace vorn::core {

namespace {

// The concrete type behind `BoxDynError::msg`. It is local to this unit, so code elsewhere cannot
// name it in a `downcast_ref`. It keeps the base class's null `source`, which makes it the end of
// a chain.
class MessageError final : public StdError {
public:
    explicit MessageError(std::string text) : text_(std::move(text)) {}
    std::string display() const override { return text_; }
    std::string debug() const override { return debug_str(text_); }

private:
    std::string text_;
};

struct KindInfo {
    // The name goes into debug texts, the description into the display of a bare kind. Both views
    // point at string literals, so they stay valid for the whole run.
    std::string_view name;
    std::string_view description;
};

// Indexed by IoErrorKind.
constexpr KindInfo kKinds[] = {
    {"NotFound", "entity not found"},
    {"PermissionDenied", "permission denied"},
    {"ConnectionRefused", "connection refused"},
    {"ConnectionReset", "connection reset"},
    {"HostUnreachable", "host unreachable"},
    {"NetworkUnreachable", "network unreachable"},
    {"ConnectionAborted", "connection aborted"},
    {"NotConnected", "not connected"},
    {"AddrInUse", "address in use"},
    {"AddrNotAvailable", "address not available"},
    {"NetworkDown", "network down"},
    {"BrokenPipe", "broken pipe"},
    {"AlreadyExists", "entity already exists"},
    {"WouldBlock", "operation would block"},
    {"NotADirectory", "not a directory"},
    {"IsADirectory", "is a directory"},
    {"DirectoryNotEmpty", "directory not empty"},
    {"ReadOnlyFilesystem", "read-only filesystem or storage medium"},
    {"FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
    {"StaleNetworkFileHandle", "stale network file handle"},
    {"InvalidInput", "invalid input parameter"},
    {"InvalidData", "invalid data"},
    {"TimedOut", "timed out"},
    {"WriteZero", "write zero"},
    {"StorageFull", "no storage space"},
    {"NotSeekable", "seek on unseekable file"},
    {"FilesystemQuotaExceeded", "filesystem quota exceeded"},
    {"FileTooLarge", "file too large"},
    {"ResourceBusy", "resource busy"},
    {"ExecutableFileBusy", "executable file busy"},
    {"Deadlock", "deadlock"},
    {"CrossesDevices", "cross-device link or rename"},
    {"TooManyLinks", "too many links"},
    {"InvalidFilename", "invalid filename"},
    {"ArgumentListTooLong", "argument list too long"},
    {"Interrupted", "operation interrupted"},
    {"Unsupported", "unsupported"},
    {"UnexpectedEof", "unexpected end of file"},
    {"OutOfMemory", "out of memory"},
    {"InProgress", "in progress"},
    {"Other", "other error"},
    {"Uncategorized", "uncategorized error"},
};
// Catches a missing or extra row: `Uncategorized` has value 41 and the table has 42 rows. It does
// not check the order, so two swapped rows would compile and give wrong texts. `Uncategorized`
// must remain the last enumerator.
static_assert(std::size(kKinds) == static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1);

// Gives the text without the number; `display` and `debug` add the code themselves. `strerror_r`
// is used because the result of plain `strerror` may be overwritten by another call.
std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the text (maybe not in buffer); XSI returns 0.
    auto result = strerror_r(code, buffer, sizeof buffer);
    if constexpr (std::is_same_v<decltype(result), char*>) {
        // Copied before returning, because the pointer may lead into the local `buffer`.
        return std::string(result);
    } else {
        return result == 0 ? std::string(buffer) : fmt::format("Unknown error {}", code);
    }
}

std::string boxed_debug(const BoxDynError& e) {
    return e.debug();
}

}  // namespace

// `MessageError` is itself a `StdError`, so the converting constructor moves it onto the heap and
// the box is not null.
BoxDynError BoxDynError::msg(std::string text) {
    return BoxDynError(MessageError(std::move(text)));
}

// Indexes without a range check, so `kind` must be a real enumerator and not a number cast from
// elsewhere. The returned view needs no owner, as it refers to a literal.
std::string_view io_error_kind_name(IoErrorKind kind) {
    return kKinds[static_cast<std::size_t>(kind)].name;
}
std::string_view io_error_kind_description(IoErrorKind kind) {
    return kKinds[static_cast<std::size_t>(kind)].description;
}

// `InvalidData`, `WriteZero`, `UnexpectedEof` and `Other` do not come out of this mapping; an
// `IoError` gets them through the other factories.
IoErrorKind io_error_kind_of_errno(int code) {
    using K = IoErrorKind;
    switch (code) {
        case E2BIG:
            return K::ArgumentListTooLong;
        case EADDRINUSE:
            return K::AddrInUse;
        case EADDRNOTAVAIL:
            return K::AddrNotAvailable;
        case EBUSY:
            return K::ResourceBusy;
        case ECONNABORTED:
            return K::ConnectionAborted;
        case ECONNREFUSED:
            return K::ConnectionRefused;
        case ECONNRESET:
            return K::ConnectionReset;
        case EDEADLK:
            return K::Deadlock;
        case EDQUOT:
            return K::FilesystemQuotaExceeded;
        case EEXIST:
            return K::AlreadyExists;
        case EFBIG:
            return K::FileTooLarge;
        case EHOSTUNREACH:
            return K::HostUnreachable;
        // A signal broke off the call; such calls can usually be repeated, so this kind is kept
        // apart from real failures.
        case EINTR:
            return K::Interrupted;
        case EINVAL:
            return K::InvalidInput;
        case EISDIR:
            return K::IsADirectory;
        case ELOOP:
            return K::FilesystemLoop;
        case ENOENT:
            return K::NotFound;
        case ENOMEM:
            return K::OutOfMemory;
        case ENOSPC:
            return K::StorageFull;
        case ENOSYS:
            return K::Unsupported;
        case EMLINK:
            return K::TooManyLinks;
        // A name that is too long has no kind of its own and is filed as an invalid one.
        case ENAMETOOLONG:
            return K::InvalidFilename;
        case ENETDOWN:
            return K::NetworkDown;
        case ENETUNREACH:
            return K::NetworkUnreachable;
        case ENOTCONN:
            return K::NotConnected;
        case ENOTDIR:
            return K::NotADirectory;
        case ENOTEMPTY:
            return K::DirectoryNotEmpty;
        case EPIPE:
            return K::BrokenPipe;
        case EROFS:
            return K::ReadOnlyFilesystem;
        case ESPIPE:
            return K::NotSeekable;
        case ESTALE:
            return K::StaleNetworkFileHandle;
        case ETIMEDOUT:
            return K::TimedOut;
        case ETXTBSY:
            return K::ExecutableFileBusy;
        case EXDEV:
            return K::CrossesDevices;
        // What a non-blocking `connect` reports while the connection is still being set up, so it
        // need not mean failure.
        case EINPROGRESS:
            return K::InProgress;
        // Two codes share one kind. The raw code kept in the `IoError` still tells them apart.
        case EACCES:
        case EPERM:
            return K::PermissionDenied;
        // On Linux `EWOULDBLOCK` has the same value as `EAGAIN`; a second label for it would be a
        // duplicate case and fail to compile.
        case EAGAIN:
            return K::WouldBlock;
        // Also takes 0 and unknown numbers. Nothing is lost by this, since `from_raw_os_error`
        // stores the code beside the kind.
        default:
            return K::Uncategorized;
    }
}

// Stores no message; the text is looked up when the error is shown. On Linux, code 104
// (`ECONNRESET`) becomes kind `ConnectionReset` and displays as "Connection reset by peer (os
// error 104)".
IoError IoError::from_raw_os_error(int code) {
    return IoError(io_error_kind_of_errno(code), code, std::nullopt);
}

IoError IoError::from_error_code(std::error_code code) {
    // Categories compare by identity. The numbers of these two can be read as errno values on
    // Linux; in any other category the same number means something else, so it is dropped and only
    // the message is kept.
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return from_raw_os_error(code.value());
    std::string message = code.message();
    // End of stream is recognized by this exact text, so any other wording ends up as `Other`. The
    // comparison must come before the message is moved away below.
    IoErrorKind kind = message == "End of file" ? IoErrorKind::UnexpectedEof : IoErrorKind::Other;
    return with_message(kind, std::move(message));
}

// Leaves the OS code empty, so `raw_os_error` gives nothing even if the kind matches some errno
// value.
IoError IoError::with_message(IoErrorKind kind, std::string message) {
    return IoError(kind, std::nullopt, std::move(message));
}

IoError IoError::from_kind(IoErrorKind kind) {
    return IoError(kind, std::nullopt, std::nullopt);
}

// The constructor is private and no factory sets both a code and a message, so the order of these
// tests picks the shape and hides nothing.
std::string IoError::display() const {
    if (os_code_) return fmt::format("{} (os error {})", os_error_text(*os_code_), *os_code_);
    if (message_) return *message_;
    return std::string(io_error_kind_description(kind_));
}

// Follows the same order of tests as `display`. Doubled braces are how fmt writes a literal brace,
// and `debug_str` quotes the text so that its end can be seen.
std::string IoError::debug() const {
    if (os_code_)
        return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code_, io_error_kind_name(kind_),
                           debug_str(os_error_text(*os_code_)));
    if (message_)
        return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind_),
                           debug_str(*message_));
    return fmt::format("Kind({})", io_error_kind_name(kind_));
}

// Declaring the moves leaves `Error` without copy operations, so an error has one owner. A
// moved-from error keeps its alternative, but a boxed error inside it is then null: assign to it
// or destroy it, and do not ask it for its texts.
Error::Error(Error&& other) noexcept = default;
Error& Error::operator=(Error&& other) noexcept = default;
Error::~Error() = default;

// Wrapping alternatives put their context before the inner text, except `Migrate`, which passes it
// through unchanged. An `Io` holding code 104 reads "error communicating with database: Connection
// reset by peer (os error 104)" on Linux. `Database` is dereferenced without a test, so its
// pointer must not be null.
std::string Error::display() const {
    // The return type is spelled out because some branches return literals and others strings,
    // while `std::visit` needs one type for every alternative.
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // `V` is the bare struct name because `decay_t` strips the const reference. The
            // closing `else` stands for `BeginFailed`, so a new alternative without its own branch
            // would compile and show the transaction text.
            if constexpr (std::is_same_v<V, Configuration>)
                return "error with configuration: " + v.error.display();
            else if constexpr (std::is_same_v<V, InvalidArgument>)
                return v.message;
            else if constexpr (std::is_same_v<V, Database>)
                return "error returned from database: " + v.error->display();
            else if constexpr (std::is_same_v<V, Io>)
                return "error communicating with database: " + v.error.display();
            else if constexpr (std::is_same_v<V, Tls>)
                return "error occurred while attempting to establish a TLS connection: " + v.error.display();
            else if constexpr (std::is_same_v<V, Protocol>)
                return "encountered unexpected or invalid data: " + v.message;
            else if constexpr (std::is_same_v<V, RowNotFound>)
                return "no rows returned by a query that expected to return at least one row";
            else if constexpr (std::is_same_v<V, TypeNotFound>)
                return fmt::format("type named {} not found", v.type_name);
            else if constexpr (std::is_same_v<V, ColumnIndexOutOfBounds>)
                return fmt::format("column index out of bounds: the len is {}, but the index is {}", v.len,
                                   v.index);
            else if constexpr (std::is_same_v<V, ColumnNotFound>)
                return "no column found for name: " + v.name;
            else if constexpr (std::is_same_v<V, ColumnDecode>)
                return fmt::format("error occurred while decoding column {}: {}", v.index,
                                   v.source.display());
            else if constexpr (std::is_same_v<V, Encode>)
                return "error occurred while encoding a value: " + v.error.display();
            else if constexpr (std::is_same_v<V, Decode>)
                return "error occurred while decoding: " + v.error.display();
            else if constexpr (std::is_same_v<V, AnyDriverError>)
                return "error in Any driver mapping: " + v.error.display();
            else if constexpr (std::is_same_v<V, PoolTimedOut>)
                return "pool timed out while waiting for an open connection";
            else if constexpr (std::is_same_v<V, PoolClosed>)
                return "attempted to acquire a connection on a closed pool";
            else if constexpr (std::is_same_v<V, WorkerCrashed>)
                return "attempted to communicate with a crashed background worker";
            else if constexpr (std::is_same_v<V, Migrate>)
                return v.error.display();
            else if constexpr (std::is_same_v<V, InvalidSavePointStatement>)
                return "attempted to call begin_with at non-zero transaction depth";
            else
                return "got unexpected connection status after attempting to begin transaction";
        },
        value_);
}

// Prints the alternative's name around its content. Column 5 of a row with 3 columns gives
// `ColumnIndexOutOfBounds { index: 5, len: 3 }`, while `display` names the length first.
std::string Error::debug() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // Text fields go through `debug_str`, numbers do not. The `index` of `ColumnDecode` is
            // a string, so it is quoted, unlike that of `ColumnIndexOutOfBounds`. As in `display`,
            // the last `else` takes whatever has no branch.
            if constexpr (std::is_same_v<V, Configuration>)
                return fmt::format("Configuration({})", boxed_debug(v.error));
            else if constexpr (std::is_same_v<V, InvalidArgument>)
                return fmt::format("InvalidArgument({})", debug_str(v.message));
            else if constexpr (std::is_same_v<V, Database>)
                return fmt::format("Database({})", v.error->debug());
            else if constexpr (std::is_same_v<V, Io>)
                return fmt::format("Io({})", v.error.debug());
            else if constexpr (std::is_same_v<V, Tls>)
                return fmt::format("Tls({})", boxed_debug(v.error));
            else if constexpr (std::is_same_v<V, Protocol>)
                return fmt::format("Protocol({})", debug_str(v.message));
            else if constexpr (std::is_same_v<V, RowNotFound>)
                return "RowNotFound";
            else if constexpr (std::is_same_v<V, TypeNotFound>)
                return fmt::format("TypeNotFound {{ type_name: {} }}", debug_str(v.type_name));
            else if constexpr (std::is_same_v<V, ColumnIndexOutOfBounds>)
                return fmt::format("ColumnIndexOutOfBounds {{ index: {}, len: {} }}", v.index, v.len);
            else if constexpr (std::is_same_v<V, ColumnNotFound>)
                return fmt::format("ColumnNotFound({})", debug_str(v.name));
            else if constexpr (std::is_same_v<V, ColumnDecode>)
                return fmt::format("ColumnDecode {{ index: {}, source: {} }}", debug_str(v.index),
                                   boxed_debug(v.source));
            else if constexpr (std::is_same_v<V, Encode>)
                return fmt::format("Encode({})", boxed_debug(v.error));
            else if constexpr (std::is_same_v<V, Decode>)
                return fmt::format("Decode({})", boxed_debug(v.error));
            else if constexpr (std::is_same_v<V, AnyDriverError>)
                return fmt::format("AnyDriverError({})", boxed_debug(v.error));
            else if constexpr (std::is_same_v<V, PoolTimedOut>)
                return "PoolTimedOut";
            else if constexpr (std::is_same_v<V, PoolClosed>)
                return "PoolClosed";
            else if constexpr (std::is_same_v<V, WorkerCrashed>)
                return "WorkerCrashed";
            else if constexpr (std::is_same_v<V, Migrate>)
                return fmt::format("Migrate({})", boxed_debug(v.error));
            else if constexpr (std::is_same_v<V, InvalidSavePointStatement>)
                return "InvalidSavePointStatement";
            else
                return "BeginFailed";
        },
        value_);
}

// Returns the directly wrapped error; calling `source` on that one goes a level deeper. `IoError`
// does not override the base version, so the chain ends there. The pointer is borrowed: an `Io`
// error lies inside this object, so moving, assigning or destroying the `Error` makes the pointer
// unusable.
const StdError* Error::source() const {
    return std::visit(
        [](const auto& v) -> const StdError* {
            using V = std::decay_t<decltype(v)>;
            // Alternatives that carry only text, numbers or nothing fall through to null. A new
            // one that wraps an error must be added here too, or its cause stays hidden from
            // callers walking the chain.
            if constexpr (std::is_same_v<V, Database>)
                return v.error.get();
            else if constexpr (std::is_same_v<V, Io>)
                return &v.error;
            else if constexpr (std::is_same_v<V, ColumnDecode>)
                return &v.source.get();
            else if constexpr (std::is_same_v<V, Configuration> || std::is_same_v<V, Tls> ||
                               std::is_same_v<V, Encode> || std::is_same_v<V, Decode> ||
                               std::is_same_v<V, AnyDriverError> || std::is_same_v<V, Migrate>)
                return &v.error.get();
            else
                return nullptr;
        },
        value_);
}

}  // namespace vorn::core
