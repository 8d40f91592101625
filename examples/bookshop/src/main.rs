//! A small bookshop whose every statement is checked against its MySQL schema
//! while the crate compiles: column names and types, nullability, and the
//! number of bind arguments. The schema comes from `migrations/`, which
//! `migrate!` also embeds into the binary.
//!
//! Build it against a server with the schema applied (`DATABASE_URL` set), or
//! offline from the saved query data in `.vorn/` (`VORN_OFFLINE=true`).

use vorn::migrate::Migrator;
use vorn::mysql::{ColumnFlags, ColumnType, MySqlColumn, MySqlRow, MySqlTypeInfo};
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

/// Prints a checked statement's SQL and the number of arguments bound to it.
macro_rules! show {
    ($query:expr) => {{
        let query = $query;
        let bound = query.arguments().map(|args| args.types().len()).unwrap_or(0);
        println!("  [{bound} argument(s)] {}", query.sql().split_whitespace().collect::<Vec<_>>().join(" "));
    }};
}

fn column(name: &str, r#type: ColumnType, flags: ColumnFlags) -> MySqlColumn {
    MySqlColumn::new(name, MySqlTypeInfo::new(r#type, flags, None))
}

fn main() -> Result<(), vorn::Error> {
    println!("migrations embedded by migrate!:");
    for migration in MIGRATOR.iter() {
        let checksum: String = migration.checksum.iter().take(8).map(|b| format!("{b:02x}")).collect();
        println!("  {} {} (sha384 {checksum}...)", migration.version, migration.description);
    }

    // Each macro call below is checked at compile time; nothing in this
    // program talks to a server at run time.
    println!("statements checked at compile time:");
    let id = 1i64;
    let title = String::from("Collected Poems");
    let pages: Option<u32> = Some(320);
    show!(vorn::query!("SELECT id, name, bio, active FROM authors WHERE id = ?", id));
    show!(vorn::query_as!(
        Book,
        "SELECT id, title, pages, rating, genre AS `genre: Genre` FROM books WHERE author_id = ? ORDER BY id",
        id
    ));
    show!(vorn::query_scalar!("SELECT COUNT(*) FROM books WHERE genre = ?", Genre::Poetry));
    show!(vorn::query_file!("queries/books_by_genre.sql", "essay"));
    show!(vorn::query!("INSERT INTO books (author_id, title, pages) VALUES (?, ?, ?)", id, title, pages));
    show!(vorn::query!("UPDATE books SET rating = ? WHERE id = ?", 4.5f64, id));
    show!(vorn::query!(
        "SELECT a.name, COUNT(b.id) AS book_count FROM authors a LEFT JOIN books b ON b.author_id = a.id \
         GROUP BY a.id, a.name ORDER BY a.name"
    ));

    // Decoding into the checked types, over a row as the server sends it.
    let mut books = vorn::query_as!(
        Book,
        "SELECT id, title, pages, rating, genre AS `genre: Genre` FROM books WHERE author_id = ? ORDER BY id",
        1i64
    );
    let row = MySqlRow::from_text(
        vec![
            column("id", ColumnType::LongLong, ColumnFlags::NOT_NULL),
            column("title", ColumnType::VarString, ColumnFlags::NOT_NULL),
            column("pages", ColumnType::Long, ColumnFlags::UNSIGNED),
            column("rating", ColumnType::Double, ColumnFlags::empty()),
            column("genre: Genre", ColumnType::String, ColumnFlags::NOT_NULL | ColumnFlags::ENUM),
        ],
        [Some("1"), Some("Leaves"), None, Some("4.5"), Some("poetry")],
    )?;
    let book = books.map_row(row)?;
    assert_eq!(
        book,
        Book { id: 1, title: "Leaves".into(), pages: None, rating: Some(4.5), genre: Genre::Poetry }
    );
    println!("decoded: {book:?}");

    let stats_row = MySqlRow::from_text(
        vec![
            column("name", ColumnType::VarString, ColumnFlags::NOT_NULL),
            column("book_count", ColumnType::LongLong, ColumnFlags::NOT_NULL),
        ],
        [Some("Walt"), Some("2")],
    )?;
    let stats = AuthorStats::from_row(&stats_row)?;
    assert_eq!(stats, AuthorStats { name: "Walt".into(), books: 2 });
    println!("decoded: {stats:?}");
    Ok(())
}
