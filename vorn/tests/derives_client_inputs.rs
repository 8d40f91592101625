//! Derive inputs written the way client crates write them: doc comments and
//! foreign attributes mixed with `vorn` ones in any order, attributes spread
//! over several `vorn(...)` lists or produced by `cfg_attr`, raw identifiers,
//! restricted visibility, generics with bounds, defaults and where clauses,
//! explicit (negative, computed) discriminants of every integer width, escaped
//! and raw string values, and items that a `macro_rules!` builds from
//! fragments. Each must compile and its derived code must round-trip values.

#![allow(dead_code, non_camel_case_types)]

use vorn::decode::Decode;
use vorn::encode::Encode;
use vorn::mysql::{
    ColumnFlags, ColumnType, MySql, MySqlArguments, MySqlColumn, MySqlRow, MySqlTypeInfo,
    MySqlValueFormat, MySqlValueRef,
};
use vorn::{Arguments, FromRow, Type};

/// A wrapper documented above the derive.
#[derive(vorn::Type, Debug, PartialEq)]
/// And below it, around foreign attributes.
#[allow(unused)]
#[vorn(transparent)]
#[cfg_attr(test, allow(unused_qualifications))]
pub(crate) struct Documented(
    /// The wrapped id.
    #[allow(unused)]
    pub(crate) i64,
);

#[derive(vorn::Type, Debug, PartialEq)]
#[cfg_attr(all(), vorn(transparent))]
struct ViaCfgAttr(i64);

/** A block doc with "quotes", a \ backslash and "# a hash. */
#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[vorn(rename_all = "snake_case")]
/// Between two `vorn` lists.
#[vorn(type_name = "mood")]
#[vorn(no_pg_array)]
pub enum r#Mood {
    /// A variant doc.
    #[allow(unused)]
    VeryHappy,
    #[vorn(rename = "so-so")]
    /// A doc after the variant's `vorn` list.
    r#SoSo,
    r#type,
}

#[derive(vorn::Type, Debug, PartialEq)]
enum Escapes {
    #[vorn(rename = "a\"b\\c\n\u{1F600}")]
    Escaped,
    #[vorn(rename = r#"q"uote"#)]
    Raw,
    Ärger,
}

#[derive(vorn::Type, Debug, PartialEq)]
#[vorn(rename_all = "SCREAMING_SNAKE_CASE")]
enum Cased {
    ÄrgerGroß,
    HTTPServer,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[repr(align(8))]
#[vorn(rename_all = "lowercase")]
enum AlignedText {
    Big,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[allow(unused)]
#[repr(i8)]
#[derive(Default)]
enum I8 {
    Min = -128,
    #[default]
    MinusOne = -1,
    Max = 127,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[repr(u8)]
enum U8 {
    Zero,
    Next,
    Max = u8::MAX,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[repr(i16)]
enum I16 {
    Low = i16::MIN,
    Byte = b'a' as i16,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[repr(u16)]
enum U16 {
    Hex = 0x10,
    Follows,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[repr(align(4), i32)]
enum I32 {
    Negative = -(1 << 20),
    Sum = 2 + 3,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[repr(u32)]
enum U32 {
    Max = u32::MAX,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[repr(i64)]
enum I64 {
    Min = i64::MIN,
    Shifted = -(1 << 33),
    Follows,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[repr(u64)]
enum U64 {
    Zero = 0,
    Max = u64::MAX,
    Big = 1 << 40,
}

mod inner {
    pub mod deep {
        #[derive(vorn::Type, Debug, PartialEq)]
        #[vorn(transparent)]
        pub(in crate::inner) struct Restricted(pub(super) i32);

        #[derive(vorn::FromRow, Debug, PartialEq)]
        pub(in crate::inner) struct RestrictedRow {
            pub(in crate::inner) id: i64,
            pub(self) name: String,
        }

        pub(in crate::inner) fn restricted(value: i32) -> Restricted {
            Restricted(value)
        }
    }

    pub fn restricted_bytes(value: i32) -> Vec<u8> {
        super::bound(deep::restricted(value)).0
    }
}

// Lifetimes, a bound that outlives another, a `?Sized` type, a const
// parameter with a default, a where clause and a trailing comma.
#[derive(vorn::Type, Debug, PartialEq)]
#[vorn(transparent)]
struct Generic<'a, 'b: 'a, T: ?Sized + 'b, const N: usize = 3>(&'a &'b T)
where
    T: std::fmt::Debug,
    &'a &'b T: Copy;

// Parameters named like the ones the derives add.
#[derive(vorn::Type, Debug, PartialEq)]
#[vorn(transparent)]
struct Text<'r>(&'r str);

#[derive(vorn::FromRow, Debug, PartialEq)]
struct Page<R> {
    body: R,
}

#[derive(vorn::FromRow, Debug, PartialEq, Default)]
#[vorn(default)]
struct Locals {
    __row: i64,
    __default: String,
    after: i64,
}

#[derive(vorn::Encode, vorn::Decode, Debug, PartialEq)]
struct Nested<T = Option<Vec<Option<i64>>>>(Option<T>);

#[derive(vorn::FromRow, Debug, PartialEq)]
struct RowGeneric<'r, T, U: Default = i64, const N: usize = 4>
where
    T: Clone,
    U: std::fmt::Debug,
{
    /// A borrowed column.
    #[vorn(rename = "ref")]
    #[allow(unused)]
    pub r#ref: &'r str,
    r#type: Option<T>,
    #[vorn(default)]
    fallback: U,
    #[vorn(skip)]
    arrays: Vec<[u8; N]>,
    nested: Option<Option<i64>>,
}

#[derive(vorn::FromRow, Debug, PartialEq)]
#[vorn(rename_all = "UPPERCASE")]
struct r#RawNames {
    r#match: i64,
    #[vorn(rename = "async")]
    r#async: String,
}

#[derive(vorn::FromRow, Debug, PartialEq)]
struct Tuple<'a, T>(&'a str, Option<T>);

macro_rules! row_struct {
    ($name:ident, $field:ident : $ty:ty) => {
        #[derive(vorn::FromRow, Debug, PartialEq)]
        struct $name {
            $field: $ty,
        }
    };
}
row_struct!(MacroRow, value: Option<i64>);

macro_rules! wrapper {
    ($(#[$m:meta])* $vis:vis struct $name:ident($fvis:vis $ty:ty);) => {
        #[derive(vorn::Type, Debug, PartialEq)]
        $(#[$m])*
        $vis struct $name($fvis $ty);
    };
}
wrapper! {
    /// Documented inside the macro call.
    #[vorn(transparent)]
    pub struct MacroWrapper(pub i64);
}

macro_rules! int_enum {
    ($name:ident : $repr:ident { $($v:ident = $d:expr),* $(,)? }) => {
        #[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
        #[repr($repr)]
        enum $name { $($v = $d),* }
    };
}
int_enum!(MacroIntEnum: i32 { Negative = -1, Computed = 2 + 3, });

macro_rules! text_enum {
    ($name:ident, $style:literal, $rename:expr) => {
        #[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
        #[vorn(rename_all = $style)]
        enum $name {
            #[vorn(rename = $rename)]
            First,
            SecondOne,
        }
    };
}
text_enum!(MacroTextEnum, "kebab-case", "one");

macro_rules! enum_with_attributes {
    ($(#[$m:meta])* $name:ident { $($v:ident $(= $d:expr)?),* }) => {
        #[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
        $(#[$m])*
        enum $name { $($v $(= $d)?),* }
    };
}
enum_with_attributes!(#[allow(unused)] #[repr(i16)] ReprFromMeta { Negative = -3, Next });
enum_with_attributes!(
    #[vorn(rename_all = "kebab-case")]
    RenameAllFromMeta { FirstOne, Two }
);

macro_rules! any_item {
    ($item:item) => {
        $item
    };
}
any_item! {
    #[derive(vorn::FromRow, Debug, PartialEq)]
    struct ItemRow {
        id: i64,
    }
}

macro_rules! fields_row {
    ($name:ident { $($(#[$m:meta])* $f:ident : $t:ty),* $(,)? }) => {
        #[derive(vorn::FromRow, Debug, PartialEq)]
        struct $name { $($(#[$m])* $f: $t),* }
    };
}
fields_row!(MacroFields { #[vorn(rename = "A")] a: i64, #[vorn(default)] b: Option<String>, });

fn bound<'q, T: 'q + Encode<'q, MySql> + Type<MySql>>(value: T) -> (Vec<u8>, Vec<MySqlTypeInfo>) {
    let mut args = MySqlArguments::default();
    args.add(value).expect("encodes");
    (args.values().to_vec(), args.types().to_vec())
}

fn text_bytes(text: &str) -> Vec<u8> {
    bound(text).0
}

fn value<'r>(text: &'r str, ty: &'r MySqlTypeInfo) -> MySqlValueRef<'r> {
    MySqlValueRef::new(Some(text.as_bytes()), ty, MySqlValueFormat::Text)
}

fn enum_column() -> MySqlTypeInfo {
    MySqlTypeInfo::new(ColumnType::String, ColumnFlags::ENUM, Some(11))
}

#[test]
fn text_enums_store_the_text_their_attributes_give() {
    let cases: Vec<(&str, Vec<u8>, &str)> = vec![
        (
            "rename_all over doc comments",
            bound(Mood::VeryHappy).0,
            "very_happy",
        ),
        ("rename on a raw variant", bound(Mood::r#SoSo).0, "so-so"),
        (
            "rename_all on a raw keyword variant",
            bound(Mood::r#type).0,
            "type",
        ),
        (
            "escaped rename",
            bound(Escapes::Escaped).0,
            "a\"b\\c\n\u{1F600}",
        ),
        ("raw-string rename", bound(Escapes::Raw).0, "q\"uote"),
        (
            "non-ASCII name as written",
            bound(Escapes::Ärger).0,
            "Ärger",
        ),
        (
            "non-ASCII words upper-cased",
            bound(Cased::ÄrgerGroß).0,
            "ÄRGER_GROSS",
        ),
        (
            "a run of capitals is one word",
            bound(Cased::HTTPServer).0,
            "HTTP_SERVER",
        ),
        (
            "repr(align) alone keeps a text enum",
            bound(AlignedText::Big).0,
            "big",
        ),
        (
            "rename from an expr fragment",
            bound(MacroTextEnum::First).0,
            "one",
        ),
        (
            "rename_all from a literal fragment",
            bound(MacroTextEnum::SecondOne).0,
            "second-one",
        ),
        (
            "rename_all from a meta fragment",
            bound(RenameAllFromMeta::FirstOne).0,
            "first-one",
        ),
    ];
    for (what, derived, text) in cases {
        assert_eq!(derived, text_bytes(text), "{what}");
    }

    let ty = enum_column();
    assert_eq!(
        <Mood as Decode<MySql>>::decode(value("so-so", &ty)).unwrap(),
        Mood::r#SoSo
    );
    assert_eq!(
        <Mood as Decode<MySql>>::decode(value("type", &ty)).unwrap(),
        Mood::r#type
    );
    assert_eq!(
        <Escapes as Decode<MySql>>::decode(value("q\"uote", &ty)).unwrap(),
        Escapes::Raw
    );
    assert_eq!(
        <Cased as Decode<MySql>>::decode(value("ÄRGER_GROSS", &ty)).unwrap(),
        Cased::ÄrgerGroß
    );
    assert_eq!(
        <MacroTextEnum as Decode<MySql>>::decode(value("one", &ty)).unwrap(),
        MacroTextEnum::First
    );
    let error = <Mood as Decode<MySql>>::decode(value("SoSo", &ty)).unwrap_err();
    assert_eq!(error.to_string(), "invalid value \"SoSo\" for enum r#Mood");
}

// Binds and reads back every variant of an integer enum through its repr type.
macro_rules! assert_round_trips {
    ($enum:ident as $repr:ty: $($variant:ident),+) => {{
        let ty = MySqlTypeInfo::binary(ColumnType::LongLong);
        for variant in [$($enum::$variant),+] {
            let stored = variant as $repr;
            assert_eq!(bound(variant), bound(stored), "{}::{:?}", stringify!($enum), variant);
            let text = stored.to_string();
            assert_eq!(<$enum as Decode<MySql>>::decode(value(&text, &ty)).unwrap(), variant);
        }
    }};
}

#[test]
fn integer_enums_of_every_width_round_trip_their_discriminants() {
    assert_round_trips!(I8 as i8: Min, MinusOne, Max);
    assert_round_trips!(U8 as u8: Zero, Next, Max);
    assert_round_trips!(I16 as i16: Low, Byte);
    assert_round_trips!(U16 as u16: Hex, Follows);
    assert_round_trips!(I32 as i32: Negative, Sum);
    assert_round_trips!(U32 as u32: Max);
    assert_round_trips!(I64 as i64: Min, Shifted, Follows);
    assert_round_trips!(U64 as u64: Zero, Max, Big);
    assert_round_trips!(MacroIntEnum as i32: Negative, Computed);
    assert_round_trips!(ReprFromMeta as i16: Negative, Next);
    assert_eq!(
        <I32 as Type<MySql>>::type_info(),
        <i32 as Type<MySql>>::type_info()
    );
    assert_eq!(
        <U64 as Type<MySql>>::type_info(),
        <u64 as Type<MySql>>::type_info()
    );
}

#[test]
fn wrappers_bind_and_read_as_their_field() {
    let long = MySqlTypeInfo::binary(ColumnType::LongLong);
    assert_eq!(bound(Documented(-7)), bound(-7i64));
    assert_eq!(bound(ViaCfgAttr(8)), bound(8i64));
    assert_eq!(bound(MacroWrapper(9)), bound(9i64));
    assert_eq!(inner::restricted_bytes(10), bound(10i32).0);
    assert_eq!(
        <ViaCfgAttr as Type<MySql>>::type_info(),
        <i64 as Type<MySql>>::type_info()
    );
    assert_eq!(
        <MacroWrapper as Decode<MySql>>::decode(value("-3", &long)).unwrap(),
        MacroWrapper(-3)
    );

    let text: &str = "text";
    let generic: Generic<str> = Generic(&text);
    assert_eq!(bound(generic), bound(text));
    assert_eq!(
        <Nested<i64> as Decode<MySql>>::decode(value("5", &long)).unwrap(),
        Nested(Some(5))
    );

    let varchar = MySqlTypeInfo::new(ColumnType::VarString, ColumnFlags::empty(), Some(20));
    assert_eq!(bound(Text("own 'r")), bound("own 'r"));
    assert_eq!(
        <Text as Decode<MySql>>::decode(value("borrowed", &varchar)).unwrap(),
        Text("borrowed")
    );
}

fn column(name: &str, r#type: ColumnType) -> MySqlColumn {
    MySqlColumn::new(
        name,
        MySqlTypeInfo::new(r#type, ColumnFlags::empty(), Some(255)),
    )
}

fn row(columns: Vec<MySqlColumn>, values: &[Option<&str>]) -> MySqlRow {
    MySqlRow::from_text(columns, values.iter().copied()).unwrap()
}

#[test]
fn rows_map_onto_generic_raw_and_macro_built_structs() {
    let r = row(
        vec![
            column("ref", ColumnType::VarString),
            column("type", ColumnType::LongLong),
            column("nested", ColumnType::LongLong),
        ],
        &[Some("borrowed"), Some("4"), None],
    );
    let generic = RowGeneric::<i64>::from_row(&r).unwrap();
    assert_eq!(
        generic,
        RowGeneric {
            r#ref: "borrowed",
            r#type: Some(4),
            fallback: 0,
            arrays: Vec::new(),
            nested: None
        }
    );

    let r = row(
        vec![
            column("MATCH", ColumnType::LongLong),
            column("async", ColumnType::VarString),
        ],
        &[Some("1"), Some("x")],
    );
    assert_eq!(
        RawNames::from_row(&r).unwrap(),
        RawNames {
            r#match: 1,
            r#async: "x".into()
        }
    );

    let r = row(
        vec![
            column("b", ColumnType::VarString),
            column("a", ColumnType::LongLong),
        ],
        &[Some("by position"), Some("2")],
    );
    assert_eq!(
        Tuple::<i64>::from_row(&r).unwrap(),
        Tuple("by position", Some(2))
    );

    let r = row(
        vec![
            column("value", ColumnType::LongLong),
            column("id", ColumnType::LongLong),
            column("A", ColumnType::LongLong),
        ],
        &[None, Some("3"), Some("5")],
    );
    assert_eq!(MacroRow::from_row(&r).unwrap(), MacroRow { value: None });
    assert_eq!(ItemRow::from_row(&r).unwrap(), ItemRow { id: 3 });
    assert_eq!(
        MacroFields::from_row(&r).unwrap(),
        MacroFields { a: 5, b: None }
    );

    let r = row(
        vec![column("body", ColumnType::VarString)],
        &[Some("own R")],
    );
    assert_eq!(
        Page::<String>::from_row(&r).unwrap(),
        Page {
            body: "own R".to_owned()
        }
    );

    let r = row(
        vec![
            column("__row", ColumnType::LongLong),
            column("after", ColumnType::LongLong),
        ],
        &[Some("1"), Some("2")],
    );
    assert_eq!(
        Locals::from_row(&r).unwrap(),
        Locals {
            __row: 1,
            __default: String::new(),
            after: 2
        }
    );
}
