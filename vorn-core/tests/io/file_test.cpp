// Files: the owned descriptor, whole-file reads and atomic replacement.
#include "vorn-core/src/io/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

#include "vorn-core/tests/temp_dir.hpp"

namespace vorn::core::io {
namespace {

namespace fs = std::filesystem;

using TempDir = ::vorn::test::TempDir;

// F_GETFD only reads the descriptor's flags, so the probe changes nothing. It fails with -1 when
// the number is not open in this process.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// The raw number outlives its owner here so that it can be probed afterwards. The kernel hands out
// the lowest free number again, so nothing may open a file between a close and the probe that
// follows it, or the probe would see the new file.
TEST(FileDescriptorTest, ClosesExactlyOnceWhicheverOwnerEnds) {
    int raw = -1;
    {
        FileDescriptor outer;
        {
            auto opened = open_file("/dev/null", O_RDONLY);
            ASSERT_TRUE(opened.has_value());
            raw = opened->get();
            // The value moves into the outer owner, and the emptied one dies at the closing brace.
            // If the move left the number behind, that destructor would close it and the next
            // check would fail.
            outer = std::move(opened).value();
        }
        EXPECT_TRUE(is_open(raw));  // moved, not closed
        EXPECT_TRUE(outer.close().has_value());
        EXPECT_FALSE(outer);
        EXPECT_FALSE(is_open(raw));
        EXPECT_TRUE(outer.close().has_value());  // a second close does nothing
    }
    // The same is shown for an owner that ends without close(): here the destructor alone has to
    // release the number.
    auto opened = open_file("/dev/null", O_RDONLY);
    ASSERT_TRUE(opened.has_value());
    raw = opened->get();
    { FileDescriptor owner = std::move(opened).value(); }
    EXPECT_FALSE(is_open(raw));
}

TEST(FileTest, ReadsAndErrorsAsRustShowsThem) {
    TempDir dir;
    // The explicit length keeps the NUL and the byte after it, since a plain literal would end at
    // the NUL. The byte 0xff cannot occur in UTF-8, which the last row below relies on.
    std::ofstream(dir.path() / "bytes", std::ios::binary) << std::string("a\0\xff", 3);
    auto bytes = read_whole_file(dir.path() / "bytes");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, std::string("a\0\xff", 3));

    struct Row {
        fs::path path;
        std::string display;
    };
    // The first two rows carry the Linux error numbers 2 and 21. The other two failures have no
    // such number in their text: a path with a NUL inside cannot be passed on as a C string, and
    // the invalid text was read without trouble.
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
    // The old text is the longer one, so writing over it in place without truncating would show up
    // as "newolder and much longer...".
    std::ofstream(file) << "an older and much longer text than the new one";
    ASSERT_TRUE(write_file_atomically(file, "new").has_value());
    EXPECT_EQ(*read_whole_file(file), "new");
    // One entry means that only data.json is there and the temporary is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Each failing step names itself and the file it worked on.
    auto missing_dir = write_file_atomically(dir.path() / "nope" / "x", "x");
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().step, AtomicWriteError::Step::Create);
    // Only the parent is compared, so the test does not depend on how the file inside it was
    // named.
    EXPECT_EQ(missing_dir.error().path.parent_path(), dir.path() / "nope");
    EXPECT_EQ(missing_dir.error().error.kind(), IoErrorKind::NotFound);

    fs::create_directory(dir.path() / "taken");
    // A file cannot be renamed onto a directory, so this write gets as far as the last step and
    // fails there.
    std::ofstream(dir.path() / "taken" / "inside") << "keeps the directory non-empty";
    auto onto_directory = write_file_atomically(dir.path() / "taken", "x");
    ASSERT_FALSE(onto_directory.has_value());
    EXPECT_EQ(onto_directory.error().step, AtomicWriteError::Step::Replace);
    EXPECT_EQ(onto_directory.error().path, dir.path() / "taken");
    EXPECT_EQ(onto_directory.error().error.kind(), IoErrorKind::IsADirectory);
    // data.json and taken are the two entries: a failed replacement cleans up its temporary as
    // well.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(FileTest, ReadsOnlyRegularFilesAndNoMoreThanTheLimit) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // The link's target is a device that never reaches an end of file. The refusal shows that the
    // check looks at what the link points to, not at the link.
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    const std::size_t limit = std::size_t{1} << 20;
    std::ofstream(dir.path() / "full", std::ios::binary) << std::string(limit, 'a');
    std::ofstream(dir.path() / "over", std::ios::binary) << std::string(limit + 1, 'a');

    // A FIFO without a writer would block an ordinary open forever.
    for (const char* name : {"fifo", "zero"}) {
        auto read = read_whole_file(dir.path() / name);
        ASSERT_FALSE(read.has_value()) << name;
        EXPECT_EQ(read.error().display(), "not a regular file");
    }
    // The limit is inclusive: 1048576 bytes pass, and one byte more fails below.
    EXPECT_EQ(read_whole_file(dir.path() / "full", limit)->size(), limit);
    auto over = read_whole_file(dir.path() / "over", limit);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind(), IoErrorKind::FileTooLarge);
    EXPECT_EQ(over.error().display(), "file is larger than 1 MiB, the limit for this kind of file");
}

TEST(FileTest, AtomicWriteRemovesTheStaleTemporariesOfOtherWriters) {
    TempDir dir;
    auto touch = [&](const std::string& name) {
        std::ofstream(dir.path() / name) << "partial";
        return dir.path() / name;
    };
    // The parent process is alive while the test runs and is not this process, so its id stands
    // for another writer still at work.
    const std::string live = std::to_string(::getppid());
    touch(".query-gone.json.99999999.0.deadbeef.tmp");  // no such process
    touch(".query-live.json." + live + ".0.deadbeef.tmp");
    // This name also carries a live process id, yet it is gone at the end, because its age of two
    // hours is enough to call it stale.
    fs::last_write_time(touch(".query-old.json." + live + ".1.deadbeef.tmp"),
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    touch(".query-own.json." + std::to_string(::getpid()) + ".0.deadbeef.tmp");  // maybe being written
    touch(".notes.99999999.0.tmp");                                              // not one of ours
    touch("query-kept.json");

    ASSERT_TRUE(write_file_atomically(dir.path() / "query-new.json", "{}").has_value());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename());
    // A set makes the comparison independent of the order in which the directory lists its
    // entries.
    EXPECT_EQ(left,
              (std::set<std::string>{".query-live.json." + live + ".0.deadbeef.tmp",
                                     ".query-own.json." + std::to_string(::getpid()) + ".0.deadbeef.tmp",
                                     ".notes.99999999.0.tmp", "query-kept.json", "query-new.json"}));
}

}  // namespace
}  // namespace vorn::core::io
