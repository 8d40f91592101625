//! Builds the C++ libraries (the static libraries under the workspace root)
//! with CMake into `OUT_DIR`, once for both Rust crates that link them: the
//! proc-macro crate `vorn-macros` and the runtime crate `vorn` depend on this
//! crate, so the C++ is built by this one build script.
//!
//! Links, into every crate that depends on this one, the database layer
//! (`vorn-mysql`, `vorn-core`) and the system libraries it needs (OpenSSL and
//! libstdc++; {fmt} is header-only and ICU stays on the macro side). The macro
//! layer's libraries (`vorn-macros-core`, `vorn-icu`, ICU) are linked by
//! `vorn-macros` itself, from the build tree this script reports as
//! `DEP_VORN_BUILD_DIR` (the crate is `links = "vorn"`).
//!
//! The libraries are built once per machine, not once per profile, target
//! directory or project: a finished build is kept in a cache directory under
//! a key made of everything that goes into it (the C++ sources and build
//! files, the compiler and its identity, CMake's version, the build type, the
//! flags from the environment, and the version headers of the system
//! libraries). A build with the same key links the cached libraries without
//! compiling anything. An entry is built in this crate's `OUT_DIR`, copied
//! into a temporary directory beside the cache entries and renamed into place,
//! so a reader never sees a partial entry; a lock file per key makes builds
//! that run at the same time (Cargo runs this script twice in one build when
//! a proc-macro crate and a normal crate both depend on it) wait for one
//! another instead of compiling twice. Changed sources give a new key, so a
//! stale library is never linked; nothing is fetched over the network.
//!
//! With the feature `cli` (enabled by `cargo-vorn`), the command-line tool's
//! library `vorn-cli` is built, watched and cached as well; crates that only
//! use the macros never build it.
//!
//! Environment:
//! - `VORN_CMAKE_BUILD_TYPE`: the CMake build type (default `Release`);
//! - `NUM_JOBS` (set by Cargo): parallel build jobs;
//! - `VORN_CPP_CACHE_DIR`: where the cache lives (default
//!   `$XDG_CACHE_HOME/vorn/cpp`, else `$HOME/.cache/vorn/cpp`);
//! - `VORN_CPP_CACHE`: `0`, `off` or `false` turns the cache off (the
//!   libraries are then built in `OUT_DIR` and linked from there);
//! - `VORN_CPP_BUILD_DIR`: an already configured CMake build tree of these
//!   sources (without sanitizers) to build and link instead of a tree of our
//!   own in `OUT_DIR`; the test script passes its own to avoid a second build.
//!
//! A missing system dependency stops the build with the Debian package to
//! install.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};
use std::time::{SystemTime, UNIX_EPOCH};

/// The static libraries every dependent links, in link order (dependents
/// first), each with its directory in the build tree.
const CORE_LIBRARIES: &[(&str, &str)] = &[("vorn-mysql", "vorn-mysql"), ("vorn-core", "vorn-core")];

/// System libraries the C++ libraries depend on, in link order.
const SYSTEM_LIBRARIES: &[&str] = &["ssl", "crypto", "stdc++", "pthread"];

/// Every static library, with its directory in the build tree: what a cache
/// entry holds, in the same layout.
const ALL_LIBRARIES: &[(&str, &str)] = &[
    ("vorn-macros-core", "vorn-macros-core"),
    ("vorn-icu", "vorn-icu"),
    ("vorn-mysql", "vorn-mysql"),
    ("vorn-core", "vorn-core"),
];

/// Part of every cache key; raised when what an entry holds, or how this
/// script configures CMake, changes.
const CACHE_FORMAT: &str = "vorn-cpp-cache 2";

/// Environment variables the C++ build reads; their values are part of the
/// cache key.
const BUILD_ENVIRONMENT: &[&str] = &[
    "CC", "CXX", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "CMAKE",
];

/// The version headers of the system libraries the C++ is compiled against,
/// looked for in the system include directories; their contents are part of
/// the cache key, so an upgraded library gives a new entry.
const SYSTEM_HEADERS: &[&str] = &[
    "fmt/core.h",
    "fmt/base.h",
    "asio/version.hpp",
    "openssl/opensslv.h",
    "nlohmann/json.hpp",
    "unicode/uvernum.h",
    "CLI/Version.hpp",
];
const SYSTEM_INCLUDE_DIRS: &[&str] = &["/usr/local/include", "/usr/include"];

/// Directories and files whose edits must rebuild the core.
const WATCHED: &[&str] = &[
    "CMakeLists.txt",
    "cmake",
    "vorn-core/CMakeLists.txt",
    "vorn-core/src",
    "vorn-mysql/CMakeLists.txt",
    "vorn-mysql/src",
    "vorn-icu/CMakeLists.txt",
    "vorn-icu/src",
    "vorn-macros-core/CMakeLists.txt",
    "vorn-macros-core/src",
];

/// What the feature `cli` adds: its library (first in link order) and its
/// sources.
const CLI_LIBRARY: (&str, &str) = ("vorn-cli", "vorn-cli");
const CLI_WATCHED: &[&str] = &["vorn-cli/CMakeLists.txt", "vorn-cli/src"];

fn cli() -> bool {
    env::var_os("CARGO_FEATURE_CLI").is_some()
}

fn all_libraries() -> Vec<(&'static str, &'static str)> {
    let mut libraries = Vec::new();
    if cli() {
        libraries.push(CLI_LIBRARY);
    }
    libraries.extend_from_slice(ALL_LIBRARIES);
    libraries
}

fn watched() -> Vec<&'static str> {
    let mut paths = WATCHED.to_vec();
    if cli() {
        paths.extend_from_slice(CLI_WATCHED);
    }
    paths
}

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

    for path in watched() {
        println!("cargo:rerun-if-changed={}", source_dir.join(path).display());
    }
    for name in [
        "VORN_CMAKE_BUILD_TYPE",
        "VORN_CPP_BUILD_DIR",
        "VORN_CPP_CACHE",
        "VORN_CPP_CACHE_DIR",
    ]
    .iter()
    .chain(BUILD_ENVIRONMENT)
    {
        println!("cargo:rerun-if-env-changed={name}");
    }

    let build_type = env::var("VORN_CMAKE_BUILD_TYPE")
        .ok()
        .filter(|t| !t.is_empty())
        .unwrap_or_else(|| "Release".to_owned());

    let own_build = out_dir.join("cmake-build");
    let build_dir = match (&shared_build, cache_dir()) {
        (Some(shared), _) => {
            build(shared);
            shared.clone()
        }
        (None, Some(cache)) => {
            let key = cache_key(&source_dir, &build_type);
            match cached_build(&cache, &key, &source_dir, &own_build, &build_type) {
                Ok(entry) => entry,
                Err(err) => {
                    println!(
                        "cargo:warning=the C++ build cache in {} is not usable ({err}); building without it",
                        cache.display()
                    );
                    configure(&source_dir, &own_build, &build_type);
                    build(&own_build);
                    own_build
                }
            }
        }
        (None, None) => {
            configure(&source_dir, &own_build, &build_type);
            build(&own_build);
            own_build
        }
    };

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

/// The cache directory, or none when the cache is turned off or there is no
/// home directory to put it in.
fn cache_dir() -> Option<PathBuf> {
    if let Ok(setting) = env::var("VORN_CPP_CACHE") {
        if matches!(
            setting.to_ascii_lowercase().as_str(),
            "0" | "off" | "false" | "no"
        ) {
            return None;
        }
    }
    let non_empty = |name: &str| {
        env::var_os(name)
            .filter(|v| !v.is_empty())
            .map(PathBuf::from)
    };
    if let Some(dir) = non_empty("VORN_CPP_CACHE_DIR") {
        return Some(dir);
    }
    let base =
        non_empty("XDG_CACHE_HOME").or_else(|| non_empty("HOME").map(|h| h.join(".cache")))?;
    Some(base.join("vorn").join("cpp"))
}

/// The entry for `key`, built first when it is not in the cache yet.
fn cached_build(
    cache: &Path,
    key: &str,
    source_dir: &Path,
    own_build: &Path,
    build_type: &str,
) -> std::io::Result<PathBuf> {
    let entry = cache.join(key);
    if entry_complete(&entry) {
        return Ok(entry);
    }
    fs::create_dir_all(cache)?;
    // Held until the entry is in place; a build of the same key waits here
    // and then finds the entry.
    let lock = fs::File::create(cache.join(format!("{key}.lock")))?;
    lock.lock()?;
    if entry_complete(&entry) {
        return Ok(entry);
    }
    // Whatever is left of an earlier build of this key (an entry missing a
    // library, a temporary directory of a build that was killed) can go:
    // nobody else builds this key while the lock is held.
    if entry.exists() {
        fs::remove_dir_all(&entry)?;
    }
    let temp_prefix = format!(".tmp-{key}-");
    for found in fs::read_dir(cache)?.flatten() {
        if found
            .file_name()
            .to_string_lossy()
            .starts_with(&temp_prefix)
        {
            let _ = fs::remove_dir_all(found.path());
        }
    }

    configure(source_dir, own_build, build_type);
    build(own_build);

    let nanos = SystemTime::now()
        .duration_since(UNIX_EPOCH)
        .map(|d| d.as_nanos())
        .unwrap_or(0);
    let temp = cache.join(format!("{temp_prefix}{}-{nanos}", std::process::id()));
    let published = publish(own_build, &temp, &entry);
    if published.is_err() {
        let _ = fs::remove_dir_all(&temp);
    }
    published?;
    Ok(entry)
}

fn entry_complete(entry: &Path) -> bool {
    all_libraries()
        .iter()
        .all(|(dir, name)| entry.join(dir).join(format!("lib{name}.a")).is_file())
}

/// Copies the libraries of `build_dir` into `temp` and renames it to `entry`.
fn publish(build_dir: &Path, temp: &Path, entry: &Path) -> std::io::Result<()> {
    for (dir, name) in all_libraries() {
        let file = format!("lib{name}.a");
        fs::create_dir_all(temp.join(dir))?;
        fs::copy(build_dir.join(dir).join(&file), temp.join(dir).join(&file))?;
        fs::File::open(temp.join(dir).join(&file))?.sync_all()?;
    }
    fs::rename(temp, entry)
}

/// The cache key: a hash of everything that goes into the libraries.
fn cache_key(source_dir: &Path, build_type: &str) -> String {
    let mut hash = Fnv128::new();
    hash.field(CACHE_FORMAT.as_bytes());
    hash.field(build_type.as_bytes());
    for name in BUILD_ENVIRONMENT {
        hash.field(name.as_bytes());
        hash.field(env::var_os(name).unwrap_or_default().as_encoded_bytes());
    }
    let compiler = env::var_os("CXX")
        .filter(|c| !c.is_empty())
        .unwrap_or_else(|| OsString::from("c++"));
    hash.field(compiler_path(&compiler).as_os_str().as_encoded_bytes());
    hash.field(&tool_output(Command::new(&compiler).arg("--version")));
    hash.field(&tool_output(cmake().arg("--version")));
    for header in SYSTEM_HEADERS {
        let found = SYSTEM_INCLUDE_DIRS
            .iter()
            .map(|dir| Path::new(dir).join(header))
            .find(|path| path.is_file());
        hash.field(header.as_bytes());
        hash.field(
            &found
                .and_then(|path| fs::read(path).ok())
                .unwrap_or_default(),
        );
    }
    let mut files = Vec::new();
    for path in watched() {
        collect_files(&source_dir.join(path), &mut files);
    }
    files.sort();
    for file in files {
        let relative = file.strip_prefix(source_dir).unwrap_or(&file);
        hash.field(relative.as_os_str().as_encoded_bytes());
        hash.field(&fs::read(&file).unwrap_or_default());
    }
    hash.hex()
}

/// Where `program` is found on `PATH` (itself when it names a path).
fn compiler_path(program: &OsString) -> PathBuf {
    let program = PathBuf::from(program);
    if program.components().count() > 1 {
        return fs::canonicalize(&program).unwrap_or(program);
    }
    env::var_os("PATH")
        .iter()
        .flat_map(env::split_paths)
        .map(|dir| dir.join(&program))
        .find(|candidate| candidate.is_file())
        .map(|found| fs::canonicalize(&found).unwrap_or(found))
        .unwrap_or(program)
}

/// What a tool prints, or nothing when it cannot run.
fn tool_output(command: &mut Command) -> Vec<u8> {
    match command.output() {
        Ok(output) => [output.stdout, output.stderr].concat(),
        Err(_) => Vec::new(),
    }
}

fn collect_files(path: &Path, out: &mut Vec<PathBuf>) {
    if path.is_file() {
        out.push(path.to_path_buf());
        return;
    }
    if let Ok(entries) = fs::read_dir(path) {
        for entry in entries.flatten() {
            collect_files(&entry.path(), out);
        }
    }
}

/// FNV-1a over 128 bits, with every field preceded by its length so that
/// two different lists of fields never hash the same bytes.
struct Fnv128(u128);

impl Fnv128 {
    fn new() -> Self {
        Fnv128(0x6c62272e07bb014262b821756295c58d)
    }

    fn bytes(&mut self, bytes: &[u8]) {
        const PRIME: u128 = 0x0000000001000000000000000000013B;
        let mut state = self.0;
        for &byte in bytes {
            state ^= u128::from(byte);
            state = state.wrapping_mul(PRIME);
        }
        self.0 = state;
    }

    fn field(&mut self, bytes: &[u8]) {
        self.bytes(&(bytes.len() as u64).to_le_bytes());
        self.bytes(bytes);
    }

    fn hex(&self) -> String {
        format!("{:032x}", self.0)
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
    if cli() {
        command.arg(CLI_LIBRARY.0);
    }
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
