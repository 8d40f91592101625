// `#[vorn::test]` applies to functions only; its arguments are not looked at.
#[vorn::test(migrations = false)]
struct NotATest;

fn main() {}
