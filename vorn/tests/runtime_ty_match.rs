//! The never-run argument checks that the query macros emit: arguments that
//! agree with the parameter type compile (and bind), the others are
//! rejected by the compiler at the argument.

/// The check block and the binding of one argument, as a query macro emits
/// them, returning the filled arguments.
macro_rules! bind_checked {
    ($T:ty, $arg:expr) => {{
        use ::vorn::Arguments as _;
        let arg0 = &($arg);
        #[allow(clippy::missing_panics_doc, clippy::unreachable)]
        if false {
            use ::vorn::ty_match::{MatchBorrowExt as _, WrapSameExt as _};
            let expr = ::vorn::ty_match::dupe_value(arg0);
            let ty_check = ::vorn::ty_match::WrapSame::<$T, _>::new(&expr).wrap_same();
            let (mut _ty_check, match_borrow) = ::vorn::ty_match::MatchBorrow::new(ty_check, &expr);
            _ty_check = match_borrow.match_borrow();
            ::std::unreachable!();
        }
        let mut query_args =
            <vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default();
        query_args.add(arg0).unwrap();
        query_args
    }};
}

fn first_type(args: &vorn::mysql::MySqlArguments) -> &'static str {
    args.types()[0].name()
}

#[test]
fn agreeing_arguments_compile_in_owned_borrowed_and_optional_forms() {
    let owned = String::from("a");
    let optional = Some(String::from("b"));
    let optional_ref: Option<&str> = Some("c");
    let bytes = vec![1u8, 2];
    let n: i64 = 3;
    let json = serde_json::json!({"k": 1});
    let cases: Vec<(&str, vorn::mysql::MySqlArguments, &str)> = vec![
        ("String", bind_checked!(String, owned.clone()), "VARCHAR"),
        ("&String", bind_checked!(String, &owned), "VARCHAR"),
        ("&str", bind_checked!(String, owned.as_str()), "VARCHAR"),
        ("str literal", bind_checked!(String, "lit"), "VARCHAR"),
        ("&&str", bind_checked!(String, &owned.as_str()), "VARCHAR"),
        (
            "Option<String>",
            bind_checked!(String, optional.clone()),
            "VARCHAR",
        ),
        (
            "&Option<String>",
            bind_checked!(String, &optional),
            "VARCHAR",
        ),
        (
            "Option<&str>",
            bind_checked!(String, optional_ref),
            "VARCHAR",
        ),
        (
            "&Option<&str>",
            bind_checked!(String, &optional_ref),
            "VARCHAR",
        ),
        ("None", bind_checked!(String, None::<&str>), "VARCHAR"),
        ("Vec<u8>", bind_checked!(Vec<u8>, bytes.clone()), "BLOB"),
        ("&[u8]", bind_checked!(Vec<u8>, bytes.as_slice()), "BLOB"),
        ("&&[u8]", bind_checked!(Vec<u8>, &bytes.as_slice()), "BLOB"),
        ("byte string", bind_checked!(Vec<u8>, b"xy"), "BLOB"),
        ("i64", bind_checked!(i64, n), "BIGINT"),
        ("&i64", bind_checked!(i64, &n), "BIGINT"),
        ("Option<&i64>", bind_checked!(i64, Some(&n)), "BIGINT"),
        (
            "JsonValue",
            bind_checked!(vorn::types::JsonValue, json.clone()),
            "BINARY",
        ),
    ];
    for (name, args, sql_type) in cases {
        assert_eq!((args.len(), first_type(&args)), (1, sql_type), "{name}");
    }
}

#[test]
fn literals_take_the_parameter_type() {
    let cases = [
        ("TINYINT UNSIGNED", bind_checked!(u8, 1)),
        ("SMALLINT", bind_checked!(i16, 1)),
        ("BIGINT UNSIGNED", bind_checked!(u64, 1)),
        ("FLOAT", bind_checked!(f32, 1.5)),
        ("BIGINT", bind_checked!(i64, Some(1))),
        ("INT", bind_checked!(i32, None)),
    ];
    for (sql_type, args) in cases {
        assert_eq!(first_type(&args), sql_type);
    }
    let mut params = Vec::new();
    bind_checked!(u16, 513).write_execute_params(&mut params);
    assert_eq!(params, [0, 1, 2, 0x80, 1, 2]);
}

#[test]
fn disagreeing_arguments_fail_to_compile_at_the_argument() {
    trybuild::TestCases::new().compile_fail("tests/ui/ty_match/*.rs");
}
