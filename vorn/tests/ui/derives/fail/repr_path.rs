#![allow(dead_code)]
// The compiler rejects the hint too; the derive says why it cannot use it.

#[derive(vorn::Type)]
#[repr(a::b)]
enum PathRepr {
    A = 1,
}

fn main() {}
