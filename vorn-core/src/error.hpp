#pragma once
// The one error type of the database layer, and the error objects it carries.
//
// - `StdError`: the interface of a general error (display, debug, source).
// - `BoxDynError`: an owned, type-erased `StdError`.
// - `IoError`: an operating-system I/O error, shown the way Rust's
//   `std::io::Error` shows itself.
// - `DatabaseError`: an error reported by the server (MySQL's is
//   `vorn::mysql::MySqlDatabaseError`).
// - `Error`: the twenty-variant union every database operation fails with.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn::core {

// A general error: what Rust's `std::error::Error` offers (Display, Debug,
// source). Implementations must be safe to move to another thread.
class StdError {
public:
    virtual ~StdError() = default;
    virtual std::string display() const = 0;
    virtual std::string debug() const = 0;
    // The lower-level error this one was caused by, if any.
    virtual const StdError* source() const { return nullptr; }
};

// An owned, type-erased error with a display form and an optional source.
// Never null once built.
class BoxDynError {
public:
    // clang-format off
    template <class E>
        requires std::is_base_of_v<StdError, std::decay_t<E>> && (!std::is_same_v<std::decay_t<E>, BoxDynError>)
    BoxDynError(E&& error) : inner_(std::make_unique<std::decay_t<E>>(std::forward<E>(error))) {}
    template <class E>
        requires std::is_base_of_v<StdError, E>
    BoxDynError(std::unique_ptr<E> error) : inner_(std::move(error)) {}
    // clang-format on

    // An error that is just a message (Rust's `Box<dyn Error>::from(String)`):
    // displays as the text, debugs as the quoted text.
    static BoxDynError msg(std::string text);

    const StdError& get() const { return *inner_; }
    StdError& get() { return *inner_; }
    const StdError* operator->() const { return inner_.get(); }
    std::string display() const { return inner_->display(); }
    std::string debug() const { return inner_->debug(); }
    const StdError* source() const { return inner_->source(); }

    // The boxed error as its concrete type, or null.
    template <class E>
    const E* downcast_ref() const {
        return dynamic_cast<const E*>(inner_.get());
    }
    template <class E>
    bool is() const {
        return downcast_ref<E>() != nullptr;
    }
    std::unique_ptr<StdError> into_inner() && { return std::move(inner_); }

private:
    std::unique_ptr<StdError> inner_;
};

// Rust's `std::io::ErrorKind`, the kinds this code base can meet.
enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    FilesystemQuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    InProgress,
    Other,
    Uncategorized,
};

// The variant name ("NotFound") and the description ("entity not found").
std::string_view io_error_kind_name(IoErrorKind kind);
std::string_view io_error_kind_description(IoErrorKind kind);
// The kind of an `errno` value, as Rust maps it on Linux.
IoErrorKind io_error_kind_of_errno(int code);

// An operating-system I/O error. Three shapes, as in Rust:
// - an OS error code: displays "No such file or directory (os error 2)",
//   debugs `Os { code: 2, kind: NotFound, message: "No such file or directory" }`;
// - a kind with a message: displays the message, debugs
//   `Custom { kind: InvalidData, error: "the message" }`;
// - a bare kind: displays the kind's description, debugs `Kind(UnexpectedEof)`.
class IoError final : public StdError {
public:
    static IoError from_raw_os_error(int code);
    // System and generic categories become OS errors; any other category keeps
    // its message with kind `Other` (EOF of a stream becomes `UnexpectedEof`).
    static IoError from_error_code(std::error_code code);
    static IoError with_message(IoErrorKind kind, std::string message);
    static IoError from_kind(IoErrorKind kind);

    IoErrorKind kind() const { return kind_; }
    std::optional<int> raw_os_error() const { return os_code_; }

    std::string display() const override;
    std::string debug() const override;

private:
    IoError(IoErrorKind kind, std::optional<int> os_code, std::optional<std::string> message)
        : kind_(kind), os_code_(os_code), message_(std::move(message)) {}
    IoErrorKind kind_;
    std::optional<int> os_code_;
    std::optional<std::string> message_;
};

// How a database error is classified.
enum class ErrorKind : std::uint8_t {
    UniqueViolation,
    ForeignKeyViolation,
    NotNullViolation,
    CheckViolation,
    Other
};

// An error returned from the database server.
class DatabaseError : public StdError {
public:
    virtual std::string_view message() const = 0;
    // The driver's error code (for MySQL the SQL state), when there is one.
    virtual std::optional<std::string_view> code() const = 0;

    const StdError& as_error() const { return *this; }
    StdError& as_error_mut() { return *this; }
    static std::unique_ptr<StdError> into_error(std::unique_ptr<DatabaseError> self) { return self; }

    virtual bool is_transient_in_connect_phase() const { return false; }
    virtual std::optional<std::string_view> constraint() const { return std::nullopt; }
    virtual std::optional<std::string_view> table() const { return std::nullopt; }
    virtual ErrorKind kind() const = 0;

    bool is_unique_violation() const { return kind() == ErrorKind::UniqueViolation; }
    bool is_foreign_key_violation() const { return kind() == ErrorKind::ForeignKeyViolation; }
    bool is_check_violation() const { return kind() == ErrorKind::CheckViolation; }
};

// The error of every database-layer operation.
class Error final : public StdError {
public:
    struct Configuration {
        BoxDynError error;
    };
    struct InvalidArgument {
        std::string message;
    };
    struct Database {
        std::unique_ptr<DatabaseError> error;
    };
    struct Io {
        IoError error;
    };
    struct Tls {
        BoxDynError error;
    };
    struct Protocol {
        std::string message;
    };
    struct RowNotFound {};
    struct TypeNotFound {
        std::string type_name;
    };
    struct ColumnIndexOutOfBounds {
        std::size_t index;
        std::size_t len;
    };
    struct ColumnNotFound {
        std::string name;
    };
    struct ColumnDecode {
        std::string index;
        BoxDynError source;
    };
    struct Encode {
        BoxDynError error;
    };
    struct Decode {
        BoxDynError error;
    };
    struct AnyDriverError {
        BoxDynError error;
    };
    struct PoolTimedOut {};
    struct PoolClosed {};
    struct WorkerCrashed {};
    // Holds a boxed `vorn::core::migrate::MigrateError`.
    struct Migrate {
        BoxDynError error;
    };
    struct InvalidSavePointStatement {};
    struct BeginFailed {};

    using Variant = std::variant<Configuration, InvalidArgument, Database, Io, Tls, Protocol, RowNotFound,
                                 TypeNotFound, ColumnIndexOutOfBounds, ColumnNotFound, ColumnDecode, Encode,
                                 Decode, AnyDriverError, PoolTimedOut, PoolClosed, WorkerCrashed, Migrate,
                                 InvalidSavePointStatement, BeginFailed>;

    // clang-format off
    template <class V>
        requires std::is_constructible_v<Variant, V&&> && (!std::is_same_v<std::decay_t<V>, Variant>)
    Error(V&& variant) : value_(std::forward<V>(variant)) {}
    // clang-format on

    // An operating-system I/O error.
    Error(IoError error) : value_(Io{std::move(error)}) {}
    // A server error object, boxed.
    Error(std::unique_ptr<DatabaseError> error) : value_(Database{std::move(error)}) {}
    // clang-format off
    template <class D>
        requires std::is_base_of_v<DatabaseError, std::decay_t<D>>
    Error(D&& error) : value_(Database{std::make_unique<std::decay_t<D>>(std::forward<D>(error))}) {}
    // clang-format on

    // Defined out of line: an error is moved and destroyed on every path
    // that can fail, and inlined there the twenty-way switch over the
    // variant was a large share of the code generated for each caller.
    Error(Error&& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    ~Error() override;

    static Error config(BoxDynError error) { return Configuration{std::move(error)}; }
    static Error config(std::string message) { return Configuration{BoxDynError::msg(std::move(message))}; }
    static Error tls(BoxDynError error) { return Tls{std::move(error)}; }
    static Error tls(std::string message) { return Tls{BoxDynError::msg(std::move(message))}; }
    // From the display text of any displayable value.
    static Error protocol(std::string text) { return Protocol{std::move(text)}; }
    static Error encode(BoxDynError error) { return Encode{std::move(error)}; }

    // The variant's position (0 = Configuration ... 19 = BeginFailed).
    std::size_t index() const { return value_.index(); }
    template <class V>
    const V* get() const {
        return std::get_if<V>(&value_);
    }
    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value_);
    }
    const Variant& variant() const { return value_; }

    std::string display() const override;
    std::string debug() const override;
    const StdError* source() const override;

private:
    Variant value_;
};

}  // namespace vorn::core
