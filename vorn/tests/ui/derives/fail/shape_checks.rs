#![allow(dead_code)]
// Attributes that parse but do not fit the item's shape.

#[derive(vorn::Type)]
#[vorn(transparent, rename_all = "snake_case")]
struct WrapperWithRenameAll(i32);

#[derive(vorn::Encode)]
struct WrapperFieldRenamed(#[vorn(rename = "x")] i32);

#[derive(vorn::Decode)]
struct DecodeWrapperFieldRenamed(#[vorn(rename = "x")] i32);

#[derive(vorn::Type)]
#[vorn(transparent)]
enum TransparentEnum {
    A,
}

#[derive(vorn::Type)]
#[vorn(rename_all = "snake_case")]
#[repr(u8)]
enum IntegerEnumRenameAll {
    A = 1,
}

#[derive(vorn::Type)]
#[repr(i32)]
enum IntegerEnumVariantRenamed {
    A = 1,
    #[vorn(rename = "b")]
    B = 2,
}

#[derive(vorn::Type)]
#[vorn(transparent)]
struct TransparentRecord {
    id: i32,
}

#[derive(vorn::Encode)]
#[vorn(rename_all = "snake_case")]
struct RecordRenameAll {
    id: i32,
}

#[derive(vorn::Decode)]
#[repr(C)]
struct RecordRepr {
    id: i32,
}

#[derive(vorn::Type)]
struct RecordFieldRenamed {
    id: i32,
    #[vorn(rename = "n")]
    name: String,
}

fn main() {}
