// Paths are relative to the crate's manifest directory and need a directory part.
fn main() {
    let _ = vorn::migrate!("migrations");
    let _ = vorn::migrate!("/var/lib/migrations");
    let _ = vorn::migrate!("");
}
