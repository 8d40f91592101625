//! `Type`, `Encode` and `Decode` derived for wrappers and enums, run against
//! the MySQL argument buffer and in-memory values.

use vorn::decode::Decode;
use vorn::encode::{Encode, IsNull};
use vorn::mysql::{
    ColumnFlags, ColumnType, MySql, MySqlArgumentBuffer, MySqlArguments, MySqlTypeInfo,
    MySqlValueFormat, MySqlValueRef,
};
use vorn::{Arguments, Type};

#[derive(vorn::Type, Debug, PartialEq)]
#[vorn(transparent)]
struct UserId(i64);

// A generic wrapper with a bound and a where clause.
#[derive(vorn::Type, Debug, PartialEq)]
#[vorn(transparent)]
struct Tagged<T: Copy>(T)
where
    T: std::fmt::Debug;

// Without `transparent`: encodes and decodes as its field, maps to no type.
#[derive(vorn::Encode, vorn::Decode, Debug, PartialEq)]
struct Label(String);

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[repr(i16)]
enum Priority {
    Low = -1,
    Normal = 0,
    High = 7,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[vorn(rename_all = "kebab-case")]
enum Status {
    InProgress,
    Done,
    #[vorn(rename = "ON_HOLD")]
    OnHold,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
#[vorn(rename_all = "snake_case")]
enum Phase {
    InProgress,
    WaitingForReview,
}

#[derive(vorn::Type, Debug, PartialEq, Clone, Copy)]
enum Plain {
    Red,
    r#Type,
}

/// The bytes and types that binding `value` alone produces.
fn bound<'q, T: 'q + Encode<'q, MySql> + Type<MySql>>(value: T) -> (Vec<u8>, Vec<MySqlTypeInfo>) {
    let mut args = MySqlArguments::default();
    args.add(value).expect("encodes");
    (args.values().to_vec(), args.types().to_vec())
}

#[test]
fn derived_values_bind_exactly_like_the_values_they_stand_for() {
    let cases: Vec<(
        &str,
        (Vec<u8>, Vec<MySqlTypeInfo>),
        (Vec<u8>, Vec<MySqlTypeInfo>),
    )> = vec![
        ("transparent wrapper", bound(UserId(-42)), bound(-42i64)),
        ("generic wrapper", bound(Tagged(3u32)), bound(3u32)),
        ("integer enum, negative", bound(Priority::Low), bound(-1i16)),
        ("integer enum", bound(Priority::High), bound(7i16)),
        (
            "kebab-case",
            bound(Status::InProgress),
            bound_text("in-progress"),
        ),
        (
            "rename wins over rename_all",
            bound(Status::OnHold),
            bound_text("ON_HOLD"),
        ),
        (
            "snake_case",
            bound(Phase::WaitingForReview),
            bound_text("waiting_for_review"),
        ),
        ("name as written", bound(Plain::Red), bound_text("Red")),
        (
            "raw name as written",
            bound(Plain::r#Type),
            bound_text("r#Type"),
        ),
    ];
    for (what, derived, direct) in cases {
        assert_eq!(derived.0, direct.0, "{what}: bytes");
        assert_eq!(derived.1.len(), 1, "{what}");
        // Text enums bind with their own ENUM type; everything else as the inner type.
        if derived.1[0] != MySqlTypeInfo::__enum() {
            assert_eq!(derived.1, direct.1, "{what}: types");
        }
    }
}

fn bound_text(text: &str) -> (Vec<u8>, Vec<MySqlTypeInfo>) {
    bound(text)
}

#[test]
fn a_wrapper_without_transparent_still_encodes_as_its_field() {
    let mut derived = MySqlArgumentBuffer::default();
    let mut direct = MySqlArgumentBuffer::default();
    let label = Label("héllo".to_owned());
    let null = Encode::<MySql>::encode_by_ref(&label, &mut derived).unwrap();
    assert_eq!(null, IsNull::No);
    let _ = Encode::<MySql>::encode_by_ref(&"héllo".to_owned(), &mut direct).unwrap();
    assert_eq!(derived, direct);
    assert_eq!(
        Encode::<MySql>::size_hint(&label),
        Encode::<MySql>::size_hint(&"héllo".to_owned())
    );
    assert_eq!(
        Encode::<MySql>::produces(&label),
        Encode::<MySql>::produces(&"héllo".to_owned())
    );
}

#[test]
fn size_hints_follow_the_encoded_form() {
    // An integer enum hints the size of its integer type; a text enum the
    // size of its text.
    assert_eq!(
        Encode::<MySql>::size_hint(&Priority::High),
        Encode::<MySql>::size_hint(&0i16)
    );
    assert_eq!(
        Encode::<MySql>::size_hint(&Phase::WaitingForReview),
        Encode::<MySql>::size_hint(&"waiting_for_review")
    );
    assert_eq!(
        Encode::<MySql>::size_hint(&UserId(1)),
        Encode::<MySql>::size_hint(&1i64)
    );
}

#[test]
fn derived_types_map_to_the_database_types_they_stand_for() {
    assert_eq!(
        <UserId as Type<MySql>>::type_info(),
        <i64 as Type<MySql>>::type_info()
    );
    assert_eq!(
        <Tagged<u8> as Type<MySql>>::type_info(),
        <u8 as Type<MySql>>::type_info()
    );
    assert_eq!(
        <Priority as Type<MySql>>::type_info(),
        <i16 as Type<MySql>>::type_info()
    );
    assert_eq!(
        <Status as Type<MySql>>::type_info(),
        MySqlTypeInfo::__enum()
    );

    let enum_column = MySqlTypeInfo::new(ColumnType::String, ColumnFlags::ENUM, Some(11));
    let int_column = MySqlTypeInfo::binary(ColumnType::Short);
    for ty in [&enum_column, &int_column] {
        assert_eq!(
            <UserId as Type<MySql>>::compatible(ty),
            <i64 as Type<MySql>>::compatible(ty)
        );
        assert_eq!(
            <Priority as Type<MySql>>::compatible(ty),
            <i16 as Type<MySql>>::compatible(ty)
        );
    }
    assert!(<Status as Type<MySql>>::compatible(&enum_column));
    assert!(!<Status as Type<MySql>>::compatible(&int_column));
}

fn text_value<'r>(text: &'r str, ty: &'r MySqlTypeInfo) -> MySqlValueRef<'r> {
    MySqlValueRef::new(Some(text.as_bytes()), ty, MySqlValueFormat::Text)
}

#[test]
fn derived_values_decode_from_their_stored_form() {
    let short = MySqlTypeInfo::binary(ColumnType::Short);
    let long = MySqlTypeInfo::binary(ColumnType::LongLong);
    let text = MySqlTypeInfo::new(ColumnType::String, ColumnFlags::ENUM, Some(11));

    assert_eq!(
        <UserId as Decode<MySql>>::decode(text_value("-42", &long)).unwrap(),
        UserId(-42)
    );
    assert_eq!(
        <Tagged<i64> as Decode<MySql>>::decode(text_value("9", &long)).unwrap(),
        Tagged(9)
    );
    assert_eq!(
        <Label as Decode<MySql>>::decode(text_value("x y", &text)).unwrap(),
        Label("x y".into())
    );

    for (stored, expected) in [
        ("-1", Priority::Low),
        ("0", Priority::Normal),
        ("7", Priority::High),
    ] {
        assert_eq!(
            <Priority as Decode<MySql>>::decode(text_value(stored, &short)).unwrap(),
            expected
        );
    }
    for (stored, expected) in [
        ("in-progress", Status::InProgress),
        ("done", Status::Done),
        ("ON_HOLD", Status::OnHold),
    ] {
        assert_eq!(
            <Status as Decode<MySql>>::decode(text_value(stored, &text)).unwrap(),
            expected
        );
    }
    assert_eq!(
        <Phase as Decode<MySql>>::decode(text_value("in_progress", &text)).unwrap(),
        Phase::InProgress
    );
    assert_eq!(
        <Plain as Decode<MySql>>::decode(text_value("r#Type", &text)).unwrap(),
        Plain::r#Type
    );
}

#[test]
fn values_that_match_no_variant_are_decode_errors_naming_value_and_enum() {
    let short = MySqlTypeInfo::binary(ColumnType::Short);
    let text = MySqlTypeInfo::new(ColumnType::String, ColumnFlags::ENUM, Some(11));

    let error = <Priority as Decode<MySql>>::decode(text_value("3", &short)).unwrap_err();
    assert!(
        error
            .to_string()
            .contains("invalid value 3 for enum Priority"),
        "{error}"
    );
    let inner = error.downcast_ref::<vorn::Error>().expect("a vorn::Error");
    assert!(matches!(inner, vorn::Error::Decode(_)), "{inner:?}");

    // Matching is exact and case-sensitive: only the renamed text matches.
    for stored in [
        "InProgress",
        "In-Progress",
        "in_progress",
        "on-hold",
        "",
        "done ",
    ] {
        let error = <Status as Decode<MySql>>::decode(text_value(stored, &text)).unwrap_err();
        assert_eq!(
            error.to_string(),
            format!("invalid value {stored:?} for enum Status")
        );
    }
}
