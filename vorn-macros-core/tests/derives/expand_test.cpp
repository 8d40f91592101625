// The code the derives generate, compared token for token with the expected
// Rust, and the errors they stop with.

#include <gtest/gtest.h>

#include <string>

#include "vorn-macros-core/src/derives/decode.hpp"
#include "vorn-macros-core/src/derives/encode.hpp"
#include "vorn-macros-core/src/derives/mod.hpp"
#include "vorn-macros-core/src/derives/row.hpp"
#include "vorn-macros-core/src/derives/type.hpp"
#include "vorn-macros-core/tests/derives/support.hpp"

namespace vorn::macros::derives {
namespace {

using testing::canonical;
using testing::parse_item;
using testing::ParsedItem;
using testing::spanned_text;

using Expander = DeriveResult<syntax::TokenStream> (*)(const syntax::DeriveInput&);

struct ExpansionCase {
    const char* what;
    Expander expand;
    const char* source;
    const char* expected;
};

void expect_expansions(const ExpansionCase* begin, const ExpansionCase* end) {
    for (const ExpansionCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->what);
        ParsedItem item = parse_item(c->source);
        ASSERT_TRUE(item.input) << item.error;
        auto expanded = c->expand(*item.input);
        ASSERT_TRUE(expanded) << expanded.error().message();
        EXPECT_EQ(canonical(*expanded), canonical(c->expected));
    }
}

constexpr const char* decode_error =
    "::std::boxed::Box<dyn ::std::error::Error + 'static + ::std::marker::Send + ::std::marker::Sync,>";

std::string with_decode_error(const char* text) {
    std::string out = text;
    for (std::size_t at; (at = out.find("DECODE_ERROR")) != std::string::npos;)
        out.replace(at, 12, decode_error);
    return out;
}

const ExpansionCase encode_cases[] = {
    {"a one-field tuple struct encodes as its field, without #[vorn(transparent)] too", expand_derive_encode,
     "pub struct Meters(i64);", R"(
        #[automatically_derived]
        impl<'q, DB: ::vorn::Database> ::vorn::encode::Encode<'q, DB> for Meters
        where i64: ::vorn::encode::Encode<'q, DB>
        {
            fn encode_by_ref(&self, buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,)
                -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                <i64 as ::vorn::encode::Encode<'q, DB>>::encode_by_ref(&self.0, buf)
            }
            fn produces(&self) -> Option<DB::TypeInfo> {
                <i64 as ::vorn::encode::Encode<'q, DB>>::produces(&self.0)
            }
            fn size_hint(&self) -> usize {
                <i64 as ::vorn::encode::Encode<'q, DB>>::size_hint(&self.0)
            }
        })"},
    {"a generic wrapper keeps its parameters, bounds and predicates, lifetimes first", expand_derive_encode,
     "#[vorn(transparent)] struct Wrapper<'a, T: Clone + 'a, const N: usize>(&'a [T; N]) where T: Copy;", R"(
        #[automatically_derived]
        impl<'q, 'a, DB: ::vorn::Database, T: Clone + 'a, const N: usize> ::vorn::encode::Encode<'q, DB>
            for Wrapper<'a, T, N>
        where T: Copy, &'a [T; N]: ::vorn::encode::Encode<'q, DB>
        {
            fn encode_by_ref(&self, buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,)
                -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                <&'a [T; N] as ::vorn::encode::Encode<'q, DB>>::encode_by_ref(&self.0, buf)
            }
            fn produces(&self) -> Option<DB::TypeInfo> {
                <&'a [T; N] as ::vorn::encode::Encode<'q, DB>>::produces(&self.0)
            }
            fn size_hint(&self) -> usize {
                <&'a [T; N] as ::vorn::encode::Encode<'q, DB>>::size_hint(&self.0)
            }
        })"},
    {"vorn attributes on generic parameters stay on the item; other attributes are copied",
     expand_derive_encode, "struct W<#[vorn(skip)] #[allow(unused)] T>(T);", R"(
        #[automatically_derived]
        impl<'q, DB: ::vorn::Database, #[allow(unused)] T> ::vorn::encode::Encode<'q, DB> for W<T>
        where T: ::vorn::encode::Encode<'q, DB>
        {
            fn encode_by_ref(&self, buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,)
                -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                <T as ::vorn::encode::Encode<'q, DB>>::encode_by_ref(&self.0, buf)
            }
            fn produces(&self) -> Option<DB::TypeInfo> {
                <T as ::vorn::encode::Encode<'q, DB>>::produces(&self.0)
            }
            fn size_hint(&self) -> usize {
                <T as ::vorn::encode::Encode<'q, DB>>::size_hint(&self.0)
            }
        })"},
    {"an integer enum encodes its discriminant as the repr type; its generics are dropped",
     expand_derive_encode, "#[repr(u8)] enum Color<T> { Red = 1, Green = 2 }", R"(
        #[automatically_derived]
        impl<'q, DB: ::vorn::Database> ::vorn::encode::Encode<'q, DB> for Color
        where u8: ::vorn::encode::Encode<'q, DB>,
        {
            fn encode_by_ref(&self, buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,)
                -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                let value = match self {
                    Color::Red => (Color::Red as u8),
                    Color::Green => (Color::Green as u8),
                };
                <u8 as ::vorn::encode::Encode<DB>>::encode_by_ref(&value, buf)
            }
            fn size_hint(&self) -> usize {
                <u8 as ::vorn::encode::Encode<DB>>::size_hint(&Default::default())
            }
        })"},
    {"a string enum encodes rename, else rename_all of the name, as text", expand_derive_encode,
     R"(#[vorn(rename_all = "snake_case")] enum Status { InProgress, #[vorn(rename = "DONE")] Done, r#Type })",
     R"(
        #[automatically_derived]
        impl<'q, DB: ::vorn::Database> ::vorn::encode::Encode<'q, DB> for Status
        where &'q ::std::primitive::str: ::vorn::encode::Encode<'q, DB>,
        {
            fn encode_by_ref(&self, buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,)
                -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                let val = match self {
                    Status::InProgress => "in_progress",
                    Status::Done => "DONE",
                    Status::r#Type => "type",
                };
                <&::std::primitive::str as ::vorn::encode::Encode<'q, DB>>::encode(val, buf)
            }
            fn size_hint(&self) -> ::std::primitive::usize {
                let val = match self {
                    Status::InProgress => "in_progress",
                    Status::Done => "DONE",
                    Status::r#Type => "type",
                };
                <&::std::primitive::str as ::vorn::encode::Encode<'q, DB>>::size_hint(&val)
            }
        })"},
    {"without rename_all a variant is its name as written", expand_derive_encode,
     "enum Mood { Happy, r#Sad }", R"(
        #[automatically_derived]
        impl<'q, DB: ::vorn::Database> ::vorn::encode::Encode<'q, DB> for Mood
        where &'q ::std::primitive::str: ::vorn::encode::Encode<'q, DB>,
        {
            fn encode_by_ref(&self, buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,)
                -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                let val = match self { Mood::Happy => "Happy", Mood::r#Sad => "r#Sad", };
                <&::std::primitive::str as ::vorn::encode::Encode<'q, DB>>::encode(val, buf)
            }
            fn size_hint(&self) -> ::std::primitive::usize {
                let val = match self { Mood::Happy => "Happy", Mood::r#Sad => "r#Sad", };
                <&::std::primitive::str as ::vorn::encode::Encode<'q, DB>>::size_hint(&val)
            }
        })"},
    {"a record yields nothing", expand_derive_encode, R"(#[vorn(type_name = "t")] struct Point { x: i32 })",
     ""},
};

TEST(EncodeDerive, GeneratesTheImplementationForEachShape) {
    expect_expansions(std::begin(encode_cases), std::end(encode_cases));
}

TEST(DecodeDerive, GeneratesTheImplementationForEachShape) {
    const std::string wrapper = with_decode_error(R"(
        #[automatically_derived]
        impl<'r, 'a, DB: ::vorn::Database, T: Clone + 'a, const N: usize> ::vorn::decode::Decode<'r, DB>
            for Wrapper<'a, T, N>
        where T: Copy, &'a [T; N]: ::vorn::decode::Decode<'r, DB>
        {
            fn decode(value: <DB as ::vorn::database::Database>::ValueRef<'r>,)
                -> ::std::result::Result<Self, DECODE_ERROR,> {
                <&'a [T; N] as ::vorn::decode::Decode<'r, DB>>::decode(value).map(Self)
            }
        })");
    const std::string meters = with_decode_error(R"(
        #[automatically_derived]
        impl<'r, DB: ::vorn::Database> ::vorn::decode::Decode<'r, DB> for Meters
        where i64: ::vorn::decode::Decode<'r, DB>
        {
            fn decode(value: <DB as ::vorn::database::Database>::ValueRef<'r>,)
                -> ::std::result::Result<Self, DECODE_ERROR,> {
                <i64 as ::vorn::decode::Decode<'r, DB>>::decode(value).map(Self)
            }
        })");
    const std::string color = with_decode_error(R"(
        #[automatically_derived]
        impl<'r, DB: ::vorn::Database> ::vorn::decode::Decode<'r, DB> for Color
        where i16: ::vorn::decode::Decode<'r, DB>,
        {
            fn decode(value: <DB as ::vorn::database::Database>::ValueRef<'r>,)
                -> ::std::result::Result<Self, DECODE_ERROR,> {
                let value = <i16 as ::vorn::decode::Decode<'r, DB>>::decode(value)?;
                match value {
                    _ if (Color::Red as i16) == value => ::std::result::Result::Ok(Color::Red),
                    _ if (Color::Green as i16) == value => ::std::result::Result::Ok(Color::Green),
                    _ => ::std::result::Result::Err(::std::boxed::Box::new(::vorn::Error::Decode(
                        ::std::format!("invalid value {:?} for enum {}", value, "Color").into(),
                    )))
                }
            }
        })");
    const std::string status = with_decode_error(R"(
        #[automatically_derived]
        impl<'r> ::vorn::decode::Decode<'r, ::vorn::mysql::MySql> for Status {
            fn decode(value: ::vorn::mysql::MySqlValueRef<'r>,) -> ::std::result::Result<Self, DECODE_ERROR,> {
                let value = <&'r ::std::primitive::str as ::vorn::decode::Decode<'r, ::vorn::mysql::MySql,>>
                    ::decode(value)?;
                match value {
                    "in-progress" => ::std::result::Result::Ok(Status::InProgress),
                    "finished" => ::std::result::Result::Ok(Status::Done),
                    _ => Err(format!("invalid value {:?} for enum {}", value, "Status").into())
                }
            }
        })");
    const ExpansionCase cases[] = {
        {"a generic wrapper", expand_derive_decode,
         "#[vorn(transparent)] struct Wrapper<'a, T: Clone + 'a, const N: usize>(&'a [T; N]) where T: Copy;",
         wrapper.c_str()},
        {"a one-field tuple struct without #[vorn(transparent)]", expand_derive_decode, "struct Meters(i64);",
         meters.c_str()},
        {"an integer enum", expand_derive_decode, "#[repr(i16)] enum Color { Red = -1, Green }",
         color.c_str()},
        {"a string enum", expand_derive_decode,
         R"(#[vorn(rename_all = "kebab-case")] enum Status { InProgress, #[vorn(rename = "finished")] Done })",
         status.c_str()},
        {"a record", expand_derive_decode, "struct Point { x: i32, y: i32 }", ""},
    };
    expect_expansions(std::begin(cases), std::end(cases));
}

TEST(TypeDerive, GeneratesTheTypeMappingForEachShape) {
    const ExpansionCase cases[] = {
        {"a transparent generic wrapper maps as its field", expand_derive_type,
         "#[vorn(transparent)] struct Wrapper<'a, T: Clone + 'a, const N: usize>(&'a [T; N]) where T: Copy;",
         R"(
            #[automatically_derived]
            impl<'a, DB: ::vorn::Database, T: Clone + 'a, const N: usize> ::vorn::Type< DB > for Wrapper<'a, T, N>
            where T: Copy, &'a [T; N]: ::vorn::Type<DB>
            {
                fn type_info() -> DB::TypeInfo { <&'a [T; N] as ::vorn::Type<DB>>::type_info() }
                fn compatible(ty: &DB::TypeInfo) -> ::std::primitive::bool {
                    <&'a [T; N] as ::vorn::Type<DB>>::compatible(ty)
                }
            })"},
        {"a wrapper without #[vorn(transparent)] maps to nothing", expand_derive_type, "struct Meters(i64);",
         ""},
        {"an integer enum maps as its repr", expand_derive_type, "#[repr(i32)] enum Level<T> { Low = 1 }", R"(
            #[automatically_derived]
            impl<DB: ::vorn::Database> ::vorn::Type<DB> for Level where i32: ::vorn::Type<DB>, {
                fn type_info() -> DB::TypeInfo { <i32 as ::vorn::Type<DB>>::type_info() }
                fn compatible(ty: &DB::TypeInfo) -> bool { <i32 as ::vorn::Type<DB>>::compatible(ty) }
            })"},
        {"a string enum maps to the MySQL ENUM type, whatever its type_name", expand_derive_type,
         R"(#[vorn(type_name = "mood", rename_all = "lowercase")] enum Mood { Happy })", R"(
            #[automatically_derived]
            impl ::vorn::Type<::vorn::MySql> for Mood {
                fn type_info() -> ::vorn::mysql::MySqlTypeInfo { ::vorn::mysql::MySqlTypeInfo::__enum() }
            })"},
        {"a record maps to nothing", expand_derive_type, "#[vorn(no_pg_array)] struct Point { x: i32 }", ""},
    };
    expect_expansions(std::begin(cases), std::end(cases));
}

TEST(TypeDerive, EmitsEncodingDecodingAndMappingInThatOrder) {
    ParsedItem item = parse_item("#[repr(u8)] enum Color { Red = 1 }");
    ASSERT_TRUE(item.input) << item.error;
    auto combined = expand_derive_type_encode_decode(*item.input);
    ASSERT_TRUE(combined) << combined.error().message();
    auto encode = expand_derive_encode(*item.input);
    auto decode = expand_derive_decode(*item.input);
    auto type = expand_derive_type(*item.input);
    ASSERT_TRUE(encode && decode && type);
    EXPECT_EQ(canonical(*combined), canonical(*encode) + " " + canonical(*decode) + " " + canonical(*type));
}

TEST(FromRowDerive, ReadsEachFieldAsItsAttributesSay) {
    const ExpansionCase cases[] = {
        {"every child attribute, with rename_all and a raw identifier", expand_derive_from_row, R"(
            #[vorn(rename_all = "UPPERCASE")]
            struct Account {
                id: i64,
                r#type: String,
                #[vorn(rename = "display_name")] name: String,
                #[vorn(skip)] cache: Vec<u8>,
                #[vorn(default)] score: i32,
                #[vorn(flatten)] address: Address,
                #[vorn(try_from = "i64")] count: u32,
                #[vorn(json)] tags: Vec<String>,
                #[vorn(json(nullable))] extra: Option<Extra>,
                #[vorn(try_from = "Raw", json)] parsed: Parsed,
                #[vorn(flatten, try_from = "Inner")] outer: Outer,
            })",
         R"(
            #[automatically_derived]
            impl<'a, R: ::vorn::Row> ::vorn::FromRow<'a, R> for Account
            where
                &'a ::std::primitive::str: ::vorn::ColumnIndex<R>,
                i64: ::vorn::decode::Decode<'a, R::Database>,
                i64: ::vorn::types::Type<R::Database>,
                String: ::vorn::decode::Decode<'a, R::Database>,
                String: ::vorn::types::Type<R::Database>,
                String: ::vorn::decode::Decode<'a, R::Database>,
                String: ::vorn::types::Type<R::Database>,
                i32: ::vorn::decode::Decode<'a, R::Database>,
                i32: ::vorn::types::Type<R::Database>,
                Address: ::vorn::FromRow<'a, R>,
                i64: ::vorn::decode::Decode<'a, R::Database>,
                i64: ::vorn::types::Type<R::Database>,
                ::vorn::types::Json<Vec<String>>: ::vorn::decode::Decode<'a, R::Database>,
                ::vorn::types::Json<Vec<String>>: ::vorn::types::Type<R::Database>,
                ::core::option::Option<::vorn::types::Json<Option<Extra>>>: ::vorn::decode::Decode<'a, R::Database>,
                ::core::option::Option<::vorn::types::Json<Option<Extra>>>: ::vorn::types::Type<R::Database>,
                ::vorn::types::Json<Raw>: ::vorn::decode::Decode<'a, R::Database>,
                ::vorn::types::Json<Raw>: ::vorn::types::Type<R::Database>,
                Inner: ::vorn::FromRow<'a, R>,
            {
                fn from_row(__row: &'a R) -> ::vorn::Result<Self> {
                    let id: i64 = __row.try_get("ID")?;
                    let r#type: String = __row.try_get("TYPE")?;
                    let name: String = __row.try_get("display_name")?;
                    let cache: Vec<u8> = Default::default();
                    let score: i32 = __row.try_get("SCORE").or_else(|e| match e {
                        ::vorn::Error::ColumnNotFound(_) => { ::std::result::Result::Ok(Default::default()) },
                        e => ::std::result::Result::Err(e)
                    })?;
                    let address: Address = <Address as ::vorn::FromRow<'a, R>>::from_row(__row)?;
                    let count: u32 = __row.try_get("COUNT").and_then(|v| {
                        <u32 as ::std::convert::TryFrom::<i64>>::try_from(v).map_err(|e| {
                            #[allow(unreachable_code)]
                            ::vorn::Error::ColumnDecode { index: "COUNT".to_string(), source: vorn::__spec_error!(e), }
                        })
                    })?;
                    let tags: Vec<String> = __row.try_get::<::vorn::types::Json<_>, _>("TAGS").map(|x| x.0)?;
                    let extra: Option<Extra> = __row.try_get::<::core::option::Option<::vorn::types::Json<_>>, _>("EXTRA")
                        .map(|x| x.and_then(|y| y.0))?;
                    let parsed: Parsed = __row.try_get::<::vorn::types::Json<_>, _>("PARSED").and_then(|v| {
                        <Parsed as ::std::convert::TryFrom::<Raw>>::try_from(v.0).map_err(|e| {
                            #[allow(unreachable_code)]
                            ::vorn::Error::ColumnDecode { index: "PARSED".to_string(), source: vorn::__spec_error!(e), }
                        })
                    })?;
                    let outer: Outer = <Inner as ::vorn::FromRow<'a, R>>::from_row(__row).and_then(|v| {
                        <Outer as ::std::convert::TryFrom::<Inner>>::try_from(v).map_err(|e| {
                            #[allow(unreachable_code)]
                            ::vorn::Error::ColumnDecode { index: "OUTER".to_string(), source: vorn::__spec_error!(e), }
                        })
                    })?;
                    ::std::result::Result::Ok(Account {
                        id, r#type, name, cache, score, address, count, tags, extra, parsed, outer
                    })
                }
            })"},
        {"the item's first lifetime borrows the row; container default and a field default",
         expand_derive_from_row,
         R"(
            #[vorn(default, transparent, type_name = "ignored")]
            #[repr(C)]
            pub struct Page<'x, 'y, T: Clone> where T: Default {
                title: &'x str,
                #[vorn(default)] body: T,
            })",
         R"(
            #[automatically_derived]
            impl<'x, 'y, R: ::vorn::Row, T: Clone> ::vorn::FromRow<'x, R> for Page<'x, 'y, T>
            where
                T: Default,
                &'x ::std::primitive::str: ::vorn::ColumnIndex<R>,
                Page<'x, 'y, T>: ::std::default::Default,
                &'x str: ::vorn::decode::Decode<'x, R::Database>,
                &'x str: ::vorn::types::Type<R::Database>,
                T: ::vorn::decode::Decode<'x, R::Database>,
                T: ::vorn::types::Type<R::Database>,
            {
                fn from_row(__row: &'x R) -> ::vorn::Result<Self> {
                    let __default = Page::default();
                    let title: &'x str = __row.try_get("title").or_else(|e| match e {
                        ::vorn::Error::ColumnNotFound(_) => { ::std::result::Result::Ok(__default.title) },
                        e => ::std::result::Result::Err(e)
                    })?;
                    let body: T = __row.try_get("body").or_else(|e| match e {
                        ::vorn::Error::ColumnNotFound(_) => { ::std::result::Result::Ok(Default::default()) },
                        e => ::std::result::Result::Err(e)
                    })?;
                    ::std::result::Result::Ok(Page { title, body })
                }
            })"},
        {"a tuple struct reads by position and ignores every vorn attribute", expand_derive_from_row,
         R"(#[vorn(nonsense = )] struct Pair<T>(#[vorn(rename = 1, rename = 2)] i64, T);)", R"(
            #[automatically_derived]
            impl<'a, R: ::vorn::Row, T> ::vorn::FromRow<'a, R> for Pair<T>
            where
                ::std::primitive::usize: ::vorn::ColumnIndex<R>,
                i64: ::vorn::decode::Decode<'a, R::Database>,
                i64: ::vorn::types::Type<R::Database>,
                T: ::vorn::decode::Decode<'a, R::Database>,
                T: ::vorn::types::Type<R::Database>,
            {
                fn from_row(row: &'a R) -> ::vorn::Result<Self> {
                    ::std::result::Result::Ok(Pair(row.try_get(0usize)?, row.try_get(1usize)?))
                }
            })"},
    };
    expect_expansions(std::begin(cases), std::end(cases));
}

// The parameters and locals a derive adds (`DB`, `R`, `'q`, `'r`, `'a`,
// `__row`, `__default`) would clash with parameters, item names, field names
// or lifetimes of the same name in the item; they take a digit suffix
// instead, and keep their plain names otherwise.
TEST(Derives, AddedParametersAvoidNamesTheItemAlreadyUses) {
    const std::string decode_ref = with_decode_error(R"(
        #[automatically_derived]
        impl<'r1, 'r, DB: ::vorn::Database> ::vorn::decode::Decode<'r1, DB> for Ref<'r>
        where &'r str: ::vorn::decode::Decode<'r1, DB>
        {
            fn decode(value: <DB as ::vorn::database::Database>::ValueRef<'r1>,)
                -> ::std::result::Result<Self, DECODE_ERROR,> {
                <&'r str as ::vorn::decode::Decode<'r1, DB>>::decode(value).map(Self)
            }
        })");
    const ExpansionCase cases[] = {
        {"decode of a wrapper with its own 'r", expand_derive_decode, "struct Ref<'r>(&'r str);",
         decode_ref.c_str()},
        {"encode of a wrapper with its own 'q and DB", expand_derive_encode, "struct Wrap<'q, DB>(&'q DB);",
         R"(
            #[automatically_derived]
            impl<'q1, 'q, DB1: ::vorn::Database, DB> ::vorn::encode::Encode<'q1, DB1> for Wrap<'q, DB>
            where &'q DB: ::vorn::encode::Encode<'q1, DB1>
            {
                fn encode_by_ref(&self, buf: &mut <DB1 as ::vorn::database::Database>::ArgumentBuffer<'q1>,)
                    -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                    <&'q DB as ::vorn::encode::Encode<'q1, DB1>>::encode_by_ref(&self.0, buf)
                }
                fn produces(&self) -> Option<DB1::TypeInfo> {
                    <&'q DB as ::vorn::encode::Encode<'q1, DB1>>::produces(&self.0)
                }
                fn size_hint(&self) -> usize {
                    <&'q DB as ::vorn::encode::Encode<'q1, DB1>>::size_hint(&self.0)
                }
            })"},
        {"type mapping of an integer enum named DB", expand_derive_type, "#[repr(u8)] enum DB { A = 1 }", R"(
            #[automatically_derived]
            impl<DB1: ::vorn::Database> ::vorn::Type<DB1> for DB
            where u8: ::vorn::Type<DB1>,
            {
                fn type_info() -> DB1::TypeInfo { <u8 as ::vorn::Type<DB1>>::type_info() }
                fn compatible(ty: &DB1::TypeInfo) -> bool { <u8 as ::vorn::Type<DB1>>::compatible(ty) }
            })"},
        {"a row struct with its own R, and a higher-ranked 'a in a field type", expand_derive_from_row,
         "struct Page<R> { body: R, #[vorn(skip)] f: Option<for<'a> fn(&'a str)> }", R"(
            #[automatically_derived]
            impl<'a1, R1: ::vorn::Row, R> ::vorn::FromRow<'a1, R1> for Page<R>
            where
                &'a1 ::std::primitive::str: ::vorn::ColumnIndex<R1>,
                R: ::vorn::decode::Decode<'a1, R1::Database>,
                R: ::vorn::types::Type<R1::Database>
            {
                fn from_row(__row: &'a1 R1) -> ::vorn::Result<Self> {
                    let body: R = __row.try_get("body")?;
                    let f: Option<for<'a> fn(&'a str)> = Default::default();
                    ::std::result::Result::Ok(Page { body, f })
                }
            })"},
        {"fields named like the row and default locals", expand_derive_from_row,
         "#[vorn(default)] struct Odd { __row: i64, __default: i64 }", R"(
            #[automatically_derived]
            impl<'a, R: ::vorn::Row> ::vorn::FromRow<'a, R> for Odd
            where
                &'a ::std::primitive::str: ::vorn::ColumnIndex<R>,
                Odd: ::std::default::Default,
                i64: ::vorn::decode::Decode<'a, R::Database>,
                i64: ::vorn::types::Type<R::Database>,
                i64: ::vorn::decode::Decode<'a, R::Database>,
                i64: ::vorn::types::Type<R::Database>
            {
                fn from_row(__row1: &'a R) -> ::vorn::Result<Self> {
                    let __default1 = Odd::default();
                    let __row: i64 = __row1.try_get("__row").or_else(|e| match e {
                        ::vorn::Error::ColumnNotFound(_) => { ::std::result::Result::Ok(__default1.__row) },
                        e => ::std::result::Result::Err(e)
                    })?;
                    let __default: i64 = __row1.try_get("__default").or_else(|e| match e {
                        ::vorn::Error::ColumnNotFound(_) => { ::std::result::Result::Ok(__default1.__default) },
                        e => ::std::result::Result::Err(e)
                    })?;
                    ::std::result::Result::Ok(Odd { __row, __default })
                }
            })"},
    };
    expect_expansions(std::begin(cases), std::end(cases));
}

struct ErrorCase {
    const char* what;
    Expander expand;
    const char* source;
    const char* message;
    const char* spanned;  // the source the error covers, blanks removed
};

TEST(Derives, StopAtTheFirstErrorWithItsMessageAndSpan) {
    const ErrorCase cases[] = {
        // Unsupported shapes, at the item.
        {"two unnamed fields", expand_derive_type_encode_decode, "struct Pair(i32, i32);",
         "structs with zero or more than one unnamed field are not supported", "structPair(i32,i32);"},
        {"no unnamed field", expand_derive_encode, "struct Empty();",
         "structs with zero or more than one unnamed field are not supported", "structEmpty();"},
        {"unit struct", expand_derive_decode, "#[vorn(default)] struct Unit;",
         "unit structs are not supported", "#[vorn(default)]structUnit;"},
        {"union", expand_derive_type, "union Bits { a: u32 }", "unions are not supported",
         "unionBits{a:u32}"},
        {"FromRow on a unit struct", expand_derive_from_row, "struct Unit;", "unit structs are not supported",
         "structUnit;"},
        {"FromRow on an enum", expand_derive_from_row, "enum E { A }", "enums are not supported", "enumE{A}"},
        {"FromRow on a union", expand_derive_from_row, "union U { a: u32 }", "unions are not supported",
         "unionU{a:u32}"},
        // Container attributes are parsed before the shape is looked at.
        {"container error before shape", expand_derive_encode, "#[vorn(bad)] struct Unit;",
         "unexpected attribute", "bad"},
        // The shape checks, through each value derive.
        {"rename on a wrapper field", expand_derive_type_encode_decode,
         R"(struct W(#[vorn(rename = "x")] i32);)", "unexpected #[vorn(rename = ..)]",
         R"(#[vorn(rename="x")]i32)"},
        {"rename_all on an integer enum", expand_derive_decode,
         R"(#[repr(u8)] #[vorn(rename_all = "snake_case")] enum E { A })",
         "unexpected #[vorn(rename_all = ..)]", R"(#[repr(u8)]#[vorn(rename_all="snake_case")]enumE{A})"},
        {"rename on an integer-enum variant", expand_derive_type,
         R"(#[repr(u8)] enum E { #[vorn(rename = "a")] A })", "unexpected #[vorn(rename = ..)]",
         R"(#[vorn(rename="a")]A)"},
        {"transparent enum", expand_derive_encode, "#[vorn(transparent)] enum E { A }",
         "unexpected #[vorn(transparent)]", "#[vorn(transparent)]enumE{A}"},
        {"rename on a record field", expand_derive_decode, R"(struct P { #[vorn(rename = "a")] x: i32 })",
         "unexpected #[vorn(rename = ..)]", R"(#[vorn(rename="a")]x:i32)"},
        // A string enum's variant attributes are parsed by the expanders.
        {"malformed variant attribute, encoding", expand_derive_encode,
         R"(enum E { #[vorn(rename = "a", rename = "b")] A })", "duplicate attribute", R"("b")"},
        {"malformed variant attribute, decoding", expand_derive_decode, R"(enum E { A, #[vorn(json(x))] B })",
         "Unrecognized `json` attribute. Valid values are `json` or `json(nullable)`", "x"},
        // FromRow: container and field attributes, and the one combination it refuses.
        {"FromRow container attribute", expand_derive_from_row, "#[vorn(skip)] struct S { a: i32 }",
         "unexpected attribute", "skip"},
        {"FromRow field attribute", expand_derive_from_row,
         R"(struct S { a: i32, #[vorn(json)] #[vorn(flatten)] b: B })",
         "Cannot use `json` and `flatten` together on the same field", "#[vorn(flatten)]"},
        {"try_from with json(nullable)", expand_derive_from_row,
         R"(struct S { #[vorn(try_from = "Option<i64>", json(nullable))] pub count: Option<u32> })",
         "Cannot use both try from and json nullable",
         R"(#[vorn(try_from="Option<i64>",json(nullable))]pubcount:Option<u32>)"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        ParsedItem item = parse_item(c.source);
        ASSERT_TRUE(item.input) << item.error;
        auto expanded = c.expand(*item.input);
        ASSERT_FALSE(expanded) << canonical(*expanded);
        EXPECT_EQ(expanded.error().message(), c.message);
        EXPECT_EQ(spanned_text(item, expanded.error()), c.spanned);
    }
}

}  // namespace
}  // namespace vorn::macros::derives
