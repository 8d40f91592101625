// Directory problems are reported at the invocation.
fn main() {
    let _ = vorn::migrate!("./fixtures/bad_version");
    let _ = vorn::migrate!("./fixtures/users.sql");
    let _ = vorn::migrate!("./fixtures/missing");
}
