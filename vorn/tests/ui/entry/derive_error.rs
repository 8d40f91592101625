// A failing derive emits its error and nothing else: no partial impl, so the
// only error is the derive's own.
#[derive(vorn::FromRow)]
struct User {
    #[vorn(rename = 1)]
    id: i32,
}

fn main() {}
