// Anything but `fixtures(...)`, `migrations = ...` and `migrator = ...`.
#[vorn::test(timeout = 5)]
async fn unknown_argument(_db: u32) {}

#[vorn::test(fixtures)]
async fn bare_fixtures(_db: u32) {}

#[vorn::test(= 5)]
async fn not_an_entry(_db: u32) {}

#[vorn::test]
struct NotAFunction;

fn main() {}
