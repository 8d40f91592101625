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
        fn __vorn_depends_on() {
            #(let _ = ::core::option_env!(#name);)*
            #(let _ = ::core::include_bytes!(#path);)*
        }
    )",
                                      {{"name", names}, {"path", paths}});
    // An expansion that is one block goes in as the block's contents: the
    // same code with one block fewer (and nothing for the unused-braces lint
    // to look at when the code is pasted).
    if (expansion.size() == 1 && expansion.trees.front().text_run())
        expansion = syntax::expand_text_runs(expansion);
    const syntax::Group* only = expansion.size() == 1 ? expansion.trees.front().group() : nullptr;
    if (only && only->delimiter == syntax::Delimiter::Brace && only->span == call_site)
        block.extend(std::move(std::get<syntax::Group>(expansion.trees.front()).stream));
    else
        block.extend(std::move(expansion));
    TokenStream out;
    out.push(syntax::make_group(syntax::Delimiter::Brace, std::move(block), call_site));
    return out;
}

}  // namespace vorn::macros::query
