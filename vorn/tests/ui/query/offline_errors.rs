// Compile errors of the query macros expanded from cached data.
fn main() {
    let id = 7i64;
    // The argument count must match the statement's parameters.
    let _ = vorn::query!("SELECT id, name FROM accounts WHERE id = ?", id, id);
    // An argument of the wrong type fails at that argument.
    let _ = vorn::query_scalar!("SELECT name FROM accounts WHERE id = ? AND score > ?", id,
        "not a number");
    // Unmapped column types become errors inside the generated code.
    let _ = vorn::query!("SELECT created FROM accounts");
    // Invalid column names are refused for records.
    let _ = vorn::query!("SELECT name AS `first name` FROM accounts");
    // A scalar query needs exactly one column, reported at the SQL.
    let _ = vorn::query_scalar!("SELECT id, name FROM accounts");
    // Wildcards need an explicit record type.
    let _ = vorn::query!("SELECT id AS `id: _` FROM accounts");
    // A statement without cached data.
    let _ = vorn::query!("SELECT 'no cached data'");
}
