//! Links the macro layer's C++ libraries (`vorn-macros-core`, `vorn-icu`) and
//! ICU from the build tree that `vorn-sys` built; `vorn-sys` links the
//! libraries below them and the other system libraries.
//!
//! It also asks the compiler whether it offers the unstable interface that
//! tells it an expansion depends on a directory (`proc_macro::tracked::path`:
//! a nightly compiler, or `RUSTC_BOOTSTRAP=1`), and if so sets
//! `vorn_tracked_path`, with which `migrate!` and `#[vorn::test]` make cargo
//! expand them again when a migration is added. No stable interface can: the
//! compiler lists only files it read in the crate's dependencies, and reading
//! a directory is an error.

use std::env;
use std::fs;
use std::path::PathBuf;
use std::process::{Command, Stdio};

fn main() {
    let build_dir =
        PathBuf::from(env::var_os("DEP_VORN_BUILD_DIR").expect("vorn-sys reports its build tree"));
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

    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-env-changed=RUSTC_BOOTSTRAP");
    println!("cargo:rustc-check-cfg=cfg(vorn_tracked_path)");
    if compiler_tracks_paths() {
        println!("cargo:rustc-cfg=vorn_tracked_path");
    }
}

/// The interface exactly as `src/bridge.rs` uses it.
const PROBE: &str = r#"#![feature(proc_macro_tracked_path)]
extern crate proc_macro;
#[proc_macro]
pub fn probe(input: proc_macro::TokenStream) -> proc_macro::TokenStream {
    let dir = String::from("migrations");
    proc_macro::tracked::path(&dir);
    input
}
"#;

/// Whether the compiler that builds this crate, with this crate's flags,
/// compiles a proc-macro crate using the interface (checked only, nothing is
/// generated).
fn compiler_tracks_paths() -> bool {
    let (Some(rustc), Some(out_dir)) = (env::var_os("RUSTC"), env::var_os("OUT_DIR")) else {
        return false;
    };
    let out_dir = PathBuf::from(out_dir);
    let probe = out_dir.join("tracked_path_probe.rs");
    if fs::write(&probe, PROBE).is_err() {
        return false;
    }
    let mut rustc = Command::new(rustc);
    rustc
        .args([
            "--crate-type=proc-macro",
            "--crate-name=vorn_tracked_path_probe",
            "--edition=2021",
            "--emit=metadata",
        ])
        .arg("--out-dir")
        .arg(&out_dir)
        .arg(&probe);
    if let Ok(flags) = env::var("CARGO_ENCODED_RUSTFLAGS") {
        rustc.args(flags.split('\x1f').filter(|flag| !flag.is_empty()));
    }
    rustc.stdout(Stdio::null()).stderr(Stdio::null());
    rustc.status().is_ok_and(|status| status.success())
}
