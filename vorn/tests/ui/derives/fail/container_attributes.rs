#![allow(dead_code)]
// Errors of the item's own `vorn` and `repr` attributes, one item each.

// A flag repeated in a second attribute: "duplicate attribute" over that attribute.
#[derive(vorn::Type)]
#[vorn(transparent)]
#[vorn(transparent)]
struct TwiceTransparent(i32);

// A flag repeated inside one attribute.
#[derive(vorn::Type)]
#[vorn(no_pg_array, no_pg_array)]
enum TwiceNoPgArray {
    A,
}

// The rename_all literal is compared case-sensitively.
#[derive(vorn::Type)]
#[vorn(rename_all = "Snake_case")]
enum WrongCase {
    A,
}

// An invalid value after a valid one is a bad value, not a duplicate.
#[derive(vorn::Type)]
#[vorn(rename_all = "snake_case", rename_all = "shouting")]
enum InvalidAfterValid {
    A,
}

// Two valid values: "duplicate attribute" at the second literal.
#[derive(vorn::Type)]
#[vorn(rename_all = "snake_case")]
#[vorn(rename_all = "kebab-case")]
enum TwoValid {
    A,
}

#[derive(vorn::Type)]
#[vorn(type_name = "a", type_name = "b")]
enum TwiceTypeName {
    A,
}

// A mistyped key on the item.
#[derive(vorn::Type)]
#[vorn(transparant)]
struct Mistyped(i32);

// A second repr with a bare path (the compiler itself accepts a repeated `C`).
#[derive(vorn::Type)]
#[repr(C)]
#[repr(C, align(8))]
enum TwoReprs {
    A = 1,
}

fn main() {}
