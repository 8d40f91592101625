fn main() {
    let _ = vorn::migrate!();
}
