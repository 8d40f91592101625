// An error without a span is reported at the invocation; quotes and
// backslashes in its text survive.
fn main() {
    let _ = vorn::migrate!("./no \"such\" \\ dir");
}
