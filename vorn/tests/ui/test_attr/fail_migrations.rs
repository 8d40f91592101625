// One migrations source per test, named by a string (or `false` for none).
#[vorn::test(migrations = "fixtures/migrations", migrator = "crate::M")]
async fn migrations_and_migrator(_db: u32) {}

#[vorn::test(migrations = false, migrations = "fixtures/migrations")]
async fn migrations_twice(_db: u32) {}

#[vorn::test(migrations = true)]
async fn migrations_true(_db: u32) {}

#[vorn::test(migrations = 1)]
async fn migrations_number(_db: u32) {}

#[vorn::test(migrations = some::path)]
async fn migrations_path(_db: u32) {}

#[vorn::test(migrator = 5)]
async fn migrator_number(_db: u32) {}

#[vorn::test(migrator = "not a path!")]
async fn migrator_bad_path(_db: u32) {}

#[vorn::test(migrations = "migrations")]
async fn migrations_bare_name(_db: u32) {}

#[vorn::test(migrations = "./fixtures/bad_version")]
async fn migrations_bad_version(_db: u32) {}

fn main() {}
