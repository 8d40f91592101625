#![allow(dead_code)]
// Malformed `vorn` attributes rejected by the attribute parser itself.

#[derive(vorn::Type)]
#[vorn]
struct Bare(i32);

#[derive(vorn::Type)]
#[vorn = "x"]
struct NameValue(i32);

#[derive(vorn::Type)]
#[vorn(transparent = true)]
struct FlagWithValue(i32);

#[derive(vorn::Type)]
#[vorn(rename_all)]
enum MissingValue {
    A,
}

#[derive(vorn::Type)]
#[vorn(rename_all = snake_case)]
enum NotAString {
    A,
}

#[derive(vorn::FromRow)]
struct BadTryFrom {
    #[vorn(try_from = "not a type!")]
    id: i64,
}

#[derive(vorn::FromRow)]
struct RenameNotString {
    #[vorn(rename = 5)]
    id: i64,
}

fn main() {}
