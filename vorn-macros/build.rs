//! Links the macro layer's C++ libraries (`vorn-macros-core`, `vorn-icu`) and
//! ICU from the build tree that `vorn-sys` built; `vorn-sys` links the
//! libraries below them and the other system libraries.

use std::env;
use std::path::PathBuf;

fn main() {
    let build_dir = PathBuf::from(
        env::var_os("DEP_VORN_BUILD_DIR").expect("vorn-sys reports its build tree"),
    );
    for name in ["vorn-macros-core", "vorn-icu"] {
        println!(
            "cargo:rustc-link-search=native={}",
            build_dir.join(name).display()
        );
        println!("cargo:rustc-link-lib=static={name}");
    }
    for name in ["icui18n", "icuuc", "icudata"] {
        println!("cargo:rustc-link-lib=dylib={name}");
    }
}
