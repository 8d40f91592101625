//! The conversion of a decoded column into its record field, written so that
//! a mismatch names the column.
//!
//! For each column with a known type, decoded into a given record type, the
//! query macros emit
//! `::vorn::into_field::IntoField::<_, vorn_columns::NAME>::into_field({ value })`
//! (`NullableIntoField` when the column may be NULL), where `NAME` is a unit
//! struct named after the column and the braces carry the span of the record
//! type, where the compiler then reports a mismatch. The compiler prints the
//! marker by its name, or by its path when another marker has the same name. The one implementation is the plain `Into`
//! conversion; `do_not_recommend` makes the compiler report a failing
//! conversion as this trait's failure, with the message below, instead of as
//! the bare `From` bound.

/// Converts the value of column `C` into the type of its field.
#[diagnostic::on_unimplemented(
    message = "the trait bound `{F}: From<{Self}>` is not satisfied: column `{C}` of type `{Self}` does not convert into its field's type `{F}`",
    label = "the field for this column has type `{F}`",
    note = "change the field's type, or override the column's type in the SQL (`SELECT x AS \"x: T\"`)"
)]
pub trait IntoField<F, C> {
    /// The field's value.
    fn into_field(self) -> F;
}

#[diagnostic::do_not_recommend]
impl<T: Into<F>, F, C> IntoField<F, C> for T {
    #[inline(always)]
    fn into_field(self) -> F {
        self.into()
    }
}

/// Like [`IntoField`] for a column that may be NULL (its value is an
/// `Option`).
#[diagnostic::on_unimplemented(
    message = "the trait bound `{F}: From<{Self}>` is not satisfied: column `{C}` may be NULL, so it decodes into `{Self}`, which does not convert into its field's type `{F}`",
    label = "the field for this column has type `{F}`",
    note = "make the field an `Option<_>`, or, if the column is never NULL, override its nullability in the SQL with `!` (`SELECT x AS \"x!\"`)"
)]
pub trait NullableIntoField<F, C> {
    /// The field's value.
    fn into_field(self) -> F;
}

#[diagnostic::do_not_recommend]
impl<T: Into<F>, F, C> NullableIntoField<F, C> for T {
    #[inline(always)]
    fn into_field(self) -> F {
        self.into()
    }
}
