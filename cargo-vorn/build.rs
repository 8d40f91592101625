//! Builds the command-line tool's C++ library (`vorn-cli`) in the build tree
//! that `vorn-sys` configured and built (`DEP_VORN_BUILD_DIR`), and links it
//! with the macro layer's library it reuses (the query-data and settings
//! code); `vorn-sys` links the libraries below them and the system libraries.

use std::env;
use std::path::PathBuf;
use std::process::Command;

fn main() {
    let build_dir = PathBuf::from(
        env::var_os("DEP_VORN_BUILD_DIR").expect("vorn-sys reports its build tree"),
    );
    let source_dir = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"))
        .parent()
        .expect("cargo-vorn lives inside the workspace")
        .to_path_buf();
    // The libraries below are built by `vorn-sys`, but their headers are
    // compiled into `vorn-cli` too: an edit there must rebuild it.
    for path in [
        "vorn-cli/CMakeLists.txt",
        "vorn-cli/src",
        "vorn-macros-core/src",
        "vorn-mysql/src",
        "vorn-core/src",
    ] {
        println!("cargo:rerun-if-changed={}", source_dir.join(path).display());
    }
    println!("cargo:rerun-if-env-changed=CMAKE");

    let mut command = Command::new(env::var_os("CMAKE").unwrap_or_else(|| "cmake".into()));
    command.arg("--build").arg(&build_dir).arg("--target").arg("vorn-cli");
    if let Ok(jobs) = env::var("NUM_JOBS") {
        command.arg("--parallel").arg(jobs);
    }
    match command.output() {
        Ok(output) if output.status.success() => {}
        Ok(output) => fail(&format!(
            "building the command-line tool's C++ library failed:\n\n{}{}",
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr)
        )),
        Err(err) => fail(&format!("cannot run cmake: {err}")),
    }

    for (dir, name) in [("vorn-cli", "vorn-cli"), ("vorn-macros-core", "vorn-macros-core")] {
        println!("cargo:rustc-link-search=native={}", build_dir.join(dir).display());
        println!("cargo:rustc-link-lib=static={name}");
    }
}

fn fail(message: &str) -> ! {
    eprintln!("error: {message}");
    std::process::exit(1);
}
