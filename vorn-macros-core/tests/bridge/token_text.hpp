#pragma once
// A readable dump of a token stream, spans included, for comparing streams in
// the bridge tests: `a@2 (@3 +@6 '1'@7)` etc.

#include <fmt/format.h>

#include <string>

#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::testing {

inline std::string dump(const syntax::TokenStream& stream) {
    std::string out;
    for (const auto& tree : stream.trees) {
        if (!out.empty()) out += ' ';
        if (auto* g = tree.group()) {
            static constexpr const char* kOpen[] = {"(", "{", "[", "<none>"};
            static constexpr const char* kClose[] = {")", "}", "]", "</none>"};
            auto d = static_cast<int>(g->delimiter);
            out += fmt::format("{}@{}/{}/{} {} {}", kOpen[d], g->span.id, g->open.id, g->close.id,
                               dump(g->stream), kClose[d]);
        } else if (auto* id = tree.ident()) {
            out += fmt::format("{}{}@{}", id->raw ? "r#" : "", id->name, id->span.id);
        } else if (auto* p = tree.punct()) {
            out += fmt::format("{}{}@{}", p->ch, p->spacing == syntax::Spacing::Joint ? "~" : "", p->span.id);
        } else if (auto* lit = tree.literal()) {
            out += fmt::format("{}<{}>@{}", lit->kind == syntax::Literal::Kind::StringValue ? "str" : "lit",
                               lit->text, lit->span.id);
        }
    }
    return out;
}

}  // namespace vorn::macros::testing
