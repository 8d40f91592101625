//! What the live tests share: the test MariaDB that `scripts/test.sh` starts
//! (its plain server, over TCP or its Unix socket), skipping a test when it
//! is not running, and a current-thread runtime to drive futures on.

// Each test crate uses only part of this.
#![allow(dead_code, unused_macros)]

/// The test user that logs in with a password (`mysql_native_password`).
pub const NATIVE: &str = "vorn_native:native-pass";

/// What a live test says when there is no server to run against.
pub const NO_SERVER: &str = "no test MariaDB server (run through scripts/test.sh); skipping";

/// The plain server's URL for `credentials` (`user` or `user:password`) and
/// the database `vorn_test`, followed by `query` (`""` or `?key=value...`);
/// nothing without a server.
pub fn server_url(credentials: &str, query: &str) -> Option<String> {
    let port = std::env::var("VORN_TEST_MARIADB_PLAIN_PORT").ok()?;
    let host = std::env::var("VORN_TEST_MARIADB_HOST").unwrap_or_else(|_| "127.0.0.1".into());
    Some(format!(
        "mysql://{credentials}@{host}:{port}/vorn_test{query}"
    ))
}

/// [`server_url`] for [`NATIVE`].
pub fn native_url(query: &str) -> Option<String> {
    server_url(NATIVE, query)
}

/// The plain server's Unix socket, over which root logs in without a
/// password; nothing without a server.
pub fn plain_socket() -> Option<String> {
    std::env::var("VORN_TEST_MARIADB_PLAIN_SOCKET").ok()
}

/// The value of a `server_url`-like option, or a skipped test: the test
/// returns after saying that there is no server.
macro_rules! require_server {
    ($url:expr) => {
        match $url {
            Some(url) => url,
            None => {
                eprintln!("{}", crate::common::NO_SERVER);
                return;
            }
        }
    };
}

/// Runs `future` on a current-thread tokio runtime (with its I/O driver).
pub fn block_on<F: std::future::Future>(future: F) -> F::Output {
    tokio::runtime::Builder::new_current_thread()
        .enable_io()
        .build()
        .unwrap()
        .block_on(future)
}

/// The SQL state of a server error; nothing for any other error.
pub fn sql_state(error: &vorn::Error) -> Option<String> {
    error
        .as_database_error()?
        .code()
        .map(|code| code.into_owned())
}
