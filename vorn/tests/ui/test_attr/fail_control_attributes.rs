// A test without database parameters takes no arguments.
#[vorn::test(migrations = false)]
async fn no_database() {}

#[vorn::test(fixtures("users"), migrator = "crate::M")]
async fn still_no_database() {}

fn main() {}
