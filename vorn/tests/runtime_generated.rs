//! Code written the way the query macros and the derives expand, compiled
//! and run against rows built in memory. If a runtime path or signature that
//! generated code relies on changes, this file stops compiling.

// Generated code wraps enum discriminant casts in parentheses, sums size
// hints starting from 0 and converts every column with `.into()`.
#![allow(unused_parens, clippy::identity_op, clippy::useless_conversion)]

use vorn::mysql::{ColumnFlags, ColumnType, MySqlColumn, MySqlRow, MySqlTypeInfo};

fn column(name: &str, r#type: ColumnType, flags: ColumnFlags) -> MySqlColumn {
    MySqlColumn::new(name, MySqlTypeInfo::new(r#type, flags, Some(255)))
}

fn bigint(name: &str) -> MySqlColumn {
    column(name, ColumnType::LongLong, ColumnFlags::NOT_NULL)
}

fn varchar(name: &str) -> MySqlColumn {
    column(name, ColumnType::VarString, ColumnFlags::empty())
}

fn json(name: &str) -> MySqlColumn {
    column(
        name,
        ColumnType::Json,
        ColumnFlags::BINARY | ColumnFlags::BLOB,
    )
}

fn text_row(columns: Vec<MySqlColumn>, values: &[Option<&str>]) -> MySqlRow {
    MySqlRow::from_text(columns, values.iter().copied()).unwrap()
}

// ---------------------------------------------------------------------------
// Query macros
// ---------------------------------------------------------------------------

#[derive(Debug, PartialEq)]
struct Account {
    id: i64,
    name: Option<String>,
}

/// `query_as!(Account, "...", id, name)` with a parameter list, checked,
/// inside the block that the driver wraps every expansion in.
#[test]
fn query_as_expansion_binds_checked_arguments_and_maps_rows() {
    let id: i64 = 7;
    let name = String::from("ann");
    let query = {
        #[allow(clippy::all)]
        {
            use ::vorn::Arguments as _;
            let arg0 = &(id);
            let arg1 = &(name.as_str());
            #[allow(clippy::missing_panics_doc, clippy::unreachable)]
            if false {
                use ::vorn::ty_match::{MatchBorrowExt as _, WrapSameExt as _};
                let expr = ::vorn::ty_match::dupe_value(arg0);
                let ty_check = ::vorn::ty_match::WrapSame::<i64, _>::new(&expr).wrap_same();
                let (mut _ty_check, match_borrow) =
                    ::vorn::ty_match::MatchBorrow::new(ty_check, &expr);
                _ty_check = match_borrow.match_borrow();
                ::std::unreachable!();
            }
            #[allow(clippy::missing_panics_doc, clippy::unreachable)]
            if false {
                use ::vorn::ty_match::{MatchBorrowExt as _, WrapSameExt as _};
                let expr = ::vorn::ty_match::dupe_value(arg1);
                let ty_check = ::vorn::ty_match::WrapSame::<String, _>::new(&expr).wrap_same();
                let (mut _ty_check, match_borrow) =
                    ::vorn::ty_match::MatchBorrow::new(ty_check, &expr);
                _ty_check = match_borrow.match_borrow();
                ::std::unreachable!();
            }
            let mut query_args =
                <vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default();
            query_args.reserve(
                2usize,
                0 + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg0)
                    + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg1),
            );
            let query_args =
                ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(query_args)
                    .and_then(move |mut query_args| query_args.add(arg0).map(move |()| query_args))
                    .and_then(move |mut query_args| query_args.add(arg1).map(move |()| query_args));
            ::vorn::__query_with_result::<vorn::mysql::MySql, _>(
                "SELECT id, name FROM accounts WHERE id = ? OR name = ?",
                query_args,
            )
            .try_map(|row: vorn::mysql::MySqlRow| {
                use ::vorn::Row as _;
                #[allow(non_snake_case)]
                let vorn_query_as_id = row.try_get_unchecked::<i64, _>(0usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_name =
                    row.try_get_unchecked::<::std::option::Option<String>, _>(1usize)?;
                ::std::result::Result::Ok(Account {
                    r#id: vorn_query_as_id.into(),
                    r#name: vorn_query_as_name.into(),
                })
            })
        }
    };
    let mut query = query;

    assert_eq!(
        query.sql(),
        "SELECT id, name FROM accounts WHERE id = ? OR name = ?"
    );
    let mut params = Vec::new();
    query.arguments().unwrap().write_execute_params(&mut params);
    assert_eq!(
        params,
        [
            &[0x00, 0x01, 8, 0x00, 253, 0x00][..],
            &7i64.to_le_bytes(),
            &[3, b'a', b'n', b'n'],
        ]
        .concat()
    );

    let rows = vec![
        text_row(
            vec![bigint("id"), varchar("name")],
            &[Some("7"), Some("ann")],
        ),
        text_row(vec![bigint("id"), varchar("name")], &[Some("8"), None]),
    ];
    assert_eq!(
        query.map_rows(rows).unwrap(),
        [
            Account {
                id: 7,
                name: Some("ann".into())
            },
            Account { id: 8, name: None },
        ]
    );

    let bad = text_row(vec![bigint("id"), varchar("name")], &[None, Some("x")]);
    let err = query.map_row(bad).unwrap_err();
    assert_eq!(
        err.to_string(),
        "error occurred while decoding column 0: unexpected null; try decoding as an `Option`"
    );
}

/// `query!("...")` without arguments: a generated record, wildcard-free,
/// with the checked `try_get_unchecked::<T, _>` form and `.into()` in the
/// struct expression.
#[test]
fn anonymous_record_expansion_without_arguments() {
    let mut query = {
        let query_args = ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(
            <vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default(),
        );
        #[derive(Debug)]
        #[allow(non_snake_case)]
        struct Record {
            r#id: i64,
            r#type: ::std::option::Option<String>,
            r#doc: vorn::types::JsonValue,
        }
        ::vorn::__query_with_result::<vorn::mysql::MySql, _>(
            "SELECT id, `type`, doc FROM t",
            query_args,
        )
        .try_map(|row: vorn::mysql::MySqlRow| {
            use ::vorn::Row as _;
            #[allow(non_snake_case)]
            let vorn_query_as_id = row.try_get_unchecked::<i64, _>(0usize)?;
            #[allow(non_snake_case)]
            let vorn_query_as_type =
                row.try_get_unchecked::<::std::option::Option<String>, _>(1usize)?;
            #[allow(non_snake_case)]
            let vorn_query_as_doc = row.try_get_unchecked::<vorn::types::JsonValue, _>(2usize)?;
            ::std::result::Result::Ok(Record {
                r#id: vorn_query_as_id.into(),
                r#type: vorn_query_as_type.into(),
                r#doc: vorn_query_as_doc.into(),
            })
        })
    };
    assert!(query.arguments().unwrap().is_empty());
    let row = text_row(
        vec![bigint("id"), varchar("type"), json("doc")],
        &[Some("1"), Some("admin"), Some(r#"{"a":[1,2]}"#)],
    );
    let record = query.map_row(row).unwrap();
    assert_eq!(record.id, 1);
    assert_eq!(record.r#type.as_deref(), Some("admin"));
    assert_eq!(record.doc, serde_json::json!({"a": [1, 2]}));
}

/// Wildcard and optional-wildcard columns of an explicit record type, and
/// the unchecked form, all infer their type from the record's fields.
#[test]
fn wildcard_and_unchecked_columns_infer_their_types() {
    struct Out {
        a: i32,
        b: Option<String>,
        c: Vec<u8>,
    }
    let query_args = ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(
        <vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default(),
    );
    let mut query =
        ::vorn::__query_with_result::<vorn::mysql::MySql, _>("SELECT a, b, c", query_args).try_map(
            |row: vorn::mysql::MySqlRow| {
                use ::vorn::Row as _;
                #[allow(non_snake_case)]
                let vorn_query_as_a = row.try_get(0usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_b = row.try_get::<::std::option::Option<_>, _>(1usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_c = row.try_get_unchecked(2usize)?;
                ::std::result::Result::Ok(Out {
                    a: vorn_query_as_a,
                    b: vorn_query_as_b,
                    c: vorn_query_as_c,
                })
            },
        );
    let columns = || {
        vec![
            column("a", ColumnType::Long, ColumnFlags::empty()),
            varchar("b"),
            column("c", ColumnType::Blob, ColumnFlags::BINARY),
        ]
    };
    let out = query
        .map_row(text_row(columns(), &[Some("-5"), None, Some("\x01\x02")]))
        .unwrap();
    assert_eq!((out.a, out.b, out.c), (-5, None, vec![1, 2]));

    // The checked `try_get` compares the column's SQL type with the Rust type.
    let mismatched = vec![varchar("a"), varchar("b"), varchar("c")];
    let err = query
        .map_row(text_row(mismatched, &[Some("1"), None, None]))
        .err()
        .unwrap();
    assert_eq!(
        err.to_string(),
        "error occurred while decoding column 0: mismatched types; Rust type `i32` (as SQL type \
         `INT`) is not compatible with SQL type `VARCHAR`"
    );
}

/// `query_scalar!("SELECT COUNT(*) FROM t WHERE v > ?", 10)`.
#[test]
fn scalar_expansion_decodes_the_only_column() {
    let query = {
        use ::vorn::Arguments as _;
        let arg0 = &(10);
        #[allow(clippy::missing_panics_doc, clippy::unreachable)]
        if false {
            use ::vorn::ty_match::{MatchBorrowExt as _, WrapSameExt as _};
            let expr = ::vorn::ty_match::dupe_value(arg0);
            let ty_check = ::vorn::ty_match::WrapSame::<u8, _>::new(&expr).wrap_same();
            let (mut _ty_check, match_borrow) = ::vorn::ty_match::MatchBorrow::new(ty_check, &expr);
            _ty_check = match_borrow.match_borrow();
            ::std::unreachable!();
        }
        let mut query_args =
            <vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default();
        query_args.reserve(
            1usize,
            0 + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg0),
        );
        let query_args = ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(query_args)
            .and_then(move |mut query_args| query_args.add(arg0).map(move |()| query_args));
        ::vorn::__query_scalar_with_result::<vorn::mysql::MySql, i64, _>(
            "SELECT COUNT(*) FROM t WHERE v > ?",
            query_args,
        )
    };
    // The literal took the parameter's type (TINYINT UNSIGNED) through the
    // type check, so it is bound as one byte with the unsigned marker.
    let mut params = Vec::new();
    query.arguments().unwrap().write_execute_params(&mut params);
    assert_eq!(params, [0x00, 0x01, 1, 0x80, 10]);

    let rows = [
        text_row(vec![bigint("COUNT(*)")], &[Some("42")]),
        MySqlRow::from_binary(vec![bigint("COUNT(*)")], [Some(3i64.to_le_bytes())]).unwrap(),
    ];
    assert_eq!(query.map_rows(&rows).unwrap(), [42, 3]);
}

/// A statement without result columns is a bare query value.
#[test]
fn statement_without_columns_is_a_bare_query() {
    let query = {
        #[allow(clippy::all)]
        {
            use ::vorn::Arguments as _;
            let arg0 = &("x");
            let mut query_args =
                <vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default();
            query_args.reserve(
                1usize,
                0 + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg0),
            );
            let query_args =
                ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(query_args)
                    .and_then(move |mut query_args| query_args.add(arg0).map(move |()| query_args));
            ::vorn::__query_with_result::<vorn::mysql::MySql, _>(
                "DELETE FROM t WHERE a = ?",
                query_args,
            )
        }
    };
    assert_eq!(query.sql(), "DELETE FROM t WHERE a = ?");
    assert_eq!(query.into_arguments().unwrap().values(), [1, b'x']);
}

/// A failed encoding is carried in the query value, not lost.
#[test]
fn argument_encoding_error_is_kept_in_the_query() {
    struct Unencodable;
    impl ::vorn::Type<vorn::mysql::MySql> for Unencodable {
        fn type_info() -> MySqlTypeInfo {
            MySqlTypeInfo::text()
        }
    }
    impl<'q> ::vorn::encode::Encode<'q, vorn::mysql::MySql> for Unencodable {
        fn encode_by_ref(
            &self,
            _: &mut vorn::mysql::MySqlArgumentBuffer,
        ) -> Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
            Err("cannot encode this".into())
        }
    }
    use ::vorn::Arguments as _;
    let arg0 = &(1i64);
    let arg1 = &(Unencodable);
    let query_args = ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(
        <vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default(),
    )
    .and_then(move |mut query_args| query_args.add(arg0).map(move |()| query_args))
    .and_then(move |mut query_args| query_args.add(arg1).map(move |()| query_args));
    let query = ::vorn::__query_with_result::<vorn::mysql::MySql, _>("SELECT ?, ?", query_args);
    assert_eq!(
        query.arguments().err().unwrap().to_string(),
        "cannot encode this"
    );
    assert_eq!(
        query.into_arguments().unwrap_err().to_string(),
        "error occurred while encoding a value: cannot encode this"
    );
}

// ---------------------------------------------------------------------------
// Derives: Type, Encode and Decode
// ---------------------------------------------------------------------------

/// `#[derive(Type)] #[vorn(transparent)] struct UserId(i64);`
#[derive(Debug, PartialEq)]
struct UserId(i64);

#[automatically_derived]
impl<'q, DB: ::vorn::Database> ::vorn::encode::Encode<'q, DB> for UserId
where
    i64: ::vorn::encode::Encode<'q, DB>,
{
    fn encode_by_ref(
        &self,
        buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,
    ) -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
        <i64 as ::vorn::encode::Encode<'q, DB>>::encode_by_ref(&self.0, buf)
    }
    fn produces(&self) -> Option<DB::TypeInfo> {
        <i64 as ::vorn::encode::Encode<'q, DB>>::produces(&self.0)
    }
    fn size_hint(&self) -> usize {
        <i64 as ::vorn::encode::Encode<'q, DB>>::size_hint(&self.0)
    }
}

#[automatically_derived]
impl<'r, DB: ::vorn::Database> ::vorn::decode::Decode<'r, DB> for UserId
where
    i64: ::vorn::decode::Decode<'r, DB>,
{
    fn decode(
        value: <DB as ::vorn::database::Database>::ValueRef<'r>,
    ) -> ::std::result::Result<
        Self,
        ::std::boxed::Box<
            dyn ::std::error::Error + 'static + ::std::marker::Send + ::std::marker::Sync,
        >,
    > {
        <i64 as ::vorn::decode::Decode<'r, DB>>::decode(value).map(Self)
    }
}

#[automatically_derived]
impl<DB: ::vorn::Database> ::vorn::Type<DB> for UserId
where
    i64: ::vorn::Type<DB>,
{
    fn type_info() -> DB::TypeInfo {
        <i64 as ::vorn::Type<DB>>::type_info()
    }
    fn compatible(ty: &DB::TypeInfo) -> ::std::primitive::bool {
        <i64 as ::vorn::Type<DB>>::compatible(ty)
    }
}

/// A generic one-field tuple struct without `transparent`: encoding and
/// decoding only.
#[derive(Debug, PartialEq)]
struct Labelled<T>(T);

#[automatically_derived]
impl<'q, DB: ::vorn::Database, T> ::vorn::encode::Encode<'q, DB> for Labelled<T>
where
    T: ::vorn::encode::Encode<'q, DB>,
{
    fn encode_by_ref(
        &self,
        buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,
    ) -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
        <T as ::vorn::encode::Encode<'q, DB>>::encode_by_ref(&self.0, buf)
    }
    fn produces(&self) -> Option<DB::TypeInfo> {
        <T as ::vorn::encode::Encode<'q, DB>>::produces(&self.0)
    }
    fn size_hint(&self) -> usize {
        <T as ::vorn::encode::Encode<'q, DB>>::size_hint(&self.0)
    }
}

/// `#[derive(Type)] #[repr(i32)] enum Status { Active = 1, Banned = 3 }`
#[derive(Debug, PartialEq, Clone, Copy)]
#[repr(i32)]
enum Status {
    Active = 1,
    Banned = 3,
}

#[automatically_derived]
impl<'q, DB: ::vorn::Database> ::vorn::encode::Encode<'q, DB> for Status
where
    i32: ::vorn::encode::Encode<'q, DB>,
{
    fn encode_by_ref(
        &self,
        buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,
    ) -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
        let value = match self {
            Status::Active => (Status::Active as i32),
            Status::Banned => (Status::Banned as i32),
        };
        <i32 as ::vorn::encode::Encode<DB>>::encode_by_ref(&value, buf)
    }
    fn size_hint(&self) -> usize {
        <i32 as ::vorn::encode::Encode<DB>>::size_hint(&Default::default())
    }
}

#[automatically_derived]
impl<'r, DB: ::vorn::Database> ::vorn::decode::Decode<'r, DB> for Status
where
    i32: ::vorn::decode::Decode<'r, DB>,
{
    fn decode(
        value: <DB as ::vorn::database::Database>::ValueRef<'r>,
    ) -> ::std::result::Result<
        Self,
        ::std::boxed::Box<
            dyn ::std::error::Error + 'static + ::std::marker::Send + ::std::marker::Sync,
        >,
    > {
        let value = <i32 as ::vorn::decode::Decode<'r, DB>>::decode(value)?;
        match value {
            _ if (Status::Active as i32) == value => ::std::result::Result::Ok(Status::Active),
            _ if (Status::Banned as i32) == value => ::std::result::Result::Ok(Status::Banned),
            _ => ::std::result::Result::Err(::std::boxed::Box::new(::vorn::Error::Decode(
                ::std::format!("invalid value {:?} for enum {}", value, "Status").into(),
            ))),
        }
    }
}

#[automatically_derived]
impl<DB: ::vorn::Database> ::vorn::Type<DB> for Status
where
    i32: ::vorn::Type<DB>,
{
    fn type_info() -> DB::TypeInfo {
        <i32 as ::vorn::Type<DB>>::type_info()
    }
    fn compatible(ty: &DB::TypeInfo) -> bool {
        <i32 as ::vorn::Type<DB>>::compatible(ty)
    }
}

/// `#[derive(Type)] #[vorn(rename_all = "snake_case")] enum Mood { ... }`
#[derive(Debug, PartialEq)]
enum Mood {
    Happy,
    InProgress,
    Neutral,
}

#[automatically_derived]
impl<'q, DB: ::vorn::Database> ::vorn::encode::Encode<'q, DB> for Mood
where
    &'q ::std::primitive::str: ::vorn::encode::Encode<'q, DB>,
{
    fn encode_by_ref(
        &self,
        buf: &mut <DB as ::vorn::database::Database>::ArgumentBuffer<'q>,
    ) -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
        let val = match self {
            Mood::Happy => "happy",
            Mood::InProgress => "in_progress",
            Mood::Neutral => "meh",
        };
        <&::std::primitive::str as ::vorn::encode::Encode<'q, DB>>::encode(val, buf)
    }
    fn size_hint(&self) -> ::std::primitive::usize {
        let val = match self {
            Mood::Happy => "happy",
            Mood::InProgress => "in_progress",
            Mood::Neutral => "meh",
        };
        <&::std::primitive::str as ::vorn::encode::Encode<'q, DB>>::size_hint(&val)
    }
}

#[automatically_derived]
impl<'r> ::vorn::decode::Decode<'r, ::vorn::mysql::MySql> for Mood {
    fn decode(
        value: ::vorn::mysql::MySqlValueRef<'r>,
    ) -> ::std::result::Result<
        Self,
        ::std::boxed::Box<
            dyn ::std::error::Error + 'static + ::std::marker::Send + ::std::marker::Sync,
        >,
    > {
        let value = <&'r ::std::primitive::str as ::vorn::decode::Decode<
            'r,
            ::vorn::mysql::MySql,
        >>::decode(value)?;
        match value {
            "happy" => ::std::result::Result::Ok(Mood::Happy),
            "in_progress" => ::std::result::Result::Ok(Mood::InProgress),
            "meh" => ::std::result::Result::Ok(Mood::Neutral),
            _ => Err(format!("invalid value {:?} for enum {}", value, "Mood").into()),
        }
    }
}

#[automatically_derived]
impl ::vorn::Type<::vorn::MySql> for Mood {
    fn type_info() -> ::vorn::mysql::MySqlTypeInfo {
        ::vorn::mysql::MySqlTypeInfo::__enum()
    }
}

fn encoded<'q, T>(value: T) -> Vec<u8>
where
    T: 'q + ::vorn::Encode<'q, vorn::MySql> + ::vorn::Type<vorn::MySql>,
{
    use vorn::Arguments as _;
    let mut args = vorn::mysql::MySqlArguments::default();
    args.add(value).unwrap();
    let mut params = Vec::new();
    args.write_execute_params(&mut params);
    params
}

#[test]
fn derived_encodings_bind_like_their_inner_type() {
    // (null bitmap, bound flag, type, unsigned marker, value bytes)
    let cases: Vec<(&str, Vec<u8>, Vec<u8>)> = vec![
        (
            "transparent",
            encoded(UserId(5)),
            [&[0, 1, 8, 0][..], &5i64.to_le_bytes()].concat(),
        ),
        (
            "integer enum",
            encoded(Status::Banned),
            [&[0, 1, 3, 0][..], &3i32.to_le_bytes()].concat(),
        ),
        (
            "text enum",
            encoded(Mood::InProgress),
            [&[0, 1, 253, 0, 11][..], b"in_progress"].concat(),
        ),
        (
            "text enum rename",
            encoded(Mood::Neutral),
            vec![0, 1, 253, 0, 3, b'm', b'e', b'h'],
        ),
        (
            "optional text enum",
            encoded(None::<Mood>),
            vec![1, 1, 253, 0],
        ),
    ];
    for (name, got, want) in cases {
        assert_eq!(got, want, "{name}");
    }
    // A wrapper without `transparent` has no SQL type of its own, but
    // encodes as its field.
    use vorn::Encode as _;
    let mut buf = vorn::mysql::MySqlArgumentBuffer::default();
    let is_null = ::vorn::Encode::<vorn::MySql>::encode_by_ref(&Labelled("x"), &mut buf).unwrap();
    assert_eq!(
        (is_null, &buf[..]),
        (vorn::encode::IsNull::No, &[1, b'x'][..])
    );
    assert_eq!(
        ::vorn::Encode::<vorn::MySql>::size_hint(&Mood::InProgress),
        12
    );
    assert_eq!(::vorn::Encode::<vorn::MySql>::size_hint(&Status::Active), 4);
    assert_eq!(Labelled(1u8).produces(), None::<MySqlTypeInfo>);
}

#[test]
fn derived_decodings_match_their_values() {
    use vorn::Row as _;
    let enum_column = || column("mood", ColumnType::String, ColumnFlags::ENUM);
    let row = text_row(
        vec![
            bigint("id"),
            column("status", ColumnType::Long, ColumnFlags::empty()),
            enum_column(),
        ],
        &[Some("12"), Some("3"), Some("in_progress")],
    );
    assert_eq!(row.try_get::<UserId, _>("id").unwrap(), UserId(12));
    assert_eq!(row.try_get::<Status, _>("status").unwrap(), Status::Banned);
    assert_eq!(row.try_get::<Mood, _>("mood").unwrap(), Mood::InProgress);
    // A text enum reads VARCHAR columns too.
    let text = text_row(vec![varchar("mood")], &[Some("meh")]);
    assert_eq!(text.try_get::<Mood, _>(0usize).unwrap(), Mood::Neutral);

    let bad = text_row(
        vec![
            column("status", ColumnType::Long, ColumnFlags::empty()),
            enum_column(),
        ],
        &[Some("2"), Some("InProgress")],
    );
    assert_eq!(
        bad.try_get::<Status, _>(0usize).unwrap_err().to_string(),
        "error occurred while decoding column 0: error occurred while decoding: invalid value 2 \
         for enum Status"
    );
    assert_eq!(
        bad.try_get::<Mood, _>("mood").unwrap_err().to_string(),
        "error occurred while decoding column \"mood\": invalid value \"InProgress\" for enum Mood"
    );
    // An integer enum keeps its inner type's compatibility: not text.
    assert!(bad.try_get::<Status, _>("mood").is_err());
}

// ---------------------------------------------------------------------------
// Derive: FromRow
// ---------------------------------------------------------------------------

#[derive(Debug, PartialEq, Default, serde::Deserialize)]
struct Settings {
    theme: String,
}

#[derive(Debug, PartialEq, Default)]
struct Audit {
    created_by: String,
}

#[automatically_derived]
impl<'a, R: ::vorn::Row> ::vorn::FromRow<'a, R> for Audit
where
    &'a ::std::primitive::str: ::vorn::ColumnIndex<R>,
    String: ::vorn::decode::Decode<'a, R::Database>,
    String: ::vorn::types::Type<R::Database>,
{
    fn from_row(__row: &'a R) -> ::vorn::Result<Self> {
        let created_by: String = __row.try_get("created_by")?;
        ::std::result::Result::Ok(Audit { created_by })
    }
}

/// Converted with `TryFrom<String>` whose error is only `Display`.
#[derive(Debug, PartialEq, Default)]
struct Level(u8);

impl TryFrom<String> for Level {
    type Error = String;
    fn try_from(text: String) -> Result<Self, String> {
        text.strip_prefix('L')
            .and_then(|n| n.parse().ok())
            .map(Level)
            .ok_or(format!("bad level {text}"))
    }
}

#[derive(Debug, PartialEq, Default)]
struct Member {
    id: i64,
    name: String,
    nickname: Option<String>,
    settings: Settings,
    age: u8,
    level: Level,
    cache: Vec<u8>,
    audit: Audit,
    extra: Option<Settings>,
    r#type: String,
}

/// `#[derive(FromRow)] #[vorn(default)] struct Member { ... }` with
/// `rename`, `default`, `json`, `try_from`, `skip`, `flatten` and
/// `json(nullable)` on its fields.
#[automatically_derived]
impl<'a, R: ::vorn::Row> ::vorn::FromRow<'a, R> for Member
where
    &'a ::std::primitive::str: ::vorn::ColumnIndex<R>,
    Member: ::std::default::Default,
    i64: ::vorn::decode::Decode<'a, R::Database>,
    i64: ::vorn::types::Type<R::Database>,
    String: ::vorn::decode::Decode<'a, R::Database>,
    String: ::vorn::types::Type<R::Database>,
    Option<String>: ::vorn::decode::Decode<'a, R::Database>,
    Option<String>: ::vorn::types::Type<R::Database>,
    ::vorn::types::Json<Settings>: ::vorn::decode::Decode<'a, R::Database>,
    ::vorn::types::Json<Settings>: ::vorn::types::Type<R::Database>,
    i64: ::vorn::decode::Decode<'a, R::Database>,
    i64: ::vorn::types::Type<R::Database>,
    String: ::vorn::decode::Decode<'a, R::Database>,
    String: ::vorn::types::Type<R::Database>,
    Audit: ::vorn::FromRow<'a, R>,
    ::core::option::Option<::vorn::types::Json<Option<Settings>>>:
        ::vorn::decode::Decode<'a, R::Database>,
    ::core::option::Option<::vorn::types::Json<Option<Settings>>>: ::vorn::types::Type<R::Database>,
    String: ::vorn::decode::Decode<'a, R::Database>,
    String: ::vorn::types::Type<R::Database>,
{
    fn from_row(__row: &'a R) -> ::vorn::Result<Self> {
        let __default = Member::default();
        let id: i64 = __row.try_get("id").or_else(|e| match e {
            ::vorn::Error::ColumnNotFound(_) => ::std::result::Result::Ok(__default.id),
            e => ::std::result::Result::Err(e),
        })?;
        let name: String = __row.try_get("display_name").or_else(|e| match e {
            ::vorn::Error::ColumnNotFound(_) => ::std::result::Result::Ok(__default.name),
            e => ::std::result::Result::Err(e),
        })?;
        let nickname: Option<String> = __row.try_get("nickname").or_else(|e| match e {
            ::vorn::Error::ColumnNotFound(_) => ::std::result::Result::Ok(Default::default()),
            e => ::std::result::Result::Err(e),
        })?;
        let settings: Settings = __row
            .try_get::<::vorn::types::Json<_>, _>("settings")
            .map(|x| x.0)
            .or_else(|e| match e {
                ::vorn::Error::ColumnNotFound(_) => ::std::result::Result::Ok(__default.settings),
                e => ::std::result::Result::Err(e),
            })?;
        let age: u8 = __row
            .try_get("age")
            .and_then(|v| {
                <u8 as ::std::convert::TryFrom<i64>>::try_from(v).map_err(|e| {
                    #[allow(unreachable_code)]
                    ::vorn::Error::ColumnDecode {
                        index: "age".to_string(),
                        source: vorn::__spec_error!(e),
                    }
                })
            })
            .or_else(|e| match e {
                ::vorn::Error::ColumnNotFound(_) => ::std::result::Result::Ok(__default.age),
                e => ::std::result::Result::Err(e),
            })?;
        let level: Level = __row
            .try_get("level")
            .and_then(|v| {
                <Level as ::std::convert::TryFrom<String>>::try_from(v).map_err(|e| {
                    #[allow(unreachable_code)]
                    ::vorn::Error::ColumnDecode {
                        index: "level".to_string(),
                        source: vorn::__spec_error!(e),
                    }
                })
            })
            .or_else(|e| match e {
                ::vorn::Error::ColumnNotFound(_) => ::std::result::Result::Ok(__default.level),
                e => ::std::result::Result::Err(e),
            })?;
        let cache: Vec<u8> = Default::default();
        let audit: Audit =
            <Audit as ::vorn::FromRow<'a, R>>::from_row(__row).or_else(|e| match e {
                ::vorn::Error::ColumnNotFound(_) => ::std::result::Result::Ok(__default.audit),
                e => ::std::result::Result::Err(e),
            })?;
        let extra: Option<Settings> = __row
            .try_get::<::core::option::Option<::vorn::types::Json<_>>, _>("extra")
            .map(|x| x.and_then(|y| y.0))
            .or_else(|e| match e {
                ::vorn::Error::ColumnNotFound(_) => ::std::result::Result::Ok(__default.extra),
                e => ::std::result::Result::Err(e),
            })?;
        let r#type: String = __row.try_get("type").or_else(|e| match e {
            ::vorn::Error::ColumnNotFound(_) => ::std::result::Result::Ok(__default.r#type),
            e => ::std::result::Result::Err(e),
        })?;
        ::std::result::Result::Ok(Member {
            id,
            name,
            nickname,
            settings,
            age,
            level,
            cache,
            audit,
            extra,
            r#type,
        })
    }
}

/// `#[derive(FromRow)] struct Pair(i64, String);`
#[derive(Debug, PartialEq)]
struct Pair(i64, String);

#[automatically_derived]
impl<'a, R: ::vorn::Row> ::vorn::FromRow<'a, R> for Pair
where
    ::std::primitive::usize: ::vorn::ColumnIndex<R>,
    i64: ::vorn::decode::Decode<'a, R::Database>,
    i64: ::vorn::types::Type<R::Database>,
    String: ::vorn::decode::Decode<'a, R::Database>,
    String: ::vorn::types::Type<R::Database>,
{
    fn from_row(row: &'a R) -> ::vorn::Result<Self> {
        ::std::result::Result::Ok(Pair(row.try_get(0usize)?, row.try_get(1usize)?))
    }
}

fn member_row(values: &[(&str, ColumnType, ColumnFlags, Option<&str>)]) -> MySqlRow {
    let columns = values
        .iter()
        .map(|(name, ty, flags, _)| column(name, *ty, *flags))
        .collect();
    MySqlRow::from_text(columns, values.iter().map(|v| v.3)).unwrap()
}

#[test]
fn from_row_reads_named_fields_with_their_attributes() {
    use vorn::FromRow as _;
    let none = ColumnFlags::empty();
    let row = member_row(&[
        ("id", ColumnType::LongLong, none, Some("9")),
        ("display_name", ColumnType::VarString, none, Some("Ann")),
        (
            "settings",
            ColumnType::Json,
            ColumnFlags::BINARY,
            Some(r#"{"theme":"dark"}"#),
        ),
        ("age", ColumnType::LongLong, none, Some("41")),
        ("level", ColumnType::VarString, none, Some("L3")),
        ("created_by", ColumnType::VarString, none, Some("root")),
        ("extra", ColumnType::Json, ColumnFlags::BINARY, None),
        ("type", ColumnType::VarString, none, Some("staff")),
    ]);
    assert_eq!(
        Member::from_row(&row).unwrap(),
        Member {
            id: 9,
            name: "Ann".into(),
            nickname: None,
            settings: Settings {
                theme: "dark".into()
            },
            age: 41,
            level: Level(3),
            cache: vec![],
            audit: Audit {
                created_by: "root".into()
            },
            extra: None,
            r#type: "staff".into(),
        }
    );

    // Every column missing: the container default (and the field default)
    // fill in.
    let empty = MySqlRow::from_text(vec![], Vec::<Option<&str>>::new()).unwrap();
    assert_eq!(Member::from_row(&empty).unwrap(), Member::default());

    // A JSON `null` and an SQL NULL both give `None` under json(nullable).
    let json_null = member_row(&[("extra", ColumnType::Json, ColumnFlags::BINARY, Some("null"))]);
    assert_eq!(Member::from_row(&json_null).unwrap().extra, None);
    let json_some = member_row(&[(
        "extra",
        ColumnType::Json,
        ColumnFlags::BINARY,
        Some(r#"{"theme":"x"}"#),
    )]);
    assert_eq!(
        Member::from_row(&json_some).unwrap().extra,
        Some(Settings { theme: "x".into() })
    );
}

#[test]
fn from_row_reports_present_columns_that_fail() {
    use vorn::FromRow as _;
    let none = ColumnFlags::empty();
    let cases = [
        (
            ("age", ColumnType::LongLong, none, Some("300")),
            "error occurred while decoding column age: out of range integral type conversion \
             attempted",
        ),
        (
            ("level", ColumnType::VarString, none, Some("high")),
            "error occurred while decoding column level: bad level high",
        ),
        (
            ("settings", ColumnType::Json, ColumnFlags::BINARY, Some("{")),
            "error occurred while decoding column \"settings\": EOF while parsing an object at \
             line 1 column 1",
        ),
        (
            ("id", ColumnType::VarString, none, Some("9")),
            "error occurred while decoding column \"id\": mismatched types; Rust type `i64` (as \
             SQL type `BIGINT`) is not compatible with SQL type `VARCHAR`",
        ),
    ];
    for (value, message) in cases {
        let err = Member::from_row(&member_row(&[value])).unwrap_err();
        assert_eq!(err.to_string(), message);
    }
    // A `ColumnDecode` from a conversion keeps the conversion's error as its
    // source.
    let err = Member::from_row(&member_row(&[(
        "age",
        ColumnType::LongLong,
        none,
        Some("-1"),
    )]))
    .unwrap_err();
    let source = std::error::Error::source(&err).unwrap();
    assert!(source.downcast_ref::<std::num::TryFromIntError>().is_some());
}

#[test]
fn from_row_reads_tuple_structs_and_tuples_by_position() {
    use vorn::FromRow as _;
    let row = text_row(vec![bigint("a"), varchar("b")], &[Some("1"), Some("one")]);
    assert_eq!(Pair::from_row(&row).unwrap(), Pair(1, "one".into()));
    assert_eq!(<(i64, String)>::from_row(&row).unwrap(), (1, "one".into()));
    let short = text_row(vec![bigint("a")], &[Some("1")]);
    assert_eq!(
        Pair::from_row(&short).unwrap_err().to_string(),
        "column index out of bounds: the len is 1, but the index is 1"
    );
}

/// What a query macro checked decodes at run time: an integer override into
/// another integer type (range-checked), DECIMAL and DATETIME read as
/// `String` in both protocols. The unchecked function keeps its check.
#[test]
fn macro_built_scalars_decode_what_the_macro_checked() {
    let count = MySqlRow::from_binary(vec![bigint("n: u64")], [Some(3i64.to_le_bytes())]).unwrap();
    let checked = vorn::__query_scalar_with_result::<vorn::MySql, u64, _>(
        "SELECT COUNT(*) AS \"n: u64\"",
        Ok(vorn::mysql::MySqlArguments::default()),
    );
    assert_eq!(checked.map_row(&count).unwrap(), 3);
    let unchecked = vorn::query_scalar::<vorn::MySql, u64>("SELECT COUNT(*)");
    let err = unchecked.map_row(&count).unwrap_err().to_string();
    assert!(err.contains("is not compatible"), "{err}");

    let negative =
        MySqlRow::from_binary(vec![bigint("n: u64")], [Some((-1i64).to_le_bytes())]).unwrap();
    let err = checked.map_row(&negative).unwrap_err().to_string();
    assert!(err.contains("out of range") && err.contains('0'), "{err}");

    let price = column(
        "price: String",
        ColumnType::NewDecimal,
        ColumnFlags::empty(),
    );
    let as_string = vorn::__query_scalar_with_result::<vorn::MySql, String, _>(
        "SELECT price AS \"price: String\"",
        Ok(vorn::mysql::MySqlArguments::default()),
    );
    for row in [
        MySqlRow::from_text(vec![price.clone()], [Some("12.50")]).unwrap(),
        MySqlRow::from_binary(vec![price], [Some("12.50")]).unwrap(),
    ] {
        assert_eq!(as_string.map_row(&row).unwrap(), "12.50");
    }

    let at = column("at: String", ColumnType::Datetime, ColumnFlags::empty());
    let datetime = [0xE8, 0x07, 12, 31, 23, 59, 58, 0x7B, 0, 0, 0];
    let row = MySqlRow::from_binary(vec![at.clone()], [Some(datetime)]).unwrap();
    assert_eq!(
        as_string.map_row(&row).unwrap(),
        "2024-12-31 23:59:58.000123"
    );
    let midnight = MySqlRow::from_binary(vec![at], [Some([0xE8, 0x07, 1, 2])]).unwrap();
    assert_eq!(as_string.map_row(&midnight).unwrap(), "2024-01-02 00:00:00");
    let time = column("t: String", ColumnType::Time, ColumnFlags::empty());
    let row = MySqlRow::from_binary(vec![time], [Some([1, 1, 0, 0, 0, 2, 3, 4])]).unwrap();
    assert_eq!(as_string.map_row(&row).unwrap(), "-26:03:04");
}
