// Placeholder definitions until the toolkit is implemented.
#include "syntax/ast.hpp"
#include "syntax/ident.hpp"
#include "syntax/lexer.hpp"
#include "syntax/literal.hpp"
#include "syntax/meta.hpp"
#include "syntax/parse.hpp"
#include "syntax/print.hpp"
#include "syntax/quote.hpp"

namespace vorn::macros::syntax {

namespace {
SyntaxError todo(Span span = Span::call_site()) {
    return SyntaxError("the syntax toolkit is not available yet", span);
}
}  // namespace

#define STUB_PARSE(T)                                    \
    ParseResult<T> Parse<T>::parse(ParseStream& input) { \
        return fail(todo(input.span()));                 \
    }

ParseResult<ParseStream*> NestedMeta::value() {
    return fail(todo(input.span()));
}
ParseResult<void> NestedMeta::parse_nested_meta(const NestedMetaVisitor&) {
    return fail(todo(input.span()));
}
SyntaxError NestedMeta::error(std::string_view message) const {
    return SyntaxError(std::string(message), Span::call_site());
}
ParseResult<void> parse_nested_meta(ParseStream& input, const NestedMetaVisitor&) {
    return fail(todo(input.span()));
}
ParseResult<void> parse_nested_meta(const Attribute&, const NestedMetaVisitor&) {
    return fail(todo());
}
ParseResult<void> parse_nested_meta(const MetaList&, const NestedMetaVisitor&) {
    return fail(todo());
}
ParseResult<const MetaList*> require_list(const Attribute&) {
    return fail(todo());
}

}  // namespace vorn::macros::syntax
