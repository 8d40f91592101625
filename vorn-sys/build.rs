//! Builds the C++ libraries (the static libraries under the workspace root)
//! with CMake into `OUT_DIR`, once for both Rust crates that link them: the
//! proc-macro crate `vorn-macros` and the runtime crate `vorn` depend on this
//! crate, so the C++ is built by this one build script.
//!
//! Links, into every crate that depends on this one, the database layer
//! (`vorn-mysql`, `vorn-core`) and the system libraries it needs. The macro
//! layer's library is linked by `vorn-macros` itself, from the build tree this
//! script reports as `DEP_VORN_BUILD_DIR` (the crate is `links = "vorn"`).
//!
//! Environment:
//! - `VORN_CMAKE_BUILD_TYPE`: the CMake build type (default `Release`);
//! - `NUM_JOBS` (set by Cargo): parallel build jobs;
//! - `VORN_CPP_BUILD_DIR`: an already configured CMake build tree of these
//!   sources (without sanitizers) to build and link instead of a tree of our
//!   own in `OUT_DIR`; the test script passes its own to avoid a second build.
//!
//! A missing system dependency stops the build with the Debian package to
//! install.

use std::env;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};

/// The static libraries every dependent links, in link order (dependents
/// first), each with its directory in the build tree.
const CORE_LIBRARIES: &[(&str, &str)] = &[
    ("vorn-mysql", "vorn-mysql"),
    ("vorn-core", "vorn-core"),
];

/// System libraries the C++ libraries depend on, in link order.
const SYSTEM_LIBRARIES: &[&str] = &[
    "fmt", "ssl", "crypto", "icui18n", "icuuc", "icudata", "stdc++", "pthread",
];

/// Directories and files whose edits must rebuild the core.
const WATCHED: &[&str] = &[
    "CMakeLists.txt",
    "cmake",
    "vorn-core/CMakeLists.txt",
    "vorn-core/src",
    "vorn-mysql/CMakeLists.txt",
    "vorn-mysql/src",
    "vorn-macros-core/CMakeLists.txt",
    "vorn-macros-core/src",
];

fn main() {
    let manifest_dir =
        PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let source_dir = manifest_dir
        .parent()
        .expect("vorn-sys lives inside the workspace")
        .to_path_buf();
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    // An existing CMake build tree of the same sources (the test script's)
    // can stand in for a build of our own; it is brought up to date first.
    let shared_build = env::var_os("VORN_CPP_BUILD_DIR")
        .filter(|d| !d.is_empty())
        .map(PathBuf::from)
        .filter(|d| d.join("CMakeCache.txt").exists());
    let build_dir = shared_build
        .clone()
        .unwrap_or_else(|| out_dir.join("cmake-build"));

    for path in WATCHED {
        println!("cargo:rerun-if-changed={}", source_dir.join(path).display());
    }
    println!("cargo:rerun-if-env-changed=VORN_CMAKE_BUILD_TYPE");
    println!("cargo:rerun-if-env-changed=VORN_CPP_BUILD_DIR");
    println!("cargo:rerun-if-env-changed=CMAKE");
    println!("cargo:rerun-if-env-changed=CC");
    println!("cargo:rerun-if-env-changed=CXX");

    let build_type = env::var("VORN_CMAKE_BUILD_TYPE")
        .ok()
        .filter(|t| !t.is_empty())
        .unwrap_or_else(|| "Release".to_owned());

    if shared_build.is_none() {
        configure(&source_dir, &build_dir, &build_type);
    }
    build(&build_dir);

    // For the build scripts of dependents, as `DEP_VORN_BUILD_DIR`.
    println!("cargo:build_dir={}", build_dir.display());

    for (dir, name) in CORE_LIBRARIES {
        println!(
            "cargo:rustc-link-search=native={}",
            build_dir.join(dir).display()
        );
        println!("cargo:rustc-link-lib=static={name}");
    }
    for name in SYSTEM_LIBRARIES {
        println!("cargo:rustc-link-lib=dylib={name}");
    }
}

fn configure(source_dir: &Path, build_dir: &Path, build_type: &str) {
    let mut command = cmake();
    command
        .arg("-S")
        .arg(source_dir)
        .arg("-B")
        .arg(build_dir)
        .arg(format!("-DCMAKE_BUILD_TYPE={build_type}"))
        .arg("-DCMAKE_POSITION_INDEPENDENT_CODE=ON")
        .arg("-DVORN_BUILD_TESTS=OFF")
        .arg("-DVORN_BUILD_BENCHMARKS=OFF")
        .arg("-DVORN_BUILD_FUZZERS=OFF");
    // The generator of an existing build directory cannot change, so only a
    // fresh directory picks one.
    if !build_dir.join("CMakeCache.txt").exists() && ninja_available() {
        command.arg("-G").arg("Ninja");
    }
    let output = run(&mut command, "configuring the C++ core");
    if !output.status.success() {
        let text = output_text(&output);
        if let Some(package) = missing_package(&text) {
            fail(&format!(
                "a system dependency of the C++ core is missing; install the Debian package `{package}` \
                 (apt-get install {package})\n\n{text}"
            ));
        }
        fail(&format!(
            "configuring the C++ core with CMake failed:\n\n{text}"
        ));
    }
}

fn build(build_dir: &Path) {
    let mut command = cmake();
    command
        .arg("--build")
        .arg(build_dir)
        .arg("--target")
        .arg("vorn-macros-core");
    if let Ok(jobs) = env::var("NUM_JOBS") {
        command.arg("--parallel").arg(jobs);
    }
    let output = run(&mut command, "building the C++ core");
    if !output.status.success() {
        fail(&format!(
            "building the C++ core failed:\n\n{}",
            output_text(&output)
        ));
    }
}

fn cmake() -> Command {
    Command::new(env::var_os("CMAKE").unwrap_or_else(|| "cmake".into()))
}

fn ninja_available() -> bool {
    Command::new("ninja")
        .arg("--version")
        .output()
        .map(|o| o.status.success())
        .unwrap_or(false)
}

fn run(command: &mut Command, what: &str) -> Output {
    match command.output() {
        Ok(output) => output,
        Err(err) if err.kind() == std::io::ErrorKind::NotFound => fail(
            "cmake not found, which builds the C++ core; install the Debian package `cmake` \
             (apt-get install cmake)",
        ),
        Err(err) => fail(&format!("{what}: cannot run cmake: {err}")),
    }
}

fn output_text(output: &Output) -> String {
    format!(
        "{}{}",
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr)
    )
}

/// The package named by the configure step's "install the Debian package `X`".
fn missing_package(text: &str) -> Option<&str> {
    const MARKER: &str = "install the Debian package `";
    let start = text.find(MARKER)? + MARKER.len();
    let len = text[start..].find('`')?;
    Some(&text[start..start + len])
}

fn fail(message: &str) -> ! {
    eprintln!("error: {message}");
    std::process::exit(1);
}
