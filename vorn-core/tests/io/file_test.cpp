// Files: the owned descriptor, whole-file reads and atomic replacement.
#include "vorn-core/src/io/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "vorn-core/tests/temp_dir.hpp"

namespace vorn::core::io {
namespace {

namespace fs = std::filesystem;

using TempDir = ::vorn::test::TempDir;

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptorTest, ClosesExactlyOnceWhicheverOwnerEnds) {
    int raw = -1;
    {
        FileDescriptor outer;
        {
            auto opened = open_file("/dev/null", O_RDONLY);
            ASSERT_TRUE(opened.has_value());
            raw = opened->get();
            outer = std::move(opened).value();
        }
        EXPECT_TRUE(is_open(raw));  // moved, not closed
        EXPECT_TRUE(outer.close().has_value());
        EXPECT_FALSE(outer);
        EXPECT_FALSE(is_open(raw));
        EXPECT_TRUE(outer.close().has_value());  // a second close does nothing
    }
    auto opened = open_file("/dev/null", O_RDONLY);
    ASSERT_TRUE(opened.has_value());
    raw = opened->get();
    { FileDescriptor owner = std::move(opened).value(); }
    EXPECT_FALSE(is_open(raw));
}

TEST(FileTest, ReadsAndErrorsAsRustShowsThem) {
    TempDir dir;
    std::ofstream(dir.path() / "bytes", std::ios::binary) << std::string("a\0\xff", 3);
    auto bytes = read_whole_file(dir.path() / "bytes");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, std::string("a\0\xff", 3));

    struct Row {
        fs::path path;
        std::string display;
    };
    const Row rows[] = {
        {dir.path() / "missing", "No such file or directory (os error 2)"},
        {dir.path(), "Is a directory (os error 21)"},
        {fs::path(std::string("a\0b", 3)), "file name contained an unexpected NUL byte"},
        {dir.path() / "bytes", "stream did not contain valid UTF-8"},
    };
    for (const Row& row : rows) {
        auto text = read_utf8_file(row.path);
        ASSERT_FALSE(text.has_value()) << row.path;
        EXPECT_EQ(text.error().display(), row.display);
    }
    EXPECT_EQ(canonicalize(fs::path(std::string("a\0b", 3))).error().display(),
              "file name contained an unexpected NUL byte");
    EXPECT_EQ(canonicalize(dir.path() / "missing").error().display(),
              "No such file or directory (os error 2)");
}

TEST(FileTest, AtomicWriteReplacesAndLeavesNothingBehind) {
    TempDir dir;
    const fs::path file = dir.path() / "data.json";
    std::ofstream(file) << "an older and much longer text than the new one";
    ASSERT_TRUE(write_file_atomically(file, "new").has_value());
    EXPECT_EQ(*read_whole_file(file), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Each failing step names itself and the file it worked on.
    auto missing_dir = write_file_atomically(dir.path() / "nope" / "x", "x");
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().step, AtomicWriteError::Step::Create);
    EXPECT_EQ(missing_dir.error().path.parent_path(), dir.path() / "nope");
    EXPECT_EQ(missing_dir.error().error.kind(), IoErrorKind::NotFound);

    fs::create_directory(dir.path() / "taken");
    std::ofstream(dir.path() / "taken" / "inside") << "keeps the directory non-empty";
    auto onto_directory = write_file_atomically(dir.path() / "taken", "x");
    ASSERT_FALSE(onto_directory.has_value());
    EXPECT_EQ(onto_directory.error().step, AtomicWriteError::Step::Replace);
    EXPECT_EQ(onto_directory.error().path, dir.path() / "taken");
    EXPECT_EQ(onto_directory.error().error.kind(), IoErrorKind::IsADirectory);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace vorn::core::io
