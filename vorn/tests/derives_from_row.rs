//! `FromRow` derived for structs, run against rows built in memory.

use vorn::mysql::{ColumnFlags, ColumnType, MySqlColumn, MySqlRow, MySqlTypeInfo};
use vorn::{Error, FromRow};

fn column(name: &str, r#type: ColumnType, flags: ColumnFlags) -> MySqlColumn {
    MySqlColumn::new(name, MySqlTypeInfo::new(r#type, flags, Some(255)))
}

fn bigint(name: &str) -> MySqlColumn {
    column(name, ColumnType::LongLong, ColumnFlags::empty())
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

fn enumeration(name: &str) -> MySqlColumn {
    column(name, ColumnType::String, ColumnFlags::ENUM)
}

fn row(columns: Vec<MySqlColumn>, values: &[Option<&str>]) -> MySqlRow {
    MySqlRow::from_text(columns, values.iter().copied()).unwrap()
}

#[derive(vorn::Type, Debug, PartialEq)]
#[vorn(rename_all = "snake_case")]
enum Status {
    InProgress,
    Done,
}

#[derive(FromRow, Debug, PartialEq)]
#[vorn(rename_all = "camelCase")]
struct User {
    user_id: i64,
    display_name: String,
    #[vorn(rename = "e-mail")]
    email: Option<String>,
    r#type: String,
    status: Status,
    #[vorn(default)]
    score: i64,
    #[vorn(skip)]
    cached: Vec<u8>,
}

fn user_columns() -> Vec<MySqlColumn> {
    vec![
        bigint("userId"),
        varchar("displayName"),
        varchar("e-mail"),
        varchar("type"),
        enumeration("status"),
        bigint("score"),
    ]
}

#[test]
fn fields_read_the_columns_their_names_and_renames_give() {
    let r = row(
        user_columns(),
        &[
            Some("7"),
            Some("Ann"),
            None,
            Some("admin"),
            Some("in_progress"),
            Some("12"),
        ],
    );
    assert_eq!(
        User::from_row(&r).unwrap(),
        User {
            user_id: 7,
            display_name: "Ann".into(),
            email: None,
            r#type: "admin".into(),
            status: Status::InProgress,
            score: 12,
            cached: Vec::new(),
        }
    );
}

#[test]
fn a_missing_column_falls_back_to_the_default_only_when_it_is_missing() {
    let mut columns = user_columns();
    columns.pop();
    let r = row(
        columns,
        &[Some("7"), Some("Ann"), Some("a@b"), Some("x"), Some("done")],
    );
    let user = User::from_row(&r).unwrap();
    assert_eq!(
        (user.score, user.status, user.email.as_deref()),
        (0, Status::Done, Some("a@b"))
    );

    // The column is there but does not decode: that error stands.
    let r = row(
        user_columns(),
        &[
            Some("7"),
            Some("Ann"),
            None,
            Some("x"),
            Some("done"),
            Some("lots"),
        ],
    );
    match User::from_row(&r) {
        Err(Error::ColumnDecode { index, .. }) => assert_eq!(index, "\"score\""),
        other => panic!("expected a decode error, got {other:?}"),
    }

    // A missing column without a default is an error.
    let r = row(vec![bigint("userId")], &[Some("7")]);
    match User::from_row(&r) {
        Err(Error::ColumnNotFound(name)) => assert_eq!(name, "displayName"),
        other => panic!("expected a missing column, got {other:?}"),
    }

    // A stored text that is no variant of the enum is an error, not a default.
    let r = row(
        user_columns(),
        &[
            Some("7"),
            Some("Ann"),
            None,
            Some("x"),
            Some("in-progress"),
            Some("1"),
        ],
    );
    let error = User::from_row(&r).unwrap_err();
    assert!(
        error
            .to_string()
            .contains("invalid value \"in-progress\" for enum Status"),
        "{error}"
    );
}

#[derive(FromRow, Debug, PartialEq)]
#[vorn(default)]
struct Settings {
    theme: String,
    font_size: i64,
}

impl Default for Settings {
    fn default() -> Self {
        Settings {
            theme: "dark".into(),
            font_size: 14,
        }
    }
}

#[test]
fn a_container_default_supplies_missing_columns_from_the_default_value() {
    let r = row(vec![varchar("theme")], &[Some("light")]);
    assert_eq!(
        Settings::from_row(&r).unwrap(),
        Settings {
            theme: "light".into(),
            font_size: 14
        }
    );
    let r = row(vec![bigint("font_size")], &[Some("x")]);
    assert!(matches!(
        Settings::from_row(&r),
        Err(Error::ColumnDecode { .. })
    ));
}

#[derive(FromRow, Debug, PartialEq)]
#[vorn(rename_all = "kebab-case")]
struct Address {
    street_name: String,
    house_no: i64,
}

#[derive(Debug, PartialEq)]
struct Place(String);

impl TryFrom<Address> for Place {
    type Error = std::convert::Infallible;
    fn try_from(a: Address) -> Result<Self, Self::Error> {
        Ok(Place(format!("{} {}", a.house_no, a.street_name)))
    }
}

#[derive(Debug, PartialEq)]
struct Total(i64);

impl TryFrom<Vec<i64>> for Total {
    type Error = String;
    fn try_from(parts: Vec<i64>) -> Result<Self, Self::Error> {
        if parts.is_empty() {
            return Err("no parts".into());
        }
        Ok(Total(parts.iter().sum()))
    }
}

#[derive(serde::Deserialize, Debug, PartialEq)]
struct Extra {
    note: String,
}

#[derive(FromRow, Debug, PartialEq)]
struct Order {
    id: i64,
    #[vorn(flatten)]
    address: Address,
    #[vorn(flatten, try_from = "Address")]
    place: Place,
    #[vorn(try_from = "i64")]
    count: u8,
    #[vorn(json)]
    tags: Vec<String>,
    #[vorn(json(nullable))]
    extra: Option<Extra>,
    #[vorn(try_from = "Vec<i64>", json)]
    total: Total,
}

fn order_columns() -> Vec<MySqlColumn> {
    vec![
        bigint("id"),
        varchar("street-name"),
        bigint("house-no"),
        bigint("count"),
        json("tags"),
        json("extra"),
        json("total"),
    ]
}

#[test]
fn flatten_try_from_and_json_fields_read_and_convert() {
    let r = row(
        order_columns(),
        &[
            Some("1"),
            Some("Main St"),
            Some("5"),
            Some("200"),
            Some(r#"["a","b"]"#),
            Some(r#"{"note":"fragile"}"#),
            Some("[1,2,3]"),
        ],
    );
    assert_eq!(
        Order::from_row(&r).unwrap(),
        Order {
            id: 1,
            address: Address {
                street_name: "Main St".into(),
                house_no: 5
            },
            place: Place("5 Main St".into()),
            count: 200,
            tags: vec!["a".into(), "b".into()],
            extra: Some(Extra {
                note: "fragile".into()
            }),
            total: Total(6),
        }
    );
}

#[test]
fn json_nullable_reads_null_as_none() {
    let r = row(
        order_columns(),
        &[
            Some("1"),
            Some("Main St"),
            Some("5"),
            Some("2"),
            Some("[]"),
            None,
            Some("[4]"),
        ],
    );
    let order = Order::from_row(&r).unwrap();
    assert_eq!(
        (order.extra, order.total, order.tags.len()),
        (None, Total(4), 0)
    );
}

#[test]
fn failed_conversions_are_column_decode_errors_naming_the_column() {
    let cases = [
        // 300 does not fit the u8 field.
        ("count", ["300", "[1]"], "out of range"),
        // The conversion itself refuses.
        ("total", ["3", "[]"], "no parts"),
    ];
    for (column, [count, total], source_text) in cases {
        let r = row(
            order_columns(),
            &[
                Some("1"),
                Some("Main St"),
                Some("5"),
                Some(count),
                Some("[]"),
                None,
                Some(total),
            ],
        );
        match Order::from_row(&r) {
            Err(Error::ColumnDecode { index, source }) => {
                assert_eq!(index, column);
                assert!(
                    source.to_string().contains(source_text),
                    "{column}: {source}"
                );
            }
            other => panic!("{column}: expected a decode error, got {other:?}"),
        }
    }
}

#[derive(FromRow, Debug, PartialEq)]
struct Pair(i64, Option<String>);

#[derive(FromRow, Debug, PartialEq)]
struct Borrowed<'x> {
    name: &'x str,
}

#[test]
fn tuple_structs_read_by_position_and_lifetimes_borrow_from_the_row() {
    let r = row(vec![bigint("b"), varchar("a")], &[Some("3"), None]);
    assert_eq!(Pair::from_row(&r).unwrap(), Pair(3, None));

    let r = row(vec![varchar("name")], &[Some("Zoë")]);
    let borrowed = Borrowed::from_row(&r).unwrap();
    assert_eq!(borrowed.name, "Zoë");
}
