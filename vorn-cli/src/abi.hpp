#pragma once
// The C entry point the `cargo-vorn` binary calls with its arguments. Every
// exception is caught here; nothing unwinds into Rust.

#ifdef __cplusplus
extern "C" {
#endif

// `argv[0..argc)` are NUL-terminated strings owned by the caller for the
// length of the call. Returns the process's exit status.
int vorn_cli_main(int argc, const char* const* argv);

#ifdef __cplusplus
}
#endif
