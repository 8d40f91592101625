#![allow(dead_code)]
// Errors of the `vorn` attributes on fields and variants.

#[derive(vorn::FromRow)]
struct TwiceRename {
    #[vorn(rename = "a", rename = "b")]
    id: i64,
}

#[derive(vorn::FromRow)]
struct TwiceTryFrom {
    #[vorn(try_from = "i64")]
    #[vorn(try_from = "i32")]
    id: u64,
}

#[derive(vorn::FromRow)]
struct UnknownJsonMode {
    #[vorn(json(strict))]
    data: Vec<i32>,
}

#[derive(vorn::FromRow)]
struct JsonAndFlattenTogether {
    #[vorn(json, flatten)]
    data: Vec<i32>,
}

#[derive(vorn::FromRow)]
struct JsonAndFlattenApart {
    #[vorn(flatten)]
    #[vorn(json)]
    data: Vec<i32>,
}

#[derive(vorn::FromRow)]
struct TryFromWithNullableJson {
    #[vorn(try_from = "Option<i64>", json(nullable))]
    count: Option<u32>,
}

// A string enum's variants are parsed by the encoding step.
#[derive(vorn::Type)]
enum VariantTwiceRename {
    #[vorn(rename = "a")]
    #[vorn(rename = "b")]
    A,
}

#[derive(vorn::Decode)]
enum DecodeVariantTwiceRename {
    #[vorn(rename = "a", rename = "b")]
    A,
}

fn main() {}
