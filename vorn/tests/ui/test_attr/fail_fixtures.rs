// Fixture lists name either bare files of `fixtures/` or paths, never both;
// the keyword form takes `path` first, then `scripts`.
#[vorn::test(fixtures("users", "db/posts.sql"))]
async fn bare_then_path(_db: u32) {}

#[vorn::test(fixtures("db/users.sql", "posts"))]
async fn path_then_bare(_db: u32) {}

#[vorn::test(fixtures(scripts("users")))]
async fn scripts_without_path(_db: u32) {}

#[vorn::test(fixtures(path = "a", path = "b"))]
async fn path_twice(_db: u32) {}

#[vorn::test(fixtures(dir = "a"))]
async fn unknown_key(_db: u32) {}

#[vorn::test(fixtures("users", 5))]
async fn not_a_string(_db: u32) {}

fn main() {}
