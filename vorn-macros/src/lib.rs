//! The seven macros of Vorn. Each entry point hands its tokens to the C++ core
//! through the bridge in `bridge.rs`; all parsing, checking and code
//! generation happen there.

// Where the compiler offers it (the build script probes for it), the
// compiler is told about the migration directories an expansion read.
#![cfg_attr(vorn_tracked_path, feature(proc_macro_tracked_path))]

use proc_macro::TokenStream;

// The C++ libraries and the system libraries they need.
extern crate vorn_sys;

mod bridge;

use bridge::Kind;

/// The engine behind `vorn::query!` and its family; not meant to be invoked
/// directly.
#[proc_macro]
pub fn expand_query(input: TokenStream) -> TokenStream {
    bridge::expand(Kind::ExpandQuery, &[input])
}

/// Derives `Encode` for MySQL.
#[proc_macro_derive(Encode, attributes(vorn))]
pub fn derive_encode(input: TokenStream) -> TokenStream {
    bridge::expand(Kind::DeriveEncode, &[input])
}

/// Derives `Decode` for MySQL.
#[proc_macro_derive(Decode, attributes(vorn))]
pub fn derive_decode(input: TokenStream) -> TokenStream {
    bridge::expand(Kind::DeriveDecode, &[input])
}

/// Derives `Type`, `Encode` and `Decode` together.
#[proc_macro_derive(Type, attributes(vorn))]
pub fn derive_type(input: TokenStream) -> TokenStream {
    bridge::expand(Kind::DeriveType, &[input])
}

/// Derives `FromRow`: builds the struct from a result row.
#[proc_macro_derive(FromRow, attributes(vorn))]
pub fn derive_from_row(input: TokenStream) -> TokenStream {
    bridge::expand(Kind::DeriveFromRow, &[input])
}

/// Embeds the migrations of a directory (relative to the crate's manifest
/// directory) as a static migrator.
#[proc_macro]
pub fn migrate(input: TokenStream) -> TokenStream {
    bridge::expand(Kind::Migrate, &[input])
}

/// Turns a function into a test, optionally run against a fresh database.
#[proc_macro_attribute]
pub fn test(args: TokenStream, input: TokenStream) -> TokenStream {
    bridge::expand(Kind::Test, &[args, input])
}
