//! `cargo vorn`: prepares and checks offline query data, manages databases
//! and migrations. The tool is C++ (`vorn-cli/`); this `main` only hands the
//! process's arguments to its C entry point and exits with the status it
//! returns. Nothing unwinds across: the C++ side catches every exception.

// Links the C++ libraries below `vorn-cli` and the system libraries.
extern crate vorn_sys;

use std::ffi::{c_char, c_int, CString};
use std::os::unix::ffi::OsStringExt;

extern "C" {
    /// `argv[0..argc)` are NUL-terminated strings the caller owns for the
    /// length of the call; returns the exit status.
    fn vorn_cli_main(argc: c_int, argv: *const *const c_char) -> c_int;
}

fn main() {
    // Arguments come from the operating system as NUL-terminated strings, so
    // none can hold a NUL byte.
    let args: Vec<CString> = std::env::args_os()
        .map(|arg| CString::new(arg.into_vec()).unwrap_or_default())
        .collect();
    let argv: Vec<*const c_char> = args.iter().map(|arg| arg.as_ptr()).collect();
    let argc = c_int::try_from(argv.len()).unwrap_or(c_int::MAX);
    // SAFETY: `argv` points at `argc` valid C strings that outlive the call.
    let status = unsafe { vorn_cli_main(argc, argv.as_ptr()) };
    std::process::exit(status);
}
