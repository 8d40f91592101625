// Every form of the query macro family produces a well-formed input: the inline
// forms get past the input parser to the query driver, whose error is the only
// one; the file forms name a file that does not exist, which is checked only
// after the whole input has parsed, so its error shows the input was good.
struct Row {
    id: i32,
}

fn main() {
    let id = 1;
    let _ = vorn::query!("SELECT 1");
    let _ = vorn::query!("SELECT " + "1");
    let _ = vorn::query!("SELECT ?, ?", id, id as i64,);
    let _ = vorn::query_as!(Row, "SELECT id FROM users WHERE id = ?", id);
    let _ = vorn::query_scalar!("SELECT 1");
    let _ = vorn::query_file!("queries/absent.sql", id);
    let _ = vorn::query_file_as!(Row, "queries/absent.sql", id);
    let _ = vorn::query_file_scalar!("queries/absent.sql", id);
    let _ = vorn::query_unchecked!("SELECT ?", id);
    let _ = vorn::query_as_unchecked!(self::Row, "SELECT id FROM users");
    let _ = vorn::query_scalar_unchecked!("SELECT 1");
    let _ = vorn::query_file_unchecked!("queries/absent.sql", id);
    let _ = vorn::query_file_as_unchecked!(Row, "queries/absent.sql", id);
    let _ = vorn::query_file_scalar_unchecked!("queries/absent.sql", id);
}
