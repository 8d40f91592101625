//! Compile-time agreement between a bind argument and a parameter type.
//!
//! The query macros emit, for each checked argument, a block that is never
//! run:
//!
//! ```
//! # let arg0 = &1_i64;
//! if false {
//!     use ::vorn::ty_match::{WrapSameExt as _, MatchBorrowExt as _};
//!     let expr = ::vorn::ty_match::dupe_value(arg0);
//!     let ty_check = ::vorn::ty_match::WrapSame::<i64, _>::new(&expr).wrap_same();
//!     let (mut _ty_check, match_borrow) = ::vorn::ty_match::MatchBorrow::new(ty_check, &expr);
//!     _ty_check = match_borrow.match_borrow();
//!     ::std::unreachable!();
//! }
//! ```
//!
//! `wrap_same` yields the parameter type, made optional when the argument
//! is optional. `match_borrow` yields that same type when the argument is it
//! or a borrowed form of it (`&T`; `&str` or `&&str` for `String`; `&[u8]`,
//! `&&[u8]` or `&[u8; N]` for `Vec<u8>`; the same inside `Option`), and
//! otherwise the argument's own type, so that the assignment fails with
//! "expected `T`, found `U`" at the argument. Both choices are made by method resolution: the specific impls
//! are on the value, the fallback on a reference to it, which method lookup
//! tries only when no specific impl applies.

use std::marker::PhantomData;

/// A value of the type of `_value`, for type inference only.
pub fn dupe_value<T>(_value: &T) -> T {
    unreachable!("type-checking code is never run")
}

/// Pairs the parameter type `T` with the argument type `U`.
pub struct WrapSame<T, U>(PhantomData<T>, PhantomData<U>);

impl<T, U> WrapSame<T, U> {
    pub fn new(_arg: &U) -> Self {
        WrapSame(PhantomData, PhantomData)
    }
}

/// `wrap_same()`: the parameter type, in the optional form of the argument.
pub trait WrapSameExt: Sized {
    type Wrapped;

    fn wrap_same(self) -> Self::Wrapped {
        unreachable!("type-checking code is never run")
    }
}

impl<T, U> WrapSameExt for WrapSame<T, Option<U>> {
    type Wrapped = Option<T>;
}

impl<T, U> WrapSameExt for WrapSame<T, &'_ Option<U>> {
    type Wrapped = Option<T>;
}

impl<T, U> WrapSameExt for &'_ WrapSame<T, U> {
    type Wrapped = T;
}

/// Pairs the expected type `T` with the argument type `U`.
pub struct MatchBorrow<T, U>(PhantomData<T>, PhantomData<U>);

impl<T, U> MatchBorrow<T, U> {
    pub fn new(expected: T, _arg: &U) -> (T, Self) {
        (expected, MatchBorrow(PhantomData, PhantomData))
    }
}

/// `match_borrow()`: the expected type when the argument agrees with it,
/// else the argument's type.
pub trait MatchBorrowExt: Sized {
    type Matched;

    fn match_borrow(self) -> Self::Matched {
        unreachable!("type-checking code is never run")
    }
}

impl<T> MatchBorrowExt for MatchBorrow<T, &'_ T> {
    type Matched = T;
}

impl MatchBorrowExt for MatchBorrow<String, &'_ str> {
    type Matched = String;
}

impl MatchBorrowExt for MatchBorrow<String, &'_ &'_ str> {
    type Matched = String;
}

impl MatchBorrowExt for MatchBorrow<Vec<u8>, &'_ [u8]> {
    type Matched = Vec<u8>;
}

impl MatchBorrowExt for MatchBorrow<Vec<u8>, &'_ &'_ [u8]> {
    type Matched = Vec<u8>;
}

impl<const N: usize> MatchBorrowExt for MatchBorrow<Vec<u8>, &'_ [u8; N]> {
    type Matched = Vec<u8>;
}

impl<T> MatchBorrowExt for MatchBorrow<Option<T>, Option<&'_ T>> {
    type Matched = Option<T>;
}

impl MatchBorrowExt for MatchBorrow<Option<String>, Option<&'_ str>> {
    type Matched = Option<String>;
}

impl MatchBorrowExt for MatchBorrow<Option<Vec<u8>>, Option<&'_ [u8]>> {
    type Matched = Option<Vec<u8>>;
}

impl<T> MatchBorrowExt for MatchBorrow<Option<T>, &'_ Option<&'_ T>> {
    type Matched = Option<T>;
}

impl MatchBorrowExt for MatchBorrow<Option<String>, &'_ Option<&'_ str>> {
    type Matched = Option<String>;
}

impl MatchBorrowExt for MatchBorrow<Option<Vec<u8>>, &'_ Option<&'_ [u8]>> {
    type Matched = Option<Vec<u8>>;
}

impl<T, U> MatchBorrowExt for &'_ MatchBorrow<T, U> {
    type Matched = U;
}
