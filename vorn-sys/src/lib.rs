//! Builds the C++ libraries of Vorn and links them into the crates that
//! depend on this one (`vorn-macros` and `vorn`); see `build.rs`. It has no
//! Rust items: its dependents declare the C functions they call.

#![no_std]
