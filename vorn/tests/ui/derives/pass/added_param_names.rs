// Items that already use the names of the parameters and locals a derive adds
// (`DB`, `R`, `'q`, `'r`, `'a`, `__row`, `__default`) still get
// implementations that compile.

#![allow(dead_code)]

use vorn::mysql::{MySql, MySqlRow};

#[derive(vorn::Decode)]
struct DecodeRef<'r>(&'r str);

#[derive(vorn::Encode)]
struct EncodeRef<'q>(&'q str);

#[derive(vorn::Type)]
#[vorn(transparent)]
struct Both<'q, 'r>(&'q &'r str);

#[derive(vorn::Type)]
#[vorn(transparent)]
struct Database<DB>(DB);

#[derive(vorn::Type)]
#[repr(u8)]
enum DB {
    Primary = 1,
}

#[derive(vorn::FromRow)]
struct Page<R> {
    body: R,
}

#[derive(vorn::FromRow)]
struct R(i64);

#[derive(vorn::FromRow)]
struct HigherRanked {
    id: i64,
    #[vorn(skip)]
    callback: Option<for<'a> fn(&'a str) -> bool>,
}

#[derive(vorn::FromRow, Default)]
#[vorn(default)]
struct Locals {
    __row: i64,
    __default: String,
    after: i64,
}

fn is_type<T: vorn::Type<MySql>>() {}
fn is_encode<'q, T: vorn::encode::Encode<'q, MySql>>() {}
fn is_decode<'r, T: vorn::decode::Decode<'r, MySql>>() {}
fn is_from_row<'r, T: vorn::FromRow<'r, MySqlRow>>() {}

fn main() {
    is_decode::<DecodeRef<'_>>();
    is_encode::<EncodeRef<'_>>();
    is_type::<Both<'static, 'static>>();
    is_type::<Database<i64>>();
    is_encode::<Database<String>>();
    is_type::<DB>();
    is_decode::<DB>();
    is_from_row::<Page<String>>();
    is_from_row::<R>();
    is_from_row::<HigherRanked>();
    is_from_row::<Locals>();
}
