// Mistakes that users of the public query macros can make; the errors point
// into the user's invocation, through the macro fragments.
struct Row {
    id: i32,
}

fn main() {
    let id = 1;
    vorn::query!(1);
    vorn::query!(concat!("SELECT ", "1"), id);
    vorn::query_scalar!(SQL);
    vorn::query_as!(Row, 42, id);
    vorn::query_unchecked!(b"SELECT 1");
}

const SQL: &str = "SELECT 1";
