#pragma once
// A fresh directory under the system's temporary directory for one test,
// removed afterwards (with the permissions a test may have taken away given
// back first, so that removal succeeds).
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vorn::test {

class TempDir {
public:
    // `prefix` names the directory, for finding a leftover one.
    explicit TempDir(std::string_view prefix = "vorn") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).native();
        path_ = std::filesystem::canonical(::mkdtemp(pattern.data()));
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vorn::test
