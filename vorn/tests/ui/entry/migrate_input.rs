// `migrate!` takes exactly one string literal.
fn main() {
    let _ = vorn::migrate!();
    let _ = vorn::migrate!(1);
    let _ = vorn::migrate!("migrations", "more");
}
