// Compile errors of a client crate with its own hand-written query data.
struct Wrong {
    a: String,
}

fn main() {
    let _ = vorn::query!("SELECT unmapped");
    let _ = vorn::query!("SELECT 1 FROM t WHERE a = ? AND b = ?", 1i32, 2i32);
    let _ = vorn::query!("SELECT 2 FROM t WHERE a = ?", 1i32);
    let _ = vorn::query!("SELECT bad id?!");
    let _ = vorn::query!("SELECT bad id: i64 x");
    let _ = vorn::query!("SELECT bad id :i64");
    let _ = vorn::query!("SELECT bad _");
    let _ = vorn::query!("SELECT bad self");
    let _ = vorn::query!("SELECT bad 1st");
    let _ = vorn::query!("SELECT malformed");
    let _ = vorn::query!("SELECT collision");
    let _ = vorn::query!("SELECT dup member");
    let _ = vorn::query!("SELECT no hash");
    let _ = vorn::query!("SELECT empty db");
    let _ = vorn::query!("SELECT bad flags");
    let _ = vorn::query!("SELECT bad type");
    let _ = vorn::query_as!(Wrong, "SELECT dup describe");
    let (a, b, c, d) = (1i8, 2u16, 3i64, 4.5f64);
    let _ = vorn::query!("UPDATE t SET a = ?, b = ?, c = ?, d = ?, e = ?, f = ?, g = ?, h = ?",
        b, a, 1u64, 1f32, 5i32, "text", 1u8, -1i32);
    let _ = vorn::query!("UPDATE t SET a = ?, b = ?, c = ?, d = ?, e = ?, f = ?, g = ?, h = ?",
        a as i64, b as _, c, d, "e", [1u8].as_slice(), "{}", 2u32);
    let _ = vorn::query!("UPDATE t SET a = ?, b = ?, c = ?, d = ?, e = ?, f = ?, g = ?, h = ?", a);
    let _ = vorn::query_scalar!("SELECT every mapped type");
    let _ = vorn::query_file!("queries/missing.sql");
    macro_rules! third {
        ($a:expr, $b:expr) => {
            vorn::query_scalar!("SELECT 3 FROM t WHERE a = ? AND b = ?", $a, $b)
        };
    }
    let _ = third!(5i64, 6i32);
    let _ = vorn::query!("SELECT bad ctl");
    // Duplicate column names are refused by the compiler, at the invocation.
    let _ = vorn::query!("SELECT a, a");
    let _ = vorn::query_as!(Wrong, "SELECT a, a");
    let _ = vorn::query_as!(Person, "SELECT id, name FROM people");
    // An override naming a type that does not exist.
    let _ = vorn::query!("SELECT override");
    let _ = vorn::query!("SELECT COUNT(*) FROM t");
}

// A non-null integer into text, a nullable column into a non-`Option` field.
struct Person {
    id: String,
    name: String,
}
