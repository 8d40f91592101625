#pragma once
// Test input with a distinct span on every token, so that a test can tell
// which token an error points at; and a temporary manifest directory.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::testing {

// Lexes `text` and gives every token, and every group's open and close
// delimiter, its own span id (counting from 100 in source order).
inline syntax::TokenStream spanned(std::string_view text) {
    auto lexed = syntax::lex(text, syntax::Span::call_site());
    EXPECT_TRUE(lexed) << "test input does not lex: " << text;
    if (!lexed) return {};
    std::uint32_t next = 100;
    auto renumber = [&](auto& self, syntax::TokenStream& stream) -> void {
        for (auto& tree : stream.trees) {
            if (auto* g = tree.group()) {
                g->open = g->span = syntax::Span{next++};
                self(self, g->stream);
                g->close = syntax::Span{next++};
            } else if (auto* i = tree.ident()) {
                i->span = syntax::Span{next++};
            } else if (auto* p = tree.punct()) {
                p->span = syntax::Span{next++};
            } else if (auto* l = tree.literal()) {
                l->span = syntax::Span{next++};
            }
        }
    };
    renumber(renumber, *lexed);
    return std::move(lexed).value();
}

// The printed token that carries `span` in `stream` (a group's delimiter is
// shown as "(" or ")"), or "<no token>".
inline std::string token_at(const syntax::TokenStream& stream, syntax::Span span) {
    for (const auto& tree : stream.trees) {
        if (auto* g = tree.group()) {
            static constexpr const char* kOpen[] = {"(", "{", "[", ""};
            static constexpr const char* kClose[] = {")", "}", "]", ""};
            if (g->open == span) return kOpen[static_cast<int>(g->delimiter)];
            if (g->close == span) return kClose[static_cast<int>(g->delimiter)];
            std::string inner = token_at(g->stream, span);
            if (inner != "<no token>") return inner;
        } else if (tree.span() == span) {
            return syntax::to_string(tree);
        }
    }
    return "<no token>";
}

// Parses Rust source into tokens for comparing expansions.
inline syntax::TokenStream rust(std::string_view text) {
    auto lexed = syntax::lex(text, syntax::Span::call_site());
    EXPECT_TRUE(lexed) << "expected tokens do not lex: " << text;
    return lexed ? std::move(lexed).value() : syntax::TokenStream{};
}

// A temporary directory that serves as the client crate's manifest
// directory for the life of the object.
class ManifestDir {
public:
    ManifestDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / fmt::format("vorn-crate-{}-{:x}", ::getpid(), rd());
        std::filesystem::create_directories(path_);
        if (const char* old = std::getenv("CARGO_MANIFEST_DIR")) old_ = old;
        ::setenv("CARGO_MANIFEST_DIR", path_.c_str(), 1);
    }
    ~ManifestDir() {
        if (old_)
            ::setenv("CARGO_MANIFEST_DIR", old_->c_str(), 1);
        else
            ::unsetenv("CARGO_MANIFEST_DIR");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& relative, std::string_view contents) const {
        auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    void mkdir(const std::string& relative) const { std::filesystem::create_directories(path_ / relative); }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

}  // namespace vorn::macros::testing
