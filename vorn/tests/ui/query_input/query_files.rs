// Query file paths: relative to the crate's manifest directory only, and the
// file must exist.
struct Row {
    id: i32,
}

fn main() {
    vorn::query_file!("query.sql");
    vorn::query_file_as!(Row, "/tmp/query.sql");
    vorn::query_file_scalar!("queries/missing.sql");
    vorn::query_file_unchecked!("");
    // Read up to the NUL, the path would name the crate's manifest.
    vorn::query_file!("./Cargo.toml\0.sql");
}
