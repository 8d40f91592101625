#![allow(dead_code)]
// `Type` already emits the encoding and decoding, so deriving either again
// implements it twice.

#[derive(vorn::Type, vorn::Encode)]
enum Mood {
    Happy,
}

#[derive(vorn::Type, vorn::Decode)]
#[repr(u8)]
enum Level {
    Low = 1,
}

fn main() {}
