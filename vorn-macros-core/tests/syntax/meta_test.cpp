/*
 * Takes attributes from text to parsed meta and then walks their nested entries. The helpers build
 * on one another: lexed makes tokens, attribute parses them, and collect runs parse_nested_meta
 * with a callback that records each entry. The callback has to read whatever follows an entry's
 * path, because tokens it leaves behind make the walk fail with a demand for a comma. Other tests
 * check where errors point by giving tokens distinct spans, and read attribute arguments as a
 * comma-separated list of metas.
 */
#include "vorn-macros-core/src/syntax/meta.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"

namespace vorn::macros::syntax {
namespace {

// A lexing failure is recorded without ending the function, because fatal assertions cannot be
// used where a value is returned. The caller then gets an empty stream.
TokenStream lexed(std::string_view text, Span span = Span{5}) {
    auto tokens = lex(text, span);
    EXPECT_TRUE(tokens.has_value()) << text << ": " << tokens.error().message();
    return tokens.has_value() ? *tokens : TokenStream{};
}

Attribute attribute(std::string_view text) {
    // The tokens are local, so the returned Attribute must not depend on them. The text has to
    // form a valid attribute, since the result is dereferenced after a check that does not stop.
    const TokenStream tokens = lexed(text);
    auto attr = parse_all<Attribute>(tokens);
    EXPECT_TRUE(attr.has_value()) << text << ": " << attr.error().message();
    return *attr;
}

TEST(Attribute, ParsesTheThreeMetaForms) {
    // Each form is recognized by its own accessor, which returns non-null when the meta has that
    // form.
    const Attribute path = attribute("#[automatically_derived]");
    ASSERT_NE(path.meta.bare_path(), nullptr);
    EXPECT_TRUE(path.path().is_ident("automatically_derived"));

    const Attribute list = attribute("#[vorn(rename = \"x\", skip)]");
    ASSERT_NE(list.meta.list(), nullptr);
    EXPECT_EQ(to_string(list.meta.list()->group.stream), "rename = \"x\", skip");

    const Attribute name_value = attribute("#[doc = \"text\"]");
    ASSERT_NE(name_value.meta.name_value(), nullptr);
    ASSERT_NE(name_value.meta.name_value()->value.as_lit(), nullptr);
    EXPECT_EQ(name_value.meta.name_value()->value.as_lit()->get<LitStr>()->value, "text");

    // The leading `::` is not a segment, so this path counts four, but it does reappear when the
    // tokens are printed.
    const Attribute pathy = attribute("#[::core::prelude::v1::test]");
    EXPECT_EQ(pathy.path().segments.size(), 4u);
    EXPECT_EQ(to_string(pathy.tokens()), "#[:: core :: prelude :: v1 :: test]");
}

TEST(Attribute, ReadsOuterAttributesIncludingDocComments) {
    // The doc comment counts as the first attribute, which makes three. Parsing has to stop at
    // `enum` and leave it unread for whatever comes next.
    const TokenStream tokens = lexed("/// Docs\n#[derive(Debug)] #[repr(u8)] enum");
    ParseStream input(tokens);
    auto attrs = parse_outer_attributes(input);
    ASSERT_TRUE(attrs.has_value());
    ASSERT_EQ(attrs->size(), 3u);
    EXPECT_TRUE((*attrs)[0].path().is_ident("doc"));
    EXPECT_EQ((*attrs)[0].meta.name_value()->value.as_lit()->get<LitStr>()->value, " Docs");
    EXPECT_TRUE(input.peek_keyword("enum"));
}

struct Entry {
    std::string key;
    std::string value;  // "" for a flag, "=..." for a value, "(...)" for a list
};

// Collects entries the way the derive attribute parser visits them.
ParseResult<std::vector<Entry>> collect(const Attribute& attr) {
    std::vector<Entry> entries;
    VORN_CHECK(parse_nested_meta(attr, [&](NestedMeta& meta) -> ParseResult<void> {
        // Records the last path segment, so `a::b` would be stored as `b`.
        Entry entry{meta.path.segments.back().ident.name, ""};
        // `transparent` is treated as a pure flag here. For `transparent = true` the callback
        // leaves `= true` unread, which the walk then reports as a comma that was expected.
        if (meta.input.peek_punct("=") && !meta.path.is_ident("transparent")) {
            VORN_TRY(ParseStream * value, meta.value());
            VORN_TRY(LitStr lit, value->parse_lit_str());
            entry.value = "=" + lit.value;
        } else if (meta.input.peek_group(Delimiter::Parenthesis)) {
            std::string inner;
            // The inner callback accepts flags and appends a semicolon after each, so
            // `json(nullable)` is stored as `(nullable;)`. An error inside the list comes back
            // through the outer callback.
            VORN_CHECK(meta.parse_nested_meta([&](NestedMeta& nested) -> ParseResult<void> {
                inner += nested.path.segments.back().ident.name + ";";
                return {};
            }));
            // Reached when neither a value nor a list follows, so `unknown` is rejected just as a
            // bare flag.
            entry.value = "(" + inner + ")";
        } else if (meta.path.is_ident("unknown")) {
            return fail(meta.error("unexpected attribute"));
        }
        entries.push_back(entry);
        return {};
    }));
    return entries;
}

TEST(NestedMeta, VisitsFlagsValuesAndLists) {
    auto entries =
        collect(attribute("#[vorn(transparent, rename = \"a b\", json(nullable), type, default,)]"));
    ASSERT_TRUE(entries.has_value()) << entries.error().message();
    // The trailing comma must not produce a sixth entry.
    ASSERT_EQ(entries->size(), 5u);
    EXPECT_EQ((*entries)[0].key, "transparent");
    EXPECT_EQ((*entries)[1].value, "=a b");
    EXPECT_EQ((*entries)[2].value, "(nullable;)");
    EXPECT_EQ((*entries)[3].key, "type");  // keywords are fine as keys
    EXPECT_EQ((*entries)[4].key, "default");
}

TEST(NestedMeta, ReportsMalformedEntriesAtTheRightPlace) {
    // A null message marks input that must be accepted. One trailing comma is fine, but in `a,,`
    // the second comma stands where a path should start, and an empty list is an error as well.
    struct Case {
        const char* attr;
        const char* message;
    } cases[] = {
        {"#[vorn(transparent = true)]", "expected `,`"},
        {"#[vorn(rename)]", nullptr},  // a flag here
        {"#[vorn(rename = 1)]", "expected string literal"},
        {"#[vorn(rename =)]", "unexpected end of input, expected string literal"},
        {"#[vorn(a b)]", "expected `,`"},
        {"#[vorn(\"lit\")]", "unexpected literal in nested attribute, expected ident"},
        {"#[vorn(= x)]", "unexpected token in nested attribute, expected ident"},
        {"#[vorn()]", "unexpected end of input, expected nested attribute"},
        {"#[vorn(a,,)]", "unexpected token in nested attribute, expected ident"},
        {"#[vorn]", "expected attribute arguments in parentheses: #[vorn(...)]"},
        {"#[vorn = \"x\"]", "expected parentheses: #[vorn(...)]"},
        {"#[vorn(unknown)]", "unexpected attribute"},
        {"#[vorn(json(a b))]", "expected `,`"},
    };
    for (const auto& c : cases) {
        // The attribute itself must parse in each case, so the expected message comes from the
        // nested walk. That works even for `rename =`, because a list keeps its contents as plain
        // tokens.
        auto entries = collect(attribute(c.attr));
        if (!c.message) {
            EXPECT_TRUE(entries.has_value()) << c.attr;
            continue;
        }
        ASSERT_FALSE(entries.has_value()) << c.attr;
        EXPECT_EQ(entries.error().message(), c.message) << c.attr;
    }
}

TEST(NestedMeta, SpansErrorsAtTheOffendingTokens) {
    // Each token gets its own span so the error position can be checked.
    TokenStream tokens = lexed("#[vorn(x, transparent = true)]");
    // Starts well above the span of 5 set by lexed, so a renumbered token cannot be confused with
    // an untouched one. Literals are not renumbered.
    std::uint32_t next = 100;
    std::function<void(TokenStream&)> number = [&](TokenStream& ts) {
        for (TokenTree& t : ts.trees) {
            if (Group* g = t.group()) {
                // A group takes three numbers, for open, close and whole, before its contents are
                // numbered. The closing parenthesis therefore gets 106 although it comes last in
                // the text.
                g->open = Span{next++};
                g->close = Span{next++};
                g->span = Span{next++};
                number(g->stream);
            } else if (Ident* i = t.ident()) {
                i->span = Span{next++};
            } else if (Punct* p = t.punct()) {
                p->span = Span{next++};
            }
        }
    };
    number(tokens);
    // Parsing has to follow the renumbering, so that the attribute holds the new spans.
    auto attr = parse_all<Attribute>(tokens);
    ASSERT_TRUE(attr.has_value());
    // `#`=100, [ ] = 101 102 103, vorn=104, ( ) = 105 106 107, x=108 ,=109 transparent=110 `=`=111 true=112
    auto result = parse_nested_meta(*attr, [&](NestedMeta& meta) -> ParseResult<void> {
        if (meta.path.is_ident("x")) return fail(meta.error("custom"));
        return {};
    });
    ASSERT_FALSE(result.has_value());
    // An error made from the meta covers the entry's path, here the single token `x`.
    EXPECT_EQ(result.error().messages[0].start, Span{108});
    EXPECT_EQ(result.error().messages[0].end, Span{108});

    // Accepting entries without reading further works for `x`, but leaves `= true` after
    // `transparent`, so the error lands on the `=`.
    auto unparsed = parse_nested_meta(*attr, [&](NestedMeta&) -> ParseResult<void> { return {}; });
    ASSERT_FALSE(unparsed.has_value());
    EXPECT_EQ(unparsed.error().message(), "expected `,`");
    EXPECT_EQ(unparsed.error().messages[0].start, Span{111});

    auto at_end = parse_nested_meta(*attr, [&](NestedMeta& meta) -> ParseResult<void> {
        if (meta.path.is_ident("transparent")) {
            VORN_TRY(ParseStream * value, meta.value());
            VORN_CHECK(value->parse_lit_bool());
            // The list ends after `true`, so there is no token to point at and the error falls
            // back to the closing delimiter.
            VORN_CHECK(value->expect_punct(","));
        }
        return {};
    });
    ASSERT_FALSE(at_end.has_value());
    EXPECT_EQ(at_end.error().message(), "unexpected end of input, expected `,`");
    EXPECT_EQ(at_end.error().messages[0].start, Span{106});  // the closing parenthesis
}

TEST(NestedMeta, ParsesAMetaListOfTestAttributeArguments) {
    // `#[vorn::test(migrations = false, fixtures("a", "b"))]` arguments.
    const TokenStream tokens = lexed("migrations = false, fixtures(\"a\", \"b\"), migrator = \"crate::M\"");
    ParseStream input(tokens);
    auto metas = parse_terminated<Meta>(input);
    ASSERT_TRUE(metas.has_value()) << metas.error().message();
    ASSERT_EQ(metas->size(), 3u);
    ASSERT_NE(metas->values[0].name_value(), nullptr);
    // `false` is lexed as an identifier, yet as a value it is read as a boolean literal.
    EXPECT_FALSE(metas->values[0].name_value()->value.as_lit()->get<LitBool>()->value);
    ASSERT_NE(metas->values[1].list(), nullptr);
    // Parses the contents of the string as a path; `crate` counts as a segment, which gives two.
    auto migrator = metas->values[2].name_value()->value.as_lit()->get<LitStr>()->parse<Path>();
    ASSERT_TRUE(migrator.has_value());
    EXPECT_EQ(migrator->segments.size(), 2u);
}

}  // namespace
}  // namespace vorn::macros::syntax
