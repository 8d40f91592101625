// Describes a wide schema's statements with this client and with MariaDB's own
// C connector (the vorn-c-describe helper) against the same live server, and
// compares them column by column: type code, flags, maximum length,
// nullability, label, and the parameter count.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/src/type_checking.hpp"
#include "vorn-mysql/tests/net/support.hpp"

namespace vorn::mysql {
namespace {

using test::MariaDb;

// Every column type, width, signedness, collation and key kind the server has.
const char* const kSchema[] = {
    "DROP TABLE IF EXISTS lc_child, lc_wide",
    "CREATE TABLE lc_wide ("
    " id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " t_tiny TINYINT, t_tiny_u TINYINT UNSIGNED NOT NULL, t_bool BOOLEAN,"
    " t_small SMALLINT, t_small_u SMALLINT UNSIGNED, t_med MEDIUMINT, t_med_u MEDIUMINT UNSIGNED,"
    " t_int INT NOT NULL, t_int_u INT UNSIGNED, t_big BIGINT NOT NULL, t_big_u BIGINT UNSIGNED,"
    " t_zf INT(6) ZEROFILL, t_tiny_zf TINYINT(3) UNSIGNED ZEROFILL NOT NULL,"
    " t_dec DECIMAL(10,2), t_dec_u DECIMAL(5,0) UNSIGNED NOT NULL, t_dec_max DECIMAL(65,30),"
    " t_float FLOAT, t_float_u FLOAT UNSIGNED, t_double DOUBLE NOT NULL, t_double_m DOUBLE(8,3),"
    " t_bit1 BIT(1), t_bit12 BIT(12) NOT NULL, t_bit64 BIT(64),"
    " t_date DATE, t_time TIME, t_time3 TIME(3) NOT NULL, t_dt DATETIME, t_dt6 DATETIME(6),"
    " t_ts TIMESTAMP NULL, t_ts_nn TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,"
    " t_ts3 TIMESTAMP(3) NULL, t_year YEAR, t_year_nn YEAR NOT NULL DEFAULT 2000,"
    " t_char CHAR(10), t_char0 CHAR(0), t_char_bin CHAR(10) COLLATE utf8mb4_bin,"
    " t_char_latin CHAR(5) CHARACTER SET latin1, t_char_ascii CHAR(5) CHARACTER SET ascii NOT NULL,"
    " t_varchar VARCHAR(100) NOT NULL, t_varchar_bin VARCHAR(50) COLLATE utf8mb4_bin,"
    " t_varchar_latin VARCHAR(300) CHARACTER SET latin1 COLLATE latin1_bin,"
    " t_tinytext TINYTEXT, t_text TEXT NOT NULL, t_mediumtext MEDIUMTEXT, t_longtext LONGTEXT COLLATE "
    "utf8mb4_bin,"
    " t_binary BINARY(8), t_binary_nn BINARY(1) NOT NULL, t_varbinary VARBINARY(64),"
    " t_tinyblob TINYBLOB, t_blob BLOB NOT NULL, t_mediumblob MEDIUMBLOB, t_longblob LONGBLOB,"
    " t_enum ENUM('a','bb','ccc') NOT NULL, t_enum_n ENUM('x'), t_set SET('x','yy'), t_set_nn SET('p') NOT "
    "NULL,"
    " t_json JSON, t_geom GEOMETRY, t_point POINT NOT NULL, t_polygon POLYGON,"
    " t_uuid UUID, t_inet6 INET6,"
    " t_uniq VARCHAR(20) NOT NULL, t_multi INT, t_gen INT AS (t_int + 1) VIRTUAL,"
    " UNIQUE KEY (t_uniq), KEY (t_multi), KEY (t_int, t_big)"
    ") DEFAULT CHARSET=utf8mb4 COLLATE utf8mb4_unicode_ci",
    "CREATE TABLE lc_child ("
    " id BIGINT UNSIGNED NOT NULL PRIMARY KEY, wide_id INT UNSIGNED NOT NULL, label VARCHAR(30),"
    " FOREIGN KEY (wide_id) REFERENCES lc_wide (id))",
};

const char* const kWideColumns[] = {
    "id",          "t_tiny",       "t_tiny_u",     "t_bool",       "t_small",       "t_small_u",
    "t_med",       "t_med_u",      "t_int",        "t_int_u",      "t_big",         "t_big_u",
    "t_zf",        "t_tiny_zf",    "t_dec",        "t_dec_u",      "t_dec_max",     "t_float",
    "t_float_u",   "t_double",     "t_double_m",   "t_bit1",       "t_bit12",       "t_bit64",
    "t_date",      "t_time",       "t_time3",      "t_dt",         "t_dt6",         "t_ts",
    "t_ts_nn",     "t_ts3",        "t_year",       "t_year_nn",    "t_char",        "t_char0",
    "t_char_bin",  "t_char_latin", "t_char_ascii", "t_varchar",    "t_varchar_bin", "t_varchar_latin",
    "t_tinytext",  "t_text",       "t_mediumtext", "t_longtext",   "t_binary",      "t_binary_nn",
    "t_varbinary", "t_tinyblob",   "t_blob",       "t_mediumblob", "t_longblob",    "t_enum",
    "t_enum_n",    "t_set",        "t_set_nn",     "t_json",       "t_geom",        "t_point",
    "t_polygon",   "t_uuid",       "t_inet6",      "t_uniq",       "t_multi",       "t_gen",
};

std::vector<std::string> statements() {
    std::vector<std::string> out;
    for (const char* column : kWideColumns) out.push_back(fmt::format("SELECT {} FROM lc_wide", column));
    const char* const more[] = {
        "SELECT * FROM lc_wide",
        "SELECT * FROM lc_wide WHERE id = ? AND t_varchar LIKE ? OR t_enum IN (?, ?)",
        // Literals and expressions.
        "SELECT 1, -1, 127, 128, 2147483648, 18446744073709551615, 1.5, -0.001, 1e0, 'abc', _binary 'x', "
        "X'00ff', b'101', NULL, TRUE, DATE '2020-01-02', TIME '10:00:00', TIMESTAMP '2020-01-02 03:04:05'",
        "SELECT ?, ? + 1, CONCAT(?, 'x'), CAST(? AS SIGNED), CAST(? AS UNSIGNED), CAST(? AS DECIMAL(6,2)), "
        "CAST(? AS CHAR), CAST(? AS BINARY), CAST(? AS DATE), CAST(? AS DATETIME(3)), CAST(? AS DOUBLE)",
        "SELECT t_int + 1, t_int_u - 1, t_big * 2, t_dec / 3, t_float + t_double, t_tiny DIV 2, "
        "t_int MOD 7, -t_big_u, t_bit1 + 0, t_year + 0, t_enum + 0, t_set + 0 FROM lc_wide",
        "SELECT COUNT(*), COUNT(t_int), SUM(t_int), SUM(t_dec), AVG(t_int), MIN(t_varchar), MAX(t_dt6), "
        "GROUP_CONCAT(t_char), BIT_OR(t_int_u), STD(t_double) FROM lc_wide",
        "SELECT COALESCE(t_tiny, 0), IFNULL(t_varchar_bin, 'x'), NULLIF(t_int, 0), IF(t_bool, t_int, t_big), "
        "CASE WHEN t_int > 0 THEN t_char ELSE t_varchar END, GREATEST(t_int, t_small), t_int IS NULL, "
        "t_varchar = 'a', t_int BETWEEN 1 AND 2 FROM lc_wide",
        "SELECT NOW(), NOW(6), CURDATE(), CURTIME(), UTC_TIMESTAMP(), UNIX_TIMESTAMP(), DATE(t_dt), "
        "TIME(t_dt6), YEAR(t_date), DATE_ADD(t_date, INTERVAL 1 DAY), TIMEDIFF(t_dt, t_dt), "
        "FROM_UNIXTIME(0), DATE_FORMAT(t_dt, '%Y') FROM lc_wide",
        "SELECT LENGTH(t_text), UPPER(t_varchar), SUBSTRING(t_blob, 1, 2), HEX(t_binary), "
        "CONVERT(t_char USING latin1), t_varchar COLLATE utf8mb4_bin, REPEAT('a', 300), SPACE(70000), "
        "MD5(t_text), UUID(), CHAR(65), LPAD(t_char, 20, ' ') FROM lc_wide",
        "SELECT JSON_OBJECT('a', t_int), JSON_EXTRACT(t_json, '$.a'), JSON_VALID(t_json), "
        "JSON_ARRAY(1, 2), ST_AsText(t_geom), ST_X(t_point), POINT(1, 2) FROM lc_wide",
        // Joins, unions, subqueries, derived tables.
        "SELECT w.id, w.t_varchar, c.id, c.label FROM lc_wide w JOIN lc_child c ON c.wide_id = w.id",
        "SELECT w.id, w.t_int, c.id, c.wide_id, c.label FROM lc_wide w LEFT JOIN lc_child c ON c.wide_id = "
        "w.id",
        "SELECT w.id, w.t_int, c.id FROM lc_wide w RIGHT JOIN lc_child c ON c.wide_id = w.id WHERE c.id > ?",
        "SELECT t_int FROM lc_wide UNION SELECT t_big FROM lc_wide",
        "SELECT t_varchar FROM lc_wide UNION ALL SELECT t_text FROM lc_wide",
        "SELECT (SELECT MAX(id) FROM lc_child), EXISTS(SELECT 1 FROM lc_child WHERE wide_id = w.id) FROM "
        "lc_wide w",
        "SELECT d.n, d.s FROM (SELECT t_int AS n, t_varchar AS s FROM lc_wide) AS d WHERE d.n = ?",
        "WITH c AS (SELECT id, label FROM lc_child) SELECT * FROM c",
        "SELECT t_int AS `label with spaces`, t_int AS `\xc3\xa9t\xc3\xa9`, id AS id2 FROM lc_wide",
        // Statements without result columns.
        "INSERT INTO lc_wide (t_tiny_u, t_int, t_big, t_dec_u, t_double, t_bit12, t_time3, t_char_ascii, "
        "t_varchar, t_text, t_binary_nn, t_blob, t_enum, t_set_nn, t_point, t_uniq) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, POINT(?, ?), ?)",
        "INSERT INTO lc_child (id, wide_id, label) SELECT ?, id, t_varchar FROM lc_wide WHERE id = ?",
        "UPDATE lc_wide SET t_varchar = ?, t_int = t_int + ? WHERE id = ?",
        "UPDATE lc_wide w JOIN lc_child c ON c.wide_id = w.id SET w.t_text = c.label WHERE c.id = ?",
        "DELETE FROM lc_child WHERE id = ? OR label = ?",
        "REPLACE INTO lc_child VALUES (?, ?, ?)",
        "DO ?",
        "SET @x = ?",
        "SELECT ? FROM DUAL WHERE ? IS NOT NULL",
        // Statements that return rows without being SELECTs.
        "INSERT INTO lc_child (id, wide_id, label) VALUES (?, ?, ?) RETURNING id, label, id + 1",
        "DELETE FROM lc_child WHERE id = ? RETURNING *",
        "SHOW COLUMNS FROM lc_wide",
        "EXPLAIN SELECT * FROM lc_wide WHERE id = ?",
        // More than 250 columns.
        "SELECT * FROM lc_wide a, lc_wide b, lc_wide c, lc_wide d",
    };
    for (const char* sql : more) out.emplace_back(sql);
    return out;
}

// What MariaDB's C connector reports for one statement.
struct CColumn {
    int type = 0;
    unsigned flags = 0;
    unsigned long length = 0;
    unsigned charsetnr = 0;
    std::string name;
};
struct CDescribe {
    std::string error;  // "<number> <message>" when the server refused the statement
    std::size_t parameters = 0;
    std::vector<CColumn> columns;
    // Text queries: each value in lowercase hex, "-" when empty, or "NULL".
    std::vector<std::vector<std::string>> rows;
};

// Runs the helper over `sqls`, one result per statement.
std::vector<CDescribe> c_describe(const MariaDb& server, const std::vector<std::string>& sqls) {
#ifdef VORN_C_DESCRIBE
    auto input = std::filesystem::temp_directory_path() / fmt::format("vorn-c-describe-{}.sql", ::getpid());
    {
        std::ofstream file(input);
        for (const auto& sql : sqls) file << sql << '\n';
    }
    std::string command = fmt::format("'{}' {} {} vorn_native native-pass vorn_test < '{}'", VORN_C_DESCRIBE,
                                      server.host, server.port, input.string());
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
        EXPECT_EQ(::pclose(pipe), 0) << command;
    } else {
        ADD_FAILURE() << "cannot run " << command;
    }
    std::filesystem::remove(input);

    std::vector<CDescribe> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "RESULT") {
            out.emplace_back();
        } else if (tag == "ROW" && !out.empty()) {
            std::vector<std::string> row;
            for (std::string value; words >> value;) row.push_back(value);
            out.back().rows.push_back(std::move(row));
        } else if (tag == "STMT") {
            std::size_t columns = 0;
            out.emplace_back();
            words >> out.back().parameters >> columns;
        } else if (tag == "ERR") {
            out.emplace_back();
            std::getline(words >> std::ws, out.back().error);
        } else if (tag == "COL" && !out.empty()) {
            CColumn column;
            words >> column.type >> column.flags >> column.length >> column.charsetnr;
            std::getline(words.ignore(1), column.name);
            out.back().columns.push_back(column);
        }
    }
    return out;
#else
    (void)server;
    (void)sqls;
    return {};
#endif
}

// The tables of the schema carry `prefix` instead of "lc_", so that tests
// running at the same time do not replace each other's tables.
std::string with_prefix(std::string sql, std::string_view prefix) {
    for (auto at = sql.find("lc_"); at != std::string::npos; at = sql.find("lc_", at + prefix.size()))
        sql.replace(at, 3, prefix);
    return sql;
}

asio::awaitable<Result<void, core::Error>> create_schema(MySqlConnection& connection,
                                                         std::string_view prefix) {
    for (const char* sql : kSchema) {
        VORN_CO_TRY(auto done, co_await connection.execute(with_prefix(sql, prefix)));
    }
    co_return Result<void, core::Error>{};
}

asio::awaitable<Result<std::vector<Result<MySqlDescribe, core::Error>>, core::Error>> our_describe(
    std::string url, std::vector<std::string> sqls) {
    VORN_CO_TRY(auto connection, co_await connect_url(url));
    VORN_CO_CHECK(co_await create_schema(connection, "lc_"));
    std::vector<Result<MySqlDescribe, core::Error>> out;
    for (const auto& sql : sqls) out.push_back(co_await connection.describe(sql));
    co_return out;
}

// Bit 0x4000 (the server's "part of a key" bit) has no name in this client and
// is dropped when a column definition is decoded. NUM (0x8000) the C connector
// adds by itself to every numeric column, so it may have it where the server
// did not send it; where this client has it, the connector must too. Every
// other bit must agree.
constexpr unsigned kDroppedFlagBits = 0x4000;
constexpr unsigned kNum = 0x8000;

void expect_same_flags(ColumnFlags ours, unsigned theirs) {
    EXPECT_EQ(ours.bits & ~kNum, theirs & ~(kDroppedFlagBits | kNum))
        << fmt::format("ours 0x{:04x}, C connector 0x{:04x}", ours.bits, theirs);
    if (ours.contains(ColumnFlags::NUM)) EXPECT_TRUE(theirs & kNum) << "the server sent NUM";
}

// Checks one column of ours against the C connector's.
void expect_same_column(const MySqlColumn& column, std::size_t ordinal, const CColumn& expect) {
    SCOPED_TRACE(fmt::format("column {} ({}), C connector: type {} flags 0x{:04x} length {} charset {}",
                             ordinal, expect.name, expect.type, expect.flags, expect.length,
                             expect.charsetnr));
    EXPECT_EQ(column.ordinal, ordinal);
    EXPECT_EQ(column.get_name(), expect.name);
    EXPECT_EQ(static_cast<int>(column.type_info.type), expect.type);
    expect_same_flags(column.type_info.flags, expect.flags);
    ASSERT_TRUE(column.flags.has_value());
    EXPECT_EQ(*column.flags, column.type_info.flags);
    EXPECT_EQ(column.type_info.max_size, std::optional<std::uint32_t>(expect.length));
    // The binary character set and the BINARY flag go together for string
    // and blob columns.
    if (expect.type >= 249 && expect.type <= 254 && expect.charsetnr == 63)
        EXPECT_TRUE(column.type_info.flags.contains(ColumnFlags::BINARY));
}

TEST(LiveCompare, DescriptionsMatchTheCConnectorColumnByColumn) {
#ifndef VORN_C_DESCRIBE
    GTEST_SKIP() << "MariaDB's C connector (libmariadb-dev) was not found when building";
#endif
    VORN_REQUIRE_MARIADB(server, plain_server);
    auto sqls = statements();
    auto ours = test::run(
        our_describe(fmt::format("mysql://vorn_native:native-pass@{}:{}/vorn_test", server.host, server.port),
                     sqls),
        std::chrono::seconds(60));
    ASSERT_TRUE(ours);
    ASSERT_TRUE(ours->has_value()) << ours->error().display();
    auto theirs = c_describe(server, sqls);
    ASSERT_EQ(theirs.size(), sqls.size());

    std::size_t compared_columns = 0;
    for (std::size_t s = 0; s < sqls.size(); ++s) {
        SCOPED_TRACE(sqls[s]);
        const auto& mine = (**ours)[s];
        const auto& c = theirs[s];
        ASSERT_TRUE(c.error.empty()) << "the C connector could not prepare it: " << c.error;
        ASSERT_TRUE(mine.has_value()) << mine.error().display();
        EXPECT_EQ(mine->parameter_count(), std::optional<std::size_t>(c.parameters));
        ASSERT_EQ(mine->columns().size(), c.columns.size());
        ASSERT_EQ(mine->nullable_list().size(), c.columns.size());
        for (std::size_t i = 0; i < c.columns.size(); ++i) {
            expect_same_column(mine->columns()[i], i, c.columns[i]);
            EXPECT_EQ(mine->nullable(i), std::optional<bool>((c.columns[i].flags & 0x0001) == 0));
            ++compared_columns;
        }
    }
    // The schema must really have been described, not an empty shell.
    EXPECT_GT(compared_columns, std::size(kWideColumns) * 2);
}

// Rows of every type with extreme values, NULLs, empty values, bytes that look
// like length or NULL markers, and values long enough for 2- and 3-byte
// length prefixes.
const char* const kRows[] = {
    "INSERT INTO lc_wide (t_tiny, t_tiny_u, t_bool, t_small, t_small_u, t_med, t_med_u, t_int, t_int_u, "
    "t_big, t_big_u, t_zf, t_tiny_zf, t_dec, t_dec_u, t_dec_max, t_float, t_float_u, t_double, t_double_m, "
    "t_bit1, t_bit12, t_bit64, t_date, t_time, t_time3, t_dt, t_dt6, t_ts, t_ts3, t_year, t_char, t_char0, "
    "t_char_bin, t_char_latin, t_char_ascii, t_varchar, t_varchar_bin, t_varchar_latin, t_tinytext, t_text, "
    "t_mediumtext, t_longtext, t_binary, t_binary_nn, t_varbinary, t_tinyblob, t_blob, t_mediumblob, "
    "t_longblob, t_enum, t_enum_n, t_set, t_set_nn, t_json, t_geom, t_point, t_polygon, t_uuid, t_inet6, "
    "t_uniq, t_multi) VALUES (-128, 255, TRUE, -32768, 65535, -8388608, 16777215, -2147483648, 4294967295, "
    "-9223372036854775808, 18446744073709551615, 42, 7, -12345678.90, 99999, "
    "-12345678901234567890.123456789012345678901234567890, -3.25, 1e10, 2.2250738585072014e-308, "
    "12345.678, b'1', b'101010101010', b'1111111111111111111111111111111111111111111111111111111111111111', "
    "'9999-12-31', '-838:59:59', '12:34:56.789', '1000-01-01 00:00:00', '2020-02-29 23:59:59.999999', "
    "'1970-01-01 00:00:01', '2038-01-19 03:14:07.999', 2155, 'h\xc3\xa9llo', '', 'abc', 'abc', 'asc', 'vc', "
    "'VC', REPEAT('\xc3\xa9', 300), 'tiny', REPEAT('t', 251), REPEAT('m', 70000), REPEAT('L', 65536), "
    "X'00FBFCFDFEFF', X'FB', X'', X'FF', X'FB00', REPEAT(X'FE', 300), REPEAT(X'00', 70000), 'ccc', NULL, "
    "'x,yy', 'p', '{\"a\": [1, 2]}', ST_GeomFromText('LINESTRING(0 0, 1 1)'), POINT(1.5, -2), NULL, "
    "'123e4567-e89b-12d3-a456-426614174000', '::ffff:1.2.3.4', 'u1', NULL)",
    "INSERT INTO lc_wide (t_tiny_u, t_int, t_big, t_dec_u, t_double, t_bit12, t_time3, t_char_ascii, "
    "t_varchar, t_text, t_binary_nn, t_blob, t_enum, t_set_nn, t_point, t_uniq, t_tiny_zf) "
    "VALUES (0, 0, 0, 0, 0, b'0', '00:00:00', '', '', '', X'00', '', 'a', '', POINT(0, 0), 'u2', 0)",
    "INSERT INTO lc_child VALUES (1, 1, 'one'), (2, 1, NULL)",
};

const char* const kQueries[] = {
    "SELECT * FROM lc_wide ORDER BY id",
    "SELECT 1, NULL, '', X'FB', X'FF00', -0.0, 1e300, CAST(18446744073709551615 AS UNSIGNED), REPEAT('z', "
    "250), "
    "REPEAT('z', 251), REPEAT('z', 65535), REPEAT('z', 65536)",
    "SELECT t_int + 1, t_big_u - 1, t_dec / 3, t_bit1 + 0, t_enum + 0, t_set + 0, HEX(t_binary), "
    "COALESCE(t_tiny, t_int), t_varchar = 'vc', JSON_EXTRACT(t_json, '$.a[1]'), ST_AsText(t_point), "
    "CONCAT(t_char, t_varchar) FROM lc_wide ORDER BY id",
    "SELECT w.id, c.id, c.label, COUNT(*) FROM lc_wide w LEFT JOIN lc_child c ON c.wide_id = w.id "
    "GROUP BY w.id, c.id, c.label ORDER BY w.id, c.id",
    // More than 250 columns: the column count takes a 3-byte length prefix.
    "SELECT * FROM lc_wide a, lc_wide b, lc_wide c, lc_wide d ORDER BY a.id, b.id, c.id, d.id",
    "SHOW COLUMNS FROM lc_wide",
};

std::string hex(std::optional<std::string_view> value) {
    if (!value) return "NULL";
    if (value->empty()) return "-";
    std::string out;
    for (unsigned char byte : *value) out += fmt::format("{:02x}", byte);
    return out;
}

struct OurResult {
    std::vector<MySqlColumn> columns;
    std::vector<std::vector<std::string>> rows;
};

// The first result set of each query, run with this client's text protocol.
asio::awaitable<Result<std::vector<OurResult>, core::Error>> our_queries(std::string url,
                                                                         std::vector<std::string> sqls) {
    VORN_CO_TRY(auto connection, co_await connect_url(url));
    VORN_CO_CHECK(co_await create_schema(connection, "lt_"));
    for (const char* sql : kRows) {
        VORN_CO_TRY(auto done, co_await connection.execute(with_prefix(sql, "lt_")));
    }
    std::vector<OurResult> out;
    for (const auto& sql : sqls) {
        VORN_CO_TRY(auto results, co_await connection.fetch_many(sql));
        OurResult result;
        for (bool first_set = true;;) {
            VORN_CO_TRY(auto item, co_await results.next());
            if (!item) break;
            const auto* row = std::get_if<connection::MySqlRow>(&*item);
            if (row == nullptr) {
                first_set = false;
                continue;
            }
            if (!first_set) continue;
            result.columns = *row->columns;
            std::vector<std::string> values;
            for (std::size_t i = 0; i < row->len(); ++i) values.push_back(hex(row->text(i)));
            result.rows.push_back(std::move(values));
        }
        out.push_back(std::move(result));
    }
    co_return out;
}

TEST(LiveCompare, TextResultsMatchTheCConnectorValueByValue) {
#ifndef VORN_C_DESCRIBE
    GTEST_SKIP() << "MariaDB's C connector (libmariadb-dev) was not found when building";
#endif
    VORN_REQUIRE_MARIADB(server, plain_server);
    std::vector<std::string> sqls;
    for (const char* sql : kQueries) sqls.push_back(with_prefix(sql, "lt_"));
    auto ours = test::run(
        our_queries(fmt::format("mysql://vorn_native:native-pass@{}:{}/vorn_test", server.host, server.port),
                    sqls),
        std::chrono::seconds(60));
    ASSERT_TRUE(ours);
    ASSERT_TRUE(ours->has_value()) << ours->error().display();
    std::vector<std::string> lines;
    for (const auto& sql : sqls) lines.push_back("QUERY " + sql);
    auto theirs = c_describe(server, lines);
    ASSERT_EQ(theirs.size(), sqls.size());

    for (std::size_t q = 0; q < sqls.size(); ++q) {
        SCOPED_TRACE(sqls[q]);
        const auto& mine = (**ours)[q];
        const auto& c = theirs[q];
        ASSERT_TRUE(c.error.empty()) << "the C connector could not run it: " << c.error;
        ASSERT_FALSE(c.rows.empty());
        ASSERT_EQ(mine.columns.size(), c.columns.size());
        for (std::size_t i = 0; i < c.columns.size(); ++i)
            expect_same_column(mine.columns[i], i, c.columns[i]);
        ASSERT_EQ(mine.rows.size(), c.rows.size());
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            ASSERT_EQ(mine.rows[r].size(), c.rows[r].size()) << "row " << r;
            for (std::size_t i = 0; i < c.rows[r].size(); ++i)
                EXPECT_EQ(mine.rows[r][i], c.rows[r][i]) << "row " << r << ", column " << c.columns[i].name;
        }
    }
}

// The host type that generated code uses for columns as a live server
// describes them. The server sets BINARY on text with a binary collation
// (MariaDB's JSON and UUID included); the type info keeps the server's flags,
// as saved query data does, so those columns read as bytes. Nullable
// BINARY(n) is bytes, not JSON.
TEST(LiveCompare, ServerColumnsResolveToTheirHostTypes) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    struct Case {
        const char* column;
        std::optional<std::string_view> host;
    } cases[] = {
        {"t_tiny", "i8"},
        {"t_tiny_u", "u8"},
        {"t_bool", "i8"},
        {"t_big_u", "u64"},
        {"t_year", "u16"},
        {"t_bit12", "u16"},
        {"t_bit1", "u8"},
        {"t_bit64", "u64"},
        {"t_double", "f64"},
        {"t_char", "String"},
        // Binary collations are text; MariaDB's JSON and UUID are text too.
        {"t_char_bin", "String"},
        {"t_varchar_bin", "String"},
        {"t_longtext", "String"},
        {"t_json", "String"},
        {"t_enum", "String"},
        {"t_uuid", "String"},
        {"t_binary", "Vec<u8>"},
        {"t_binary_nn", "Vec<u8>"},
        {"t_varbinary", "Vec<u8>"},
        {"t_blob", "Vec<u8>"},
        {"t_dec", std::nullopt},
        {"t_dt", std::nullopt},
        {"t_geom", std::nullopt},
    };
    auto out = test::run([&]() -> asio::awaitable<Result<std::vector<MySqlDescribe>, core::Error>> {
        VORN_CO_TRY(auto connection,
                    co_await connect_url(fmt::format("mysql://vorn_native:native-pass@{}:{}/vorn_test",
                                                     server.host, server.port)));
        VORN_CO_CHECK(co_await create_schema(connection, "lh_"));
        std::vector<MySqlDescribe> described;
        for (const auto& c : cases) {
            VORN_CO_TRY(auto d,
                        co_await connection.describe(fmt::format("SELECT {} FROM lh_wide", c.column)));
            described.push_back(std::move(d));
        }
        co_return described;
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].column);
        ASSERT_EQ((**out)[i].columns().size(), 1u);
        const auto& info = (**out)[i].columns()[0].type_info;
        EXPECT_EQ(return_type_for_id(info), cases[i].host) << info.debug();
    }
}

}  // namespace
}  // namespace vorn::mysql
