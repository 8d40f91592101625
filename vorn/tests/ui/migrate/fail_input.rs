// The macro takes exactly one string literal.
fn main() {
    let _ = vorn::migrate!();
    let _ = vorn::migrate!(5);
    let _ = vorn::migrate!("a", "b");
}
