//! The seven macros of Vorn. Each entry point hands its tokens to the C++ core
//! through the bridge in `bridge.rs`.
