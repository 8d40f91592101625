#![allow(dead_code)]
// Item shapes that the derives do not handle; each message is at the item.

#[derive(vorn::Type)]
struct Pair(i32, i32);

#[derive(vorn::Encode)]
struct NoFields();

#[derive(vorn::Decode)]
struct Unit;

#[derive(vorn::Type)]
union Bits {
    a: u32,
    b: f32,
}

#[derive(vorn::FromRow)]
struct RowUnit;

#[derive(vorn::FromRow)]
enum RowEnum {
    A,
}

#[derive(vorn::FromRow)]
union RowUnion {
    a: u32,
}

// Only unit variants can stand for a SQL value; the error is at the variant.
#[derive(vorn::Type)]
enum Shape {
    Square,
    Circle(f64),
}

#[derive(vorn::Encode)]
#[repr(i32)]
enum Code {
    A = 1,
    B { x: i32 } = 2,
}

fn main() {}
