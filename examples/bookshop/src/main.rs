//! A small bookshop whose every statement is checked against its MySQL schema
//! while the crate compiles: column names and types, nullability, and the
//! number of bind arguments. The schema comes from `migrations/`, which
//! `migrate!` embeds into the binary and `MIGRATOR.run` applies (the
//! `migrate` binary, `src/bin/migrate.rs`, does it before the first build,
//! since this one's statements need the schema to compile).
//!
//! Build it against a server with the schema applied (`DATABASE_URL` set), or
//! offline from the saved query data in `.vorn/` (`VORN_OFFLINE=true`). Run
//! it with `DATABASE_URL` set and it migrates, fills the shop on that server,
//! and prints what it reads back. Its tests (`cargo test`, `DATABASE_URL` set)
//! each get a database of their own, migrated and loaded with the fixtures in
//! `src/fixtures/`.

use futures::TryStreamExt as _;
use vorn::migrate::Migrator;
#[cfg(test)]
use vorn::mysql::{ColumnFlags, ColumnType, MySqlColumn, MySqlTypeInfo};
use vorn::mysql::{MySqlConnectOptions, MySqlConnection, MySqlRow};
use vorn::FromRow;

/// The schema, embedded at compile time with the checksum of every file.
static MIGRATOR: Migrator = vorn::migrate!("./migrations");

/// A book's genre, stored in an `ENUM('fiction', 'poetry', 'essay')` column.
#[derive(vorn::Type, Debug, Clone, Copy, PartialEq)]
#[vorn(rename_all = "lowercase")]
enum Genre {
    Fiction,
    Poetry,
    Essay,
}

/// A row of `books`, filled by `query_as!`: the compiler checks every field
/// against the column of the same name.
#[derive(Debug, PartialEq)]
struct Book {
    id: i64,
    title: String,
    pages: Option<u32>,
    rating: Option<f64>,
    genre: Genre,
}

/// An author with the number of books, mapped by the derived `FromRow`.
#[derive(FromRow, Debug, PartialEq)]
struct AuthorStats {
    name: String,
    #[vorn(rename = "book_count")]
    books: i64,
}

/// Statements the checks must reject: a column the schema does not have, and
/// a statement given fewer arguments than it has placeholders.
#[cfg(bookshop_broken)]
fn broken(id: i64) {
    let _ = vorn::query!("SELECT id, isbn FROM books WHERE id = ?", id);
    let _ = vorn::query!("UPDATE books SET rating = ? WHERE id = ?", id);
}

#[cfg(test)]
fn column(name: &str, r#type: ColumnType, flags: ColumnFlags) -> MySqlColumn {
    MySqlColumn::new(name, MySqlTypeInfo::new(r#type, flags, None))
}

/// The books of one author, decoded into `Book`.
fn books_of(
    author_id: i64,
) -> vorn::query::Map<
    'static,
    vorn::MySql,
    impl FnMut(MySqlRow) -> Result<Book, vorn::Error>,
    vorn::mysql::MySqlArguments,
> {
    vorn::query_as!(
        Book,
        "SELECT id, title, pages, rating, genre AS `genre: Genre` FROM books WHERE author_id = ? ORDER BY id",
        author_id
    )
}

/// A row of `books_of` as the server sends it (text values, NULL as `None`).
#[cfg(test)]
fn book_row(values: [Option<&str>; 5]) -> Result<MySqlRow, vorn::Error> {
    MySqlRow::from_text(
        vec![
            column("id", ColumnType::LongLong, ColumnFlags::NOT_NULL),
            column("title", ColumnType::VarString, ColumnFlags::NOT_NULL),
            column("pages", ColumnType::Long, ColumnFlags::UNSIGNED),
            column("rating", ColumnType::Double, ColumnFlags::empty()),
            column(
                "genre: Genre",
                ColumnType::String,
                ColumnFlags::NOT_NULL | ColumnFlags::ENUM,
            ),
        ],
        values,
    )
}

/// A row of the author statistics statement.
#[cfg(test)]
fn stats_row(values: [Option<&str>; 2]) -> Result<MySqlRow, vorn::Error> {
    MySqlRow::from_text(
        vec![
            column("name", ColumnType::VarString, ColumnFlags::NOT_NULL),
            column("book_count", ColumnType::LongLong, ColumnFlags::NOT_NULL),
        ],
        values,
    )
}

/// The number of books, as the server counts them.
async fn count_books<'c, E>(executor: E) -> Result<i64, vorn::Error>
where
    E: vorn::Executor<'c, Database = vorn::MySql>,
{
    vorn::query_scalar!("SELECT COUNT(*) FROM books")
        .fetch_one(executor)
        .await
}

/// The statements of the shop, run against the server named by
/// `DATABASE_URL` at run time.
async fn run(options: &MySqlConnectOptions) -> Result<(), vorn::Error> {
    let mut conn = MySqlConnection::connect_with(options).await?;
    conn.ping().await?;

    // The schema this binary was checked against: whatever of it the server
    // lacks is applied here (the main job's `migrate` binary applied it
    // before this crate was built, so nothing is pending then).
    MIGRATOR.run(&mut conn).await?;
    println!("  migrations applied (MIGRATOR.run, as _vorn_migrations records them):");
    for migration in vorn::query!(
        "SELECT version, description, success, checksum FROM _vorn_migrations ORDER BY version"
    )
    .fetch_all(&mut conn)
    .await?
    {
        let checksum: String = migration
            .checksum
            .iter()
            .take(8)
            .map(|b| format!("{b:02x}"))
            .collect();
        println!(
            "    {} {} (success={}, sha384 {checksum}...)",
            migration.version,
            migration.description,
            migration.success != 0
        );
    }

    // A clean shop on every run.
    vorn::query!("DELETE FROM books").execute(&mut conn).await?;
    vorn::query!("DELETE FROM authors")
        .execute(&mut conn)
        .await?;

    let mut authors = Vec::new();
    for name in ["Walt Whitman", "Virginia Woolf", "Ursula K. Le Guin"] {
        let done = vorn::query!(
            "INSERT INTO authors (name, bio, active) VALUES (?, ?, ?)",
            name,
            None::<String>,
            true
        )
        .execute(&mut conn)
        .await?;
        println!("  inserted author {name:?} as id {}", done.last_insert_id());
        authors.push(done.last_insert_id() as i64);
    }
    let books: [(usize, &str, Option<u32>, Genre); 5] = [
        (0, "Leaves of Grass", Some(145), Genre::Poetry),
        (0, "Democratic Vistas", None, Genre::Essay),
        (1, "A Room of One's Own", Some(172), Genre::Essay),
        (1, "Orlando", Some(333), Genre::Fiction),
        (2, "The Dispossessed", Some(387), Genre::Fiction),
    ];
    for (author, title, pages, genre) in books {
        let done = vorn::query!(
            "INSERT INTO books (author_id, title, pages, genre) VALUES (?, ?, ?, ?)",
            authors[author],
            title,
            pages,
            genre
        )
        .execute(&mut conn)
        .await?;
        println!("  inserted book {title:?} ({} row)", done.rows_affected());
    }
    let rated = vorn::query!(
        "UPDATE books SET rating = ? WHERE author_id = ?",
        4.5f64,
        authors[0]
    )
    .execute(&mut conn)
    .await?;
    println!("  rated {} book(s)", rated.rows_affected());

    println!("books of author {} (query_as! into Book):", authors[0]);
    for book in books_of(authors[0]).fetch_all(&mut conn).await? {
        println!("  {book:?}");
    }

    let poems = vorn::query_scalar!("SELECT COUNT(*) FROM books WHERE genre = ?", Genre::Poetry)
        .fetch_one(&mut conn)
        .await?;
    println!("poetry books (query_scalar!): {poems}");

    println!("essays (query_file!):");
    for row in vorn::query_file!("queries/books_by_genre.sql", "essay")
        .fetch_all(&mut conn)
        .await?
    {
        println!("  #{} {:?}, {:?} pages", row.id, row.title, row.pages);
    }

    let author = vorn::query!(
        "SELECT id, name, bio, active FROM authors WHERE id = ?",
        authors[2]
    )
    .fetch_one(&mut conn)
    .await?;
    println!(
        "author (query!): {} {:?} bio={:?} active={}",
        author.id, author.name, author.bio, author.active
    );
    let missing = vorn::query!("SELECT name FROM authors WHERE id = ?", -1i64)
        .fetch_optional(&mut conn)
        .await?;
    println!("author -1 (fetch_optional): {missing:?}");

    // A transaction that is rolled back leaves nothing behind.
    let mut tx = conn.begin().await?;
    vorn::query!(
        "INSERT INTO books (author_id, title, genre) VALUES (?, ?, ?)",
        authors[2],
        "The Unwritten Sequel",
        Genre::Fiction
    )
    .execute(&mut tx)
    .await?;
    let inside = count_books(&mut tx).await?;
    tx.rollback().await?;
    println!(
        "transaction: {inside} books inside it, {} after the rollback",
        count_books(&mut conn).await?
    );

    println!("titles, streamed one row at a time (fetch):");
    let mut titles =
        vorn::query!("SELECT title, pages FROM books ORDER BY pages DESC, title").fetch(&mut conn);
    while let Some(row) = titles.try_next().await? {
        println!("  {:?} ({:?} pages)", row.title, row.pages);
    }
    drop(titles);

    let removed = vorn::query!("DELETE FROM books WHERE pages IS NULL")
        .execute(&mut conn)
        .await?;
    println!(
        "deleted {} book(s) without a page count; {} left",
        removed.rows_affected(),
        count_books(&mut conn).await?
    );

    println!("authors with their book counts (unchecked query_as with FromRow):");
    let stats: Vec<AuthorStats> = vorn::query_as::<_, AuthorStats>(
        "SELECT a.name, COUNT(b.id) AS book_count FROM authors a LEFT JOIN books b ON b.author_id = a.id \
         GROUP BY a.id, a.name ORDER BY a.name",
    )
    .fetch_all(&mut conn)
    .await?;
    for stat in stats {
        println!("  {stat:?}");
    }
    conn.close().await
}

fn main() -> Result<(), vorn::Error> {
    match std::env::var("DATABASE_URL") {
        Ok(url) => {
            println!("the shop, on the server of DATABASE_URL:");
            tokio::runtime::Builder::new_current_thread()
                .enable_all()
                .build()
                .map_err(vorn::Error::Io)?
                .block_on(run(&url.parse()?))
        }
        Err(_) => {
            println!("DATABASE_URL is not set: nothing is run");
            Ok(())
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use vorn::mysql::MySqlPool;

    fn book(id: i64, title: &str, pages: Option<u32>, rating: Option<f64>, genre: Genre) -> Book {
        Book {
            id,
            title: title.into(),
            pages,
            rating,
            genre,
        }
    }

    // Each test below gets a fresh database with `migrations/` applied, then
    // the fixtures named, from `src/fixtures/`.

    #[vorn::test(fixtures("authors", "books"))]
    async fn books_of_an_author_come_back_as_checked_structs(
        pool: MySqlPool,
    ) -> Result<(), vorn::Error> {
        assert_eq!(
            books_of(1).fetch_all(&pool).await?,
            [
                book(1, "Leaves of Grass", Some(145), None, Genre::Poetry),
                book(2, "Democratic Vistas", None, None, Genre::Essay),
            ]
        );
        let author = vorn::query!(
            "SELECT id, name, bio, active FROM authors WHERE id = ?",
            2i64
        )
        .fetch_one(&pool)
        .await?;
        assert_eq!(
            (author.name.as_str(), author.bio, author.active),
            ("Virginia Woolf", None, 1)
        );
        Ok(())
    }

    #[vorn::test(fixtures("authors", "books"))]
    async fn rating_and_deleting_change_only_the_rows_named(
        mut conn: MySqlConnection,
    ) -> Result<(), vorn::Error> {
        let rated = vorn::query!(
            "UPDATE books SET rating = ? WHERE author_id = ?",
            4.5f64,
            1i64
        )
        .execute(&mut conn)
        .await?;
        assert_eq!(rated.rows_affected(), 2);
        let poems =
            vorn::query_scalar!("SELECT COUNT(*) FROM books WHERE genre = ?", Genre::Poetry)
                .fetch_one(&mut conn)
                .await?;
        assert_eq!(poems, 1);
        let removed = vorn::query!("DELETE FROM books WHERE pages IS NULL")
            .execute(&mut conn)
            .await?;
        assert_eq!(removed.rows_affected(), 1);
        let essays = vorn::query_file!("queries/books_by_genre.sql", "essay")
            .fetch_all(&mut conn)
            .await?;
        assert!(essays.is_empty(), "{essays:?}");
        assert_eq!(count_books(&mut conn).await?, 2);
        Ok(())
    }

    #[vorn::test(fixtures("authors"))]
    async fn a_rolled_back_transaction_leaves_no_book(
        mut conn: MySqlConnection,
    ) -> Result<(), vorn::Error> {
        let mut tx = conn.begin().await?;
        vorn::query!(
            "INSERT INTO books (author_id, title, genre) VALUES (?, ?, ?)",
            2i64,
            "The Unwritten Sequel",
            Genre::Fiction
        )
        .execute(&mut tx)
        .await?;
        assert_eq!(count_books(&mut tx).await?, 1);
        tx.rollback().await?;
        assert_eq!(count_books(&mut conn).await?, 0);
        Ok(())
    }

    // The whole program on an empty database: it migrates it itself.
    #[vorn::test(migrations = false)]
    async fn the_shop_runs_on_an_empty_database(
        opts: MySqlConnectOptions,
    ) -> Result<(), vorn::Error> {
        run(&opts).await?;
        run(&opts).await?;
        let mut conn = MySqlConnection::connect_with(&opts).await?;
        assert_eq!(count_books(&mut conn).await?, 4);
        conn.close().await
    }

    #[vorn::test]
    async fn book_rows_decode_into_the_checked_struct_or_fail_cleanly() {
        let leaves = Book {
            id: 1,
            title: "Leaves".into(),
            pages: None,
            rating: Some(4.5),
            genre: Genre::Poetry,
        };
        let essays = Book {
            id: 2,
            title: "Essays".into(),
            pages: Some(320),
            rating: None,
            genre: Genre::Essay,
        };
        // Expected: the book, or a piece of the error's text.
        let cases: [(&str, [Option<&str>; 5], Result<Book, &str>); 5] = [
            (
                "NULL in nullable columns",
                [Some("1"), Some("Leaves"), None, Some("4.5"), Some("poetry")],
                Ok(leaves),
            ),
            (
                "every column set",
                [Some("2"), Some("Essays"), Some("320"), None, Some("essay")],
                Ok(essays),
            ),
            (
                "a genre the enum does not know",
                [Some("3"), Some("X"), None, None, Some("drama")],
                Err("\"drama\""),
            ),
            (
                "NULL in a NOT NULL column",
                [Some("4"), None, None, None, Some("fiction")],
                Err("unexpected null"),
            ),
            (
                "pages out of range",
                [
                    Some("5"),
                    Some("Y"),
                    Some("4294967296"),
                    None,
                    Some("fiction"),
                ],
                Err("out of range"),
            ),
        ];
        for (what, values, expected) in cases {
            let decoded = books_of(1).map_row(book_row(values).unwrap());
            match expected {
                Ok(book) => assert_eq!(decoded.unwrap(), book, "{what}"),
                Err(text) => {
                    let error = decoded.expect_err(what).to_string();
                    assert!(error.contains(text), "{what}: {error}");
                }
            }
        }
    }

    #[vorn::test]
    async fn author_stats_read_the_renamed_column() {
        let stats = AuthorStats::from_row(&stats_row([Some("Walt"), Some("2")]).unwrap()).unwrap();
        assert_eq!(
            stats,
            AuthorStats {
                name: "Walt".into(),
                books: 2
            }
        );

        let without_count = MySqlRow::from_text(
            vec![column("name", ColumnType::VarString, ColumnFlags::NOT_NULL)],
            [Some("Walt")],
        )
        .unwrap();
        assert!(matches!(
            AuthorStats::from_row(&without_count),
            Err(vorn::Error::ColumnNotFound(_))
        ));
    }
}
