// Parsing and checking the `vorn(...)` and `repr(...)` attributes.

#include "vorn-macros-core/src/derives/attributes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"
#include "vorn-macros-core/tests/derives/support.hpp"

namespace vorn::macros::derives {
namespace {

using testing::parse_item;
using testing::ParsedItem;
using testing::spanned_text;

const syntax::Field& first_field(const syntax::DeriveInput& input) {
    return input.data.as_struct()->fields.fields.values.front();
}

TEST(ContainerAttributes, ParseIntoTheRecord) {
    struct Case {
        const char* source;
        std::function<void(const VornContainerAttributes&)> check;
    };
    const Case cases[] = {
        {"struct S(i32);",
         [](const auto& a) {
             EXPECT_FALSE(a.transparent);
             EXPECT_FALSE(a.type_name);
             EXPECT_FALSE(a.rename_all);
             EXPECT_FALSE(a.repr);
             EXPECT_FALSE(a.no_pg_array);
             EXPECT_FALSE(a.default_);
         }},
        // Entries accumulate over every `vorn` attribute; others are passed over.
        {R"(#[vorn(transparent)] #[serde(rename = "x")] #[doc = "d"] #[vorn(no_pg_array, default)] struct S(i32);)",
         [](const auto& a) {
             EXPECT_TRUE(a.transparent);
             EXPECT_TRUE(a.no_pg_array);
             EXPECT_TRUE(a.default_);
         }},
        {R"(#[vorn(type_name = "mood_t")] enum E { A })",
         [](const auto& a) {
             ASSERT_TRUE(a.type_name);
             EXPECT_EQ(a.type_name->value, "mood_t");
         }},
        {"#[repr(u8)] enum E { A }", [](const auto& a) { EXPECT_EQ(a.repr->name, "u8"); }},
        // The first bare path wins, whatever it names.
        {"#[repr(C, u8)] enum E { A }", [](const auto& a) { EXPECT_EQ(a.repr->name, "C"); }},
        {"#[repr(align(8), u16)] enum E { A }", [](const auto& a) { EXPECT_EQ(a.repr->name, "u16"); }},
        {"#[repr(align(4))] enum E { A }", [](const auto& a) { EXPECT_FALSE(a.repr); }},
        // Only the first repr with a bare path counts as one.
        {"#[repr(align(4))] #[repr(i64)] enum E { A }",
         [](const auto& a) { EXPECT_EQ(a.repr->name, "i64"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ParsedItem item = parse_item(c.source);
        ASSERT_TRUE(item.input) << item.error;
        auto parsed = parse_container_attributes(item.input->attrs);
        ASSERT_TRUE(parsed) << parsed.error().message();
        c.check(*parsed);
    }
}

TEST(ContainerAttributes, SelectEachRenameStyleByItsExactLiteral) {
    const std::pair<const char*, RenameStyle> styles[] = {
        {"lowercase", RenameStyle::Lower},   {"snake_case", RenameStyle::Snake},
        {"UPPERCASE", RenameStyle::Upper},   {"SCREAMING_SNAKE_CASE", RenameStyle::ScreamingSnake},
        {"kebab-case", RenameStyle::Kebab},  {"camelCase", RenameStyle::Camel},
        {"PascalCase", RenameStyle::Pascal},
    };
    for (const auto& [literal, style] : styles) {
        SCOPED_TRACE(literal);
        ParsedItem item = parse_item(std::string("#[vorn(rename_all = \"") + literal + "\")] enum E { A }");
        ASSERT_TRUE(item.input) << item.error;
        auto parsed = parse_container_attributes(item.input->attrs);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(parsed->rename_all, style);
    }
}

TEST(ChildAttributes, ParseIntoTheRecord) {
    struct Case {
        const char* field;
        std::function<void(const VornChildAttributes&)> check;
    };
    const Case cases[] = {
        {"a: i32",
         [](const auto& a) {
             EXPECT_FALSE(a.rename);
             EXPECT_FALSE(a.default_);
             EXPECT_FALSE(a.flatten);
             EXPECT_FALSE(a.try_from);
             EXPECT_FALSE(a.skip);
             EXPECT_FALSE(a.json);
         }},
        {R"(#[vorn(rename = "user id")] a: i32)", [](const auto& a) { EXPECT_EQ(a.rename, "user id"); }},
        {R"(#[vorn(try_from = "i64")] a: u32)",
         [](const auto& a) {
             ASSERT_TRUE(a.try_from);
             EXPECT_EQ(testing::canonical(syntax::tokens_of(*a.try_from)), "i64");
         }},
        {R"(#[vorn(try_from = "Vec<Option<i64>>")] a: Foo)",
         [](const auto& a) {
             EXPECT_EQ(testing::canonical(syntax::tokens_of(*a.try_from)), "Vec < Option < i64 > >");
         }},
        // Flags may repeat.
        {"#[vorn(default, skip, flatten)] #[vorn(default, skip)] a: i32",
         [](const auto& a) {
             EXPECT_TRUE(a.default_);
             EXPECT_TRUE(a.skip);
             EXPECT_TRUE(a.flatten);
         }},
        {"#[vorn(json)] a: i32", [](const auto& a) { EXPECT_EQ(a.json, JsonMode::Plain); }},
        {"#[vorn(json(nullable))] a: i32", [](const auto& a) { EXPECT_EQ(a.json, JsonMode::Nullable); }},
        // A later `json` overwrites an earlier one.
        {"#[vorn(json(nullable), json)] a: i32", [](const auto& a) { EXPECT_EQ(a.json, JsonMode::Plain); }},
        // Keys that are not ours pass silently on children, as do other attributes.
        {R"(#[vorn(transparant, rename = "b")] #[serde(skip)] a: i32)",
         [](const auto& a) {
             EXPECT_EQ(a.rename, "b");
             EXPECT_FALSE(a.skip);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ParsedItem item = parse_item(std::string("struct S { ") + c.field + " }");
        ASSERT_TRUE(item.input) << item.error;
        auto parsed = parse_child_attributes(first_field(*item.input).attrs);
        ASSERT_TRUE(parsed) << parsed.error().message();
        c.check(*parsed);
    }
}

struct ErrorCase {
    const char* source;
    const char* message;
    const char* spanned;  // the source the error covers, blanks removed
};

void expect_error(const ParsedItem& item, const syntax::SyntaxError& error, const ErrorCase& c) {
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(spanned_text(item, error), c.spanned);
}

constexpr const char* kBadRenameAll =
    "unexpected value for rename_all; expected one of \"lowercase\", \"snake_case\", \"UPPERCASE\", \"SCREAMING_SNAKE_CASE\", \"kebab-case\", \"camelCase\", \"PascalCase\"";

TEST(ContainerAttributes, RejectMalformedOrRepeatedEntries) {
    const ErrorCase cases[] = {
        {"#[vorn(transparent)] #[vorn(transparent)] struct S(i32);", "duplicate attribute",
         "#[vorn(transparent)]"},
        {"#[vorn(default, no_pg_array, default)] struct S(i32);", "duplicate attribute",
         "#[vorn(default,no_pg_array,default)]"},
        {R"(#[vorn(rename_all = "Snake_case")] enum E { A })", kBadRenameAll, R"("Snake_case")"},
        {R"(#[vorn(rename_all = "snake_case", rename_all = "shout")] enum E { A })", kBadRenameAll,
         R"("shout")"},
        {R"(#[vorn(rename_all = "snake_case")] #[vorn(rename_all = "kebab-case")] enum E { A })",
         "duplicate attribute", R"("kebab-case")"},
        {R"(#[vorn(type_name = "a", type_name = "b")] enum E { A })", "duplicate attribute", R"("b")"},
        {"#[vorn(transparant)] struct S(i32);", "unexpected attribute", "transparant"},
        {R"(#[vorn(transparent, renam_all = "x")] struct S(i32);)", "unexpected attribute", "renam_all"},
        {"#[repr(u8)] #[repr(u16)] enum E { A }", "duplicate attribute", "u16"},
        {"#[repr(u8)] #[repr(C, align(2))] enum E { A }", "duplicate attribute", "C,align(2)"},
        {"#[repr(a::b)] enum E { A }", "expected a single identifier such as `u8` in #[repr(..)]", "a::b"},
        // The first error ends the parse: the later duplicate is never seen.
        {"#[vorn(bogus)] #[vorn(transparent, transparent)] struct S(i32);", "unexpected attribute", "bogus"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.source);
        ParsedItem item = parse_item(c.source);
        ASSERT_TRUE(item.input) << item.error;
        auto parsed = parse_container_attributes(item.input->attrs);
        ASSERT_FALSE(parsed);
        expect_error(item, parsed.error(), c);
    }
}

TEST(ContainerAttributes, LeaveMalformedSyntaxToTheParser) {
    // The wording is the attribute parser's; what matters is that each fails.
    const char* sources[] = {
        "#[vorn] struct S(i32);",
        R"(#[vorn = "x"] struct S(i32);)",
        "#[vorn(transparent = true)] struct S(i32);",
        "#[vorn(rename_all)] enum E { A }",
        "#[vorn(rename_all = snake_case)] enum E { A }",
        "#[vorn(type_name = 1)] enum E { A }",
        "#[repr(u8 u16)] enum E { A }",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        ParsedItem item = parse_item(source);
        ASSERT_TRUE(item.input) << item.error;
        auto parsed = parse_container_attributes(item.input->attrs);
        ASSERT_FALSE(parsed);
        EXPECT_FALSE(parsed.error().message().empty());
    }
}

TEST(ChildAttributes, RejectMalformedOrContradictoryEntries) {
    const ErrorCase cases[] = {
        {R"(struct S { #[vorn(rename = "a", rename = "b")] f: i32 })", "duplicate attribute", R"("b")"},
        {R"(struct S { #[vorn(try_from = "i64")] #[vorn(try_from = "i32")] f: u8 })", "duplicate attribute",
         R"("i32")"},
        {"struct S { #[vorn(json(strict))] f: i32 }",
         "Unrecognized `json` attribute. Valid values are `json` or `json(nullable)`", "strict"},
        {"struct S { #[vorn(json, flatten)] f: i32 }",
         "Cannot use `json` and `flatten` together on the same field", "#[vorn(json,flatten)]"},
        {"struct S { #[vorn(flatten)] #[vorn(json(nullable))] f: i32 }",
         "Cannot use `json` and `flatten` together on the same field", "#[vorn(json(nullable))]"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.source);
        ParsedItem item = parse_item(c.source);
        ASSERT_TRUE(item.input) << item.error;
        auto parsed = parse_child_attributes(first_field(*item.input).attrs);
        ASSERT_FALSE(parsed);
        expect_error(item, parsed.error(), c);
    }
    const char* malformed[] = {
        R"(struct S { #[vorn(try_from = "not a type!")] f: i32 })",
        "struct S { #[vorn(rename = 5)] f: i32 }",
        "struct S { #[vorn(json(nullable, strict))] f: i32 }",
        "struct S { #[vorn(json = true)] f: i32 }",
        "struct S { #[vorn(unknown = 1)] f: i32 }",
        "struct S { #[vorn(unknown(x))] f: i32 }",
        "struct S { #[vorn] f: i32 }",
    };
    for (const char* source : malformed) {
        SCOPED_TRACE(source);
        ParsedItem item = parse_item(source);
        ASSERT_TRUE(item.input) << item.error;
        EXPECT_FALSE(parse_child_attributes(first_field(*item.input).attrs));
    }
}

TEST(ShapeChecks, RejectAttributesThatDoNotFitTheShape) {
    using Check = std::function<DeriveResult<VornContainerAttributes>(const syntax::DeriveInput&)>;
    const Check transparent = [](const auto& in) {
        return check_transparent_attributes(in, first_field(in));
    };
    const Check weak = [](const auto& in) {
        return check_weak_enum_attributes(in, in.data.as_enum()->variants);
    };
    const Check strong = [](const auto& in) {
        return check_strong_enum_attributes(in, in.data.as_enum()->variants);
    };
    const Check record = [](const auto& in) {
        return check_struct_attributes(in, in.data.as_struct()->fields.fields);
    };
    struct Case {
        const Check& check;
        ErrorCase error;
    };
    const Case cases[] = {
        {transparent,
         {R"(#[vorn(rename_all = "snake_case")] struct S(#[vorn(skip)] i32);)",
          "unexpected #[vorn(rename_all = ..)]", "#[vorn(skip)]i32"}},
        {transparent,
         {R"(struct S(#[vorn(rename = "x")] pub i32);)", "unexpected #[vorn(rename = ..)]",
          R"(#[vorn(rename="x")]pubi32)"}},
        {transparent, {R"(struct S(#[vorn(rename = 1)] i32);)", "expected string literal", "1"}},
        {weak,
         {"#[vorn(transparent)] #[repr(u8)] enum E { A }", "unexpected #[vorn(transparent)]",
          "#[vorn(transparent)]#[repr(u8)]enumE{A}"}},
        {weak, {"enum E { A }", "expected #[repr(..)]", "enumE{A}"}},
        {weak,
         {R"(#[repr(u8)] #[vorn(rename_all = "lowercase")] pub enum E { A })",
          "unexpected #[vorn(rename_all = ..)]", R"(#[repr(u8)]#[vorn(rename_all="lowercase")]pubenumE{A})"}},
        {weak,
         {R"(#[repr(u8)] enum E { A = 1, #[vorn(rename = "b")] B = 2 })", "unexpected #[vorn(rename = ..)]",
          R"(#[vorn(rename="b")]B=2)"}},
        {strong,
         {"#[vorn(transparent)] enum E { A }", "unexpected #[vorn(transparent)]",
          "#[vorn(transparent)]enumE{A}"}},
        {strong, {"#[repr(u8)] enum E { A }", "unexpected #[repr(..)]", "#[repr(u8)]enumE{A}"}},
        {record,
         {"#[vorn(transparent)] struct S { a: i32 }", "unexpected #[vorn(transparent)]",
          "#[vorn(transparent)]structS{a:i32}"}},
        {record,
         {R"(#[vorn(rename_all = "snake_case")] struct S { a: i32 })", "unexpected #[vorn(rename_all = ..)]",
          R"(#[vorn(rename_all="snake_case")]structS{a:i32})"}},
        {record, {"#[repr(C)] struct S { a: i32 }", "unexpected #[repr(..)]", "#[repr(C)]structS{a:i32}"}},
        {record,
         {R"(struct S { a: i32, #[vorn(rename = "n")] pub b: String })", "unexpected #[vorn(rename = ..)]",
          R"(#[vorn(rename="n")]pubb:String)"}},
        // The transparent check comes first.
        {record,
         {R"(#[vorn(rename_all = "snake_case", transparent)] #[repr(C)] struct S { a: i32 })",
          "unexpected #[vorn(transparent)]",
          R"(#[vorn(rename_all="snake_case",transparent)]#[repr(C)]structS{a:i32})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.source);
        ParsedItem item = parse_item(c.error.source);
        ASSERT_TRUE(item.input) << item.error;
        auto checked = c.check(*item.input);
        ASSERT_FALSE(checked);
        expect_error(item, checked.error(), c.error);
    }
}

TEST(ShapeChecks, PassAttributesThatFitAndReturnTheContainer) {
    ParsedItem wrapper =
        parse_item(R"(#[vorn(transparent, type_name = "t")] struct S(#[vorn(default)] i32);)");
    ASSERT_TRUE(wrapper.input) << wrapper.error;
    auto attributes = check_transparent_attributes(*wrapper.input, first_field(*wrapper.input));
    ASSERT_TRUE(attributes) << attributes.error().message();
    EXPECT_TRUE(attributes->transparent);

    // A string enum's check leaves its variants' attributes to the expanders.
    ParsedItem strong = parse_item(R"(#[vorn(rename_all = "kebab-case")] enum E { #[vorn(rename = 1)] A })");
    ASSERT_TRUE(strong.input) << strong.error;
    auto strong_attributes =
        check_strong_enum_attributes(*strong.input, strong.input->data.as_enum()->variants);
    ASSERT_TRUE(strong_attributes) << strong_attributes.error().message();
    EXPECT_EQ(strong_attributes->rename_all, RenameStyle::Kebab);

    ParsedItem weak = parse_item("#[repr(i16)] enum E { #[vorn(default)] A = -1 }");
    ASSERT_TRUE(weak.input) << weak.error;
    auto weak_attributes = check_weak_enum_attributes(*weak.input, weak.input->data.as_enum()->variants);
    ASSERT_TRUE(weak_attributes) << weak_attributes.error().message();
    EXPECT_EQ(weak_attributes->repr->name, "i16");
}

}  // namespace
}  // namespace vorn::macros::derives
