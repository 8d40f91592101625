/*
 * Checks the texts and structure of the error types against literal expectations. One table holds
 * an `Error` per variant, in variant order, with its display and debug forms; further tests follow
 * `source()` to the wrapped error and check that boxing keeps the concrete type. The rest covers
 * `IoError` and the string quoting that debug output relies on. Error numbers and system messages
 * in the expectations are those of Linux.
 */
#include "vorn-core/src/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "vorn-core/src/debug_fmt.hpp"

namespace vorn::core {
namespace {

// `message()` and `display()` return different texts on purpose: the expected "db says boom" shows
// that `Error` prints the wrapped error's display form and not its bare message.
struct FakeDatabaseError final : DatabaseError {
    std::string_view message() const override { return "boom"; }
    std::optional<std::string_view> code() const override { return std::nullopt; }
    ErrorKind kind() const override { return ErrorKind::Other; }
    std::string display() const override { return "db says boom"; }
    std::string debug() const override { return "FakeDatabaseError"; }
};

// The position of a row counts as well as its content, because the test compares it with
// `error.index()`. `name` serves only to label failures.
struct Case {
    const char* name;
    Error error;
    std::string display;
    std::string debug;
};

TEST(ErrorTest, EveryVariantDisplaysAndDebugsAsDocumented) {
    // Rows are added with `push_back`, which can move each temporary in; an initializer list would
    // have to copy the errors.
    std::vector<Case> cases;
    cases.push_back({"Configuration", Error::config("bad url"), "error with configuration: bad url",
                     R"(Configuration("bad url"))"});
    // This variant displays its text with no prefix, unlike the configuration error above, which
    // puts "error with configuration: " in front.
    cases.push_back(
        {"InvalidArgument", Error::InvalidArgument{"nope"}, "nope", R"(InvalidArgument("nope"))"});
    // The debug form nests the wrapped error's own debug text without adding quotes. Quotes appear
    // in other rows because the payload there is itself a message string.
    cases.push_back({"Database", Error(FakeDatabaseError{}), "error returned from database: db says boom",
                     "Database(FakeDatabaseError)"});
    // `ECONNREFUSED` is 111 on Linux. Both the number and the kind derived from it show up in the
    // debug form, while the display form has the number and the system's message.
    cases.push_back({"Io", Error(IoError::from_raw_os_error(ECONNREFUSED)),
                     "error communicating with database: Connection refused (os error 111)",
                     R"(Io(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }))"});
    cases.push_back({"Tls", Error::tls("no cert"),
                     "error occurred while attempting to establish a TLS connection: no cert",
                     R"(Tls("no cert"))"});
    // The raw string needs the `x` delimiter because the text contains `)"` after `buf:25`, which
    // would end a plain `R"(` literal too early.
    cases.push_back(
        {"Protocol", Error::protocol("expected NUL in byte sequence (vorn_core::io::buf:25)"),
         "encountered unexpected or invalid data: expected NUL in byte sequence (vorn_core::io::buf:25)",
         R"x(Protocol("expected NUL in byte sequence (vorn_core::io::buf:25)"))x"});
    cases.push_back({"RowNotFound", Error::RowNotFound{},
                     "no rows returned by a query that expected to return at least one row", "RowNotFound"});
    cases.push_back({"TypeNotFound", Error::TypeNotFound{"mood"}, "type named mood not found",
                     R"(TypeNotFound { type_name: "mood" })"});
    // The initializer gives the index first and the length second, but the display text names them
    // the other way round: {7, 3} reads "the len is 3, but the index is 7".
    cases.push_back({"ColumnIndexOutOfBounds", Error::ColumnIndexOutOfBounds{7, 3},
                     "column index out of bounds: the len is 3, but the index is 7",
                     "ColumnIndexOutOfBounds { index: 7, len: 3 }"});
    cases.push_back({"ColumnNotFound", Error::ColumnNotFound{"id"}, "no column found for name: id",
                     R"(ColumnNotFound("id"))"});
    // The index text already includes its quotation marks. Display therefore prints `"id"` as it
    // is, and debug escapes those quotes once more inside its own pair.
    cases.push_back({"ColumnDecode", Error::ColumnDecode{"\"id\"", BoxDynError::msg("overflow")},
                     "error occurred while decoding column \"id\": overflow",
                     R"(ColumnDecode { index: "\"id\"", source: "overflow" })"});
    cases.push_back({"Encode", Error::encode(BoxDynError::msg("too big")),
                     "error occurred while encoding a value: too big", R"(Encode("too big"))"});
    cases.push_back({"Decode", Error::Decode{BoxDynError::msg("bad")}, "error occurred while decoding: bad",
                     R"(Decode("bad"))"});
    cases.push_back({"AnyDriverError", Error::AnyDriverError{BoxDynError::msg("x")},
                     "error in Any driver mapping: x", R"(AnyDriverError("x"))"});
    cases.push_back({"PoolTimedOut", Error::PoolTimedOut{},
                     "pool timed out while waiting for an open connection", "PoolTimedOut"});
    cases.push_back({"PoolClosed", Error::PoolClosed{}, "attempted to acquire a connection on a closed pool",
                     "PoolClosed"});
    cases.push_back({"WorkerCrashed", Error::WorkerCrashed{},
                     "attempted to communicate with a crashed background worker", "WorkerCrashed"});
    // The display form is the wrapped message alone, so a migration error reads the same whether
    // or not it has been wrapped.
    cases.push_back({"Migrate", Error::Migrate{BoxDynError::msg("migration 3 was previously applied")},
                     "migration 3 was previously applied",
                     R"(Migrate("migration 3 was previously applied"))"});
    cases.push_back({"InvalidSavePointStatement", Error::InvalidSavePointStatement{},
                     "attempted to call begin_with at non-zero transaction depth",
                     "InvalidSavePointStatement"});
    cases.push_back({"BeginFailed", Error::BeginFailed{},
                     "got unexpected connection status after attempting to begin transaction",
                     "BeginFailed"});

    // A variant added to `Error::Variant` without a row here fails at this check. Together with
    // the index comparison in the loop, it proves that each variant appears exactly once.
    ASSERT_EQ(cases.size(), std::variant_size_v<Error::Variant>);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].error.index(), i);
        EXPECT_EQ(cases[i].error.display(), cases[i].display);
        EXPECT_EQ(cases[i].error.debug(), cases[i].debug);
    }
}

TEST(ErrorTest, SourceIsThePayloadForWrappingVariantsOnly) {
    Error config = Error::config("inner");
    ASSERT_NE(config.source(), nullptr);
    EXPECT_EQ(config.source()->display(), "inner");

    Error decode = Error::ColumnDecode{"0", BoxDynError::msg("why")};
    ASSERT_NE(decode.source(), nullptr);
    EXPECT_EQ(decode.source()->display(), "why");

    // The source displays without the "error communicating with database: " prefix, which belongs
    // to the outer `Error`.
    Error io = IoError::from_raw_os_error(ENOENT);
    ASSERT_NE(io.source(), nullptr);
    EXPECT_EQ(io.source()->display(), "No such file or directory (os error 2)");

    // The temporary is gone after this statement, so `db` has to own the error it wraps. The cast
    // below shows that the concrete type survives and callers can still reach driver-specific
    // data.
    Error db = FakeDatabaseError{};
    ASSERT_NE(db.source(), nullptr);
    EXPECT_NE(dynamic_cast<const FakeDatabaseError*>(db.source()), nullptr);

    // Holding a text is not enough to have a source: protocol and argument errors carry a message
    // but return null here, whereas the configuration error above exposes its message as a source.
    std::vector<Error> without_source;
    without_source.push_back(Error::protocol("x"));
    without_source.push_back(Error::InvalidArgument{"x"});
    without_source.push_back(Error::RowNotFound{});
    without_source.push_back(Error::ColumnNotFound{"c"});
    without_source.push_back(Error::ColumnIndexOutOfBounds{1, 0});
    without_source.push_back(Error::BeginFailed{});
    for (const Error& e : without_source) EXPECT_EQ(e.source(), nullptr) << e.debug();
}

TEST(ErrorTest, BoxedErrorKeepsItsConcreteTypeAndSource) {
    BoxDynError boxed = Error::config("inner");
    ASSERT_TRUE(boxed.is<Error>());
    EXPECT_EQ(boxed.display(), "error with configuration: inner");
    // Boxing adds no level to the chain: the box's source is the configuration error's inner
    // message, not the configuration error itself.
    ASSERT_NE(boxed.source(), nullptr);
    EXPECT_EQ(boxed.source()->display(), "inner");
    EXPECT_FALSE(BoxDynError::msg("x").is<Error>());
}

TEST(IoErrorTest, ShapesDisplayAndDebugLikeRust) {
    struct Row {
        IoError error;
        std::string display;
        std::string debug;
        IoErrorKind kind;
    };
    // Debug output has three shapes: `Os` for a system error number, `Custom` for a kind with a
    // message, and `Kind` for a kind alone. An error code from the standard library takes the `Os`
    // shape. Number 9999 has no known meaning, so its kind falls back to `Uncategorized`.
    Row rows[] = {
        {IoError::from_raw_os_error(EACCES), "Permission denied (os error 13)",
         R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })",
         IoErrorKind::PermissionDenied},
        {IoError::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory)),
         "No such file or directory (os error 2)",
         R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })", IoErrorKind::NotFound},
        {IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"),
         "stream did not contain valid UTF-8",
         R"(Custom { kind: InvalidData, error: "stream did not contain valid UTF-8" })",
         IoErrorKind::InvalidData},
        {IoError::from_kind(IoErrorKind::UnexpectedEof), "unexpected end of file", "Kind(UnexpectedEof)",
         IoErrorKind::UnexpectedEof},
        {IoError::from_raw_os_error(9999), "Unknown error 9999 (os error 9999)",
         R"(Os { code: 9999, kind: Uncategorized, message: "Unknown error 9999" })",
         IoErrorKind::Uncategorized},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error.display(), row.display);
        EXPECT_EQ(row.error.debug(), row.debug);
        EXPECT_EQ(row.error.kind(), row.kind);
    }
}

TEST(DebugStrTest, EscapesLikeRustDebugOfStr) {
    struct Row {
        std::string input;
        std::string expected;
    };
    Row rows[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"tab\there\r\n", R"("tab\there\r\n")"},
        {"quote \" and back\\slash, 'single'", R"("quote \" and back\\slash, 'single'")"},
        {std::string("nul\0byte", 8), R"("nul\0byte")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},  // printable non-ASCII kept
        {"e\xcc\x81", R"("e\u{301}")"},                                // combining mark escaped
        {"\xe2\x80\x8b", R"("\u{200b}")"},                             // zero-width space (format)
        {"\xc2\xa0", R"("\u{a0}")"},                                   // no-break space
        {"bad \xff\xfe utf8 \xc3", R"("bad \xFF\xFE utf8 \xC3")"},     // invalid bytes
        {"\xed\xa0\x80", R"("\xED\xA0\x80")"},                         // encoded surrogate is invalid
    };
    for (const Row& row : rows) EXPECT_EQ(debug_str(row.input), row.expected) << row.input;
}

TEST(DebugStrTest, PathsAndOptionalsUseTheSameQuoting) {
    EXPECT_EQ(debug_path("/tmp/a \"b\"/query-1.json"), R"("/tmp/a \"b\"/query-1.json")");
    // An absent value prints as a bare `None`, so it cannot be confused with the text "None",
    // which would be quoted inside `Some(...)`.
    EXPECT_EQ(debug_optional_str(std::nullopt), "None");
    EXPECT_EQ(debug_optional_str("23000"), R"(Some("23000"))");
}

}  // namespace
}  // namespace vorn::core
