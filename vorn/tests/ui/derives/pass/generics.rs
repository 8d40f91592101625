// Derived code compiles for generic items with bounds, where clauses,
// lifetimes and const parameters.

use vorn::mysql::{MySql, MySqlRow};

#[derive(vorn::Type)]
#[vorn(transparent)]
struct Ref<'a>(&'a str);

#[derive(vorn::Type)]
#[vorn(transparent)]
struct Bounded<T: Clone, const N: usize>(T)
where
    T: Copy + std::fmt::Debug;

#[derive(vorn::Encode, vorn::Decode)]
struct Opaque<T>(Option<T>);

#[derive(vorn::FromRow)]
struct Page<'x, T>
where
    T: Clone + Default,
{
    title: &'x str,
    #[vorn(default)]
    count: T,
    #[vorn(skip)]
    marker: std::marker::PhantomData<T>,
    // A key that is not ours passes silently on a field.
    #[vorn(transparant)]
    body: Option<String>,
}

#[derive(vorn::FromRow, Default)]
#[vorn(default)]
struct Defaults<T: Default> {
    value: T,
}

#[derive(vorn::FromRow)]
struct Columns<T>(i64, T);

// A `vorn` attribute on a generic parameter stays on the item (it would not
// resolve in the generated impl); other attributes come along.
#[derive(vorn::Type)]
#[vorn(transparent)]
struct Marked<#[vorn(skip)] #[allow(unused)] T>(Option<T>);

#[derive(vorn::FromRow)]
struct MarkedRow<#[vorn(rename = "x")] 'x, #[vorn(default)] T> {
    name: &'x str,
    value: T,
}

fn is_type<T: vorn::Type<MySql>>() {}
fn is_encode<'q, T: vorn::encode::Encode<'q, MySql>>() {}
fn is_decode<'r, T: vorn::decode::Decode<'r, MySql>>() {}
fn is_from_row<'r, T: vorn::FromRow<'r, MySqlRow>>() {}

fn main() {
    is_type::<Ref<'static>>();
    is_encode::<Ref<'_>>();
    is_decode::<Ref<'_>>();
    is_type::<Bounded<u32, 4>>();
    is_encode::<Bounded<i8, 0>>();
    is_decode::<Bounded<i64, 1>>();
    is_encode::<Opaque<String>>();
    is_decode::<Opaque<i16>>();
    is_from_row::<Page<'_, i64>>();
    is_from_row::<Defaults<String>>();
    is_from_row::<Columns<Option<f64>>>();
    is_type::<Marked<i32>>();
    is_decode::<Marked<i32>>();
    is_from_row::<MarkedRow<'_, i64>>();
}
