//! Connections: opening, checking and closing them.

use crate::database::Database;
use crate::error::Error;
use crate::executor::BoxFuture;

/// One connection to a database server. Statements run on it through
/// `&mut` (see `Executor`).
pub trait Connection: Send + Sized {
    type Database: Database;
    /// The options a connection is opened with; parsed from a URL.
    type Options: std::str::FromStr<Err = Error> + Clone + Send + Sync;

    /// Opens a connection to the server named by the URL.
    fn connect(url: &str) -> BoxFuture<'_, Result<Self, Error>>;

    /// Opens a connection with the given options.
    fn connect_with(options: &Self::Options) -> BoxFuture<'_, Result<Self, Error>>;

    /// Closes the connection, telling the server first.
    fn close(self) -> BoxFuture<'static, Result<(), Error>>;

    /// Checks that the server answers.
    fn ping(&mut self) -> BoxFuture<'_, Result<(), Error>>;
}
