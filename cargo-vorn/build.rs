//! Links the command-line tool's C++ library (`vorn-cli`) and the macro
//! layer's library it reuses (the query-data and settings code) from the
//! build that `vorn-sys` made with its feature `cli` (`DEP_VORN_BUILD_DIR`);
//! `vorn-sys` links the libraries below them and the system libraries; ICU
//! (`vorn-icu` and the system's libraries) is linked here, as by `vorn-macros`.

use std::env;
use std::path::PathBuf;

fn main() {
    let build_dir =
        PathBuf::from(env::var_os("DEP_VORN_BUILD_DIR").expect("vorn-sys reports its build tree"));
    for (dir, name) in [
        ("vorn-cli", "vorn-cli"),
        ("vorn-macros-core", "vorn-macros-core"),
        ("vorn-icu", "vorn-icu"),
    ] {
        println!(
            "cargo:rustc-link-search=native={}",
            build_dir.join(dir).display()
        );
        println!("cargo:rustc-link-lib=static={name}");
    }
    for name in ["icui18n", "icuuc", "icudata"] {
        println!("cargo:rustc-link-lib=dylib={name}");
    }
}
