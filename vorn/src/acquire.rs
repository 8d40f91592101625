//! `Acquire`: something that hands out a connection for a while.
//!
//! Operations that need one connection for several statements in a row (the
//! migrator) take an `Acquire` rather than an executor: a `&mut
//! MySqlConnection` lends itself, and a `&MySqlPool` lends one of its
//! connections, which goes back when the guard is dropped.

use std::ops::DerefMut;

use crate::error::Error;
use crate::executor::BoxFuture;
use crate::mysql::{MySqlConnection, MySqlPool, PoolConnection};

/// Gives a connection, held until the returned guard is dropped.
pub trait Acquire<'a>: Send {
    /// The connection, or a guard that derefs to one.
    type Connection: DerefMut<Target = MySqlConnection> + Send + 'a;

    /// The connection to use; waits for one if none is free.
    fn acquire(self) -> BoxFuture<'a, Result<Self::Connection, Error>>;
}

impl<'a> Acquire<'a> for &'a mut MySqlConnection {
    type Connection = &'a mut MySqlConnection;

    fn acquire(self) -> BoxFuture<'a, Result<Self::Connection, Error>> {
        Box::pin(std::future::ready(Ok(self)))
    }
}

impl<'a> Acquire<'a> for &'a MySqlPool {
    type Connection = PoolConnection;

    fn acquire(self) -> BoxFuture<'a, Result<Self::Connection, Error>> {
        Box::pin(MySqlPool::acquire(self))
    }
}
