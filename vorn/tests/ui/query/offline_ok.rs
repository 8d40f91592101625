// Every output form of the query macros, expanded from the cached data in
// `.vorn` and run over rows built in memory.
use vorn::mysql::{ColumnFlags, ColumnType, MySqlColumn, MySqlRow, MySqlTypeInfo};

fn column(name: &str, r#type: ColumnType, flags: ColumnFlags) -> MySqlColumn {
    MySqlColumn::new(name, MySqlTypeInfo::new(r#type, flags, Some(255)))
}

fn row(columns: Vec<MySqlColumn>, values: &[Option<&str>]) -> MySqlRow {
    MySqlRow::from_text(columns, values.iter().copied()).unwrap()
}

fn accounts_row(id: &str, name: Option<&str>) -> MySqlRow {
    row(
        vec![
            column("id", ColumnType::LongLong, ColumnFlags::NOT_NULL),
            column("name", ColumnType::VarString, ColumnFlags::empty()),
        ],
        &[Some(id), name],
    )
}

#[derive(Debug, PartialEq)]
struct Account {
    id: i64,
    name: Option<String>,
}

#[derive(Debug, PartialEq)]
struct Loose {
    id: i64,
    name: Option<String>,
}

fn main() {
    let id = 7i64;

    // A generated record: field types from the table, nullability from the data.
    let mut generated = vorn::query!("SELECT id, name FROM accounts WHERE id = ?", id);
    let record = generated.map_row(accounts_row("7", None)).unwrap();
    let (record_id, record_name): (i64, Option<String>) = (record.id, record.name);
    assert_eq!((record_id, record_name), (7, None));

    // A given record.
    let mut given = vorn::query_as!(Account, "SELECT id, name FROM accounts WHERE id = ?", id);
    assert_eq!(
        given.map_row(accounts_row("8", Some("ann"))).unwrap(),
        Account { id: 8, name: Some("ann".into()) }
    );

    // A scalar, and an invalid column name that a scalar query accepts.
    let count = vorn::query_scalar!("SELECT COUNT(*) FROM accounts");
    let counted: i64 = count
        .map_row(&row(vec![column("COUNT(*)", ColumnType::LongLong, ColumnFlags::NOT_NULL)], &[Some("3")]))
        .unwrap();
    assert_eq!(counted, 3);

    // `?`, `!` and `: T` overrides, and a column without known nullability.
    let mut overridden =
        vorn::query!("SELECT id AS `id?`, name AS `name!`, score AS `score: u32`, rank FROM accounts");
    let record = overridden
        .map_row(row(
            vec![
                column("id?", ColumnType::LongLong, ColumnFlags::NOT_NULL),
                column("name!", ColumnType::VarString, ColumnFlags::empty()),
                column("score: u32", ColumnType::Long, ColumnFlags::UNSIGNED),
                column("rank", ColumnType::Long, ColumnFlags::empty()),
            ],
            &[Some("1"), Some("bo"), Some("42"), None],
        ))
        .unwrap();
    let typed: (Option<i64>, String, u32, Option<i32>) = (record.id, record.name, record.score, record.rank);
    assert_eq!(typed, (Some(1), "bo".to_string(), 42, None));

    // `: _` and `?: _` with an explicit record type.
    let mut loose = vorn::query_as!(Loose, "SELECT id AS `id: _`, name AS `name?: _` FROM accounts");
    assert_eq!(
        loose
            .map_row(row(
                vec![
                    column("id: _", ColumnType::LongLong, ColumnFlags::NOT_NULL),
                    column("name?: _", ColumnType::VarString, ColumnFlags::empty()),
                ],
                &[Some("5"), None],
            ))
            .unwrap(),
        Loose { id: 5, name: None }
    );

    // SQL from a file, with a checked parameter list; borrowed and owned text both fit.
    let name = String::from("ann");
    let from_file = vorn::query_file!("queries/by_name.sql", name.as_str());
    assert_eq!(from_file.sql(), "SELECT id FROM accounts WHERE name = ?\n");
    let _owned = vorn::query_file!("queries/by_name.sql", name);

    // Checked arguments that agree with the parameter list, and a cast that opts out.
    let score = 2.5f64;
    let checked = vorn::query_scalar!("SELECT name FROM accounts WHERE id = ? AND score > ?", id, score);
    let _: Option<String> = checked
        .map_row(&row(vec![column("name", ColumnType::VarString, ColumnFlags::empty())], &[None]))
        .unwrap();
    let _cast = vorn::query_scalar!("SELECT name FROM accounts WHERE id = ? AND score > ?", 7u8 as i64, 1i32 as _);

    // A statement without result columns, whatever the record choice.
    let deleted = vorn::query_scalar!("DELETE FROM accounts WHERE id = ?", id);
    assert_eq!(deleted.sql(), "DELETE FROM accounts WHERE id = ?");

    // Unchecked forms decode whatever type is asked for.
    let mut unchecked = vorn::query_as_unchecked!(Account, "SELECT id, name FROM accounts");
    assert_eq!(
        unchecked.map_row(accounts_row("9", Some("cy"))).unwrap(),
        Account { id: 9, name: Some("cy".into()) }
    );
    println!("offline expansions ok");
}
