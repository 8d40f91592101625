#![allow(dead_code, non_camel_case_types)]
// Misuse in the places client code puts attributes: after doc comments and
// foreign attributes, produced by `cfg_attr`, on raw identifiers, and inside
// items that a `macro_rules!` builds from fragments. Each error points at the
// tokens the user wrote.

/// An item error covers the item from its first doc comment.
#[derive(vorn::Type)]
#[allow(unused)]
struct Pair(i64, i64);

#[derive(vorn::Type)]
/// Docs between the attributes.
#[cfg_attr(all(), vorn(rename_all = "Kebab-Case"))]
enum FromCfgAttr {
    A,
}

#[derive(vorn::Type)]
#[repr(u8)]
enum r#Raw {
    /// The variant's span starts at its doc comment.
    #[vorn(rename = "x")]
    r#type = 1,
}

#[derive(vorn::FromRow)]
struct r#Fields {
    /// doc
    #[allow(unused)]
    #[vorn(json(r#nullable))]
    r#ref: Option<i64>,
}

#[derive(vorn::FromRow)]
#[vorn(rename_all = "snake_case", rename_all = "camelCase")]
struct TwoInOne {
    id: i64,
}

macro_rules! wrapper {
    ($(#[$m:meta])* $name:ident($ty:ty)) => {
        #[derive(vorn::Type)]
        $(#[$m])*
        struct $name($ty);
    };
}
wrapper!(#[vorn(transparant)] Mistyped(i64));
wrapper!(#[vorn(transparent)] #[vorn(transparent)] Twice(i64));

macro_rules! record {
    ($name:ident { #[$m:meta] $field:ident: $ty:ty }) => {
        #[derive(vorn::Type)]
        struct $name {
            #[$m]
            $field: $ty,
        }
    };
}
record!(Renamed { #[vorn(rename = "n")] name: String });

fn main() {}
