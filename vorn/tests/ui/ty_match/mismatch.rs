// Each function binds one argument of the wrong type, checked the way a
// query macro checks it.

macro_rules! check {
    ($T:ty, $arg:expr) => {{
        let arg0 = &($arg);
        if false {
            use ::vorn::ty_match::{MatchBorrowExt as _, WrapSameExt as _};
            let expr = ::vorn::ty_match::dupe_value(arg0);
            let ty_check = ::vorn::ty_match::WrapSame::<$T, _>::new(&expr).wrap_same();
            let (mut _ty_check, match_borrow) = ::vorn::ty_match::MatchBorrow::new(ty_check, &expr);
            _ty_check = match_borrow.match_borrow();
            ::std::unreachable!();
        }
    }};
}

fn narrower_integer(n: i32) {
    check!(i64, n);
}

fn text_for_integer(s: &str) {
    check!(i64, s);
}

fn optional_of_the_wrong_type(n: Option<i32>) {
    check!(i64, n);
}

fn integer_for_text(n: u32) {
    check!(String, n);
}

fn text_for_bytes(s: &str) {
    check!(Vec<u8>, s);
}

fn signedness(n: u64) {
    check!(i64, n);
}

fn main() {}
