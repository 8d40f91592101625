#include "vorn-macros-core/src/query/track.hpp"

#include "vorn-core/src/io/utf8.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::query {

using syntax::Span;
using syntax::TokenStream;

TokenStream with_dependencies(const Dependencies& dependencies, TokenStream expansion) {
    const Span call_site = Span::call_site();
    std::vector<syntax::Literal> names;
    for (const std::string& name : dependencies.env_vars)
        names.push_back(syntax::make_string_literal(name, call_site));
    std::vector<syntax::Literal> paths;
    for (const std::filesystem::path& file : dependencies.files) {
        std::error_code ec;
        // The files found are mostly absolute already: no new path for them.
        std::filesystem::path made;
        if (!file.is_absolute()) made = std::filesystem::absolute(file, ec);
        const std::string& absolute = file.is_absolute() ? file.native() : made.native();
        if (ec || !core::io::check_utf8(absolute)) continue;
        paths.push_back(syntax::make_string_literal(absolute, call_site));
    }
    TokenStream block = syntax::quote(call_site, R"(
        #(const _: ::core::option::Option<&str> = ::core::option_env!(#name);)*
        #(const _: &[u8] = ::core::include_bytes!(#path);)*
    )",
                                      {{"name", names}, {"path", paths}});
    block.extend(std::move(expansion));
    TokenStream out;
    out.push(syntax::make_group(syntax::Delimiter::Brace, std::move(block), call_site));
    return out;
}

}  // namespace vorn::macros::query
