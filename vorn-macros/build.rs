//! Links the macro layer's C++ library (`vorn-macros-core`) from the build
//! tree that `vorn-sys` built; `vorn-sys` links the libraries below it and the
//! system libraries.

use std::env;
use std::path::PathBuf;

fn main() {
    let build_dir = PathBuf::from(
        env::var_os("DEP_VORN_BUILD_DIR").expect("vorn-sys reports its build tree"),
    );
    println!(
        "cargo:rustc-link-search=native={}",
        build_dir.join("vorn-macros-core").display()
    );
    println!("cargo:rustc-link-lib=static=vorn-macros-core");
}
