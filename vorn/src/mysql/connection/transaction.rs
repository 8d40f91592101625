//! Transactions: a guard over one level (BEGIN on a connection, a savepoint
//! inside another transaction). Committing or rolling back ends the guard;
//! dropping it while open rolls the level back without waiting (the rollback
//! runs on the C++ side before the connection's next statement).

use std::ops::{Deref, DerefMut};

use super::{ffi, MySqlConnection, Operation, PoolConnection};
use crate::error::Error;
use crate::executor::{BoxStream, Either, Execute, Executor};
use crate::mysql::{MySql, MySqlQueryResult, MySqlRow};

enum Holder<'c> {
    Borrowed(&'c mut MySqlConnection),
    Pooled(PoolConnection),
}

/// One level of a transaction; it derefs to the [`MySqlConnection`] it runs
/// on.
pub struct Transaction<'c> {
    connection: Holder<'c>,
    // The connection's transaction depth this level is.
    depth: u32,
    open: bool,
}

impl std::fmt::Debug for Transaction<'_> {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("Transaction")
            .field("depth", &self.depth)
            .field("open", &self.open)
            .finish()
    }
}

/// Runs a transaction statement (begin, commit, rollback) on `connection`.
async fn run(
    connection: &mut MySqlConnection,
    start: impl FnOnce(*mut ffi::VornConnection, ffi::VornWaker) -> *mut ffi::VornOperation,
) -> Result<(), Error> {
    let operation = {
        let raw = connection.raw.as_ptr();
        Operation::start(|waker| start(raw, waker))?
    };
    operation.await.map(drop)
}

async fn begin_on(connection: &mut MySqlConnection) -> Result<(), Error> {
    // SAFETY: the connection is live and held exclusively.
    run(connection, |raw, waker| unsafe {
        ffi::vorn_connection_begin(raw, waker)
    })
    .await
}

impl MySqlConnection {
    /// Begins a transaction (BEGIN) on this connection.
    pub async fn begin(&mut self) -> Result<Transaction<'_>, Error> {
        begin_on(self).await?;
        Ok(Transaction {
            connection: Holder::Borrowed(self),
            depth: 1,
            open: true,
        })
    }
}

impl<'c> Transaction<'c> {
    pub(crate) async fn begin_pooled(mut connection: PoolConnection) -> Result<Self, Error> {
        begin_on(&mut connection).await?;
        Ok(Transaction {
            connection: Holder::Pooled(connection),
            depth: 1,
            open: true,
        })
    }

    /// Begins a nested level: a savepoint inside this transaction.
    pub async fn begin(&mut self) -> Result<Transaction<'_>, Error> {
        let depth = self.depth + 1;
        let connection: &mut MySqlConnection = self;
        begin_on(connection).await?;
        Ok(Transaction {
            connection: Holder::Borrowed(connection),
            depth,
            open: true,
        })
    }

    /// Commits this level (COMMIT, or the release of its savepoint). A
    /// transaction the server rolled back on a deadlock reports that error.
    pub async fn commit(mut self) -> Result<(), Error> {
        // SAFETY: the connection is live and held exclusively.
        run(&mut self, |raw, waker| unsafe {
            ffi::vorn_connection_commit(raw, waker)
        })
        .await?;
        // Only now: a commit that failed (or whose future was dropped) is
        // rolled back when the guard goes.
        self.open = false;
        Ok(())
    }

    /// Rolls this level back.
    pub async fn rollback(mut self) -> Result<(), Error> {
        let depth = self.depth;
        self.open = false;
        // SAFETY: the connection is live and held exclusively.
        run(&mut self, |raw, waker| unsafe {
            ffi::vorn_connection_rollback(raw, depth, waker)
        })
        .await
    }
}

impl Drop for Transaction<'_> {
    fn drop(&mut self) {
        if !self.open {
            return;
        }
        let depth = self.depth;
        let connection: &mut MySqlConnection = self;
        let raw = connection.raw.as_ptr();
        // The operation is dropped at once: the rollback still runs, after
        // what was submitted before and before anything submitted later, and
        // leaves a level a commit already ended alone.
        // SAFETY: the connection is live and held exclusively.
        let _ =
            Operation::start(|waker| unsafe { ffi::vorn_connection_rollback(raw, depth, waker) });
    }
}

impl Deref for Transaction<'_> {
    type Target = MySqlConnection;
    fn deref(&self) -> &MySqlConnection {
        match &self.connection {
            Holder::Borrowed(connection) => connection,
            Holder::Pooled(connection) => connection,
        }
    }
}

impl DerefMut for Transaction<'_> {
    fn deref_mut(&mut self) -> &mut MySqlConnection {
        match &mut self.connection {
            Holder::Borrowed(connection) => connection,
            Holder::Pooled(connection) => connection,
        }
    }
}

impl<'c, 't> Executor<'c> for &'c mut Transaction<'t> {
    type Database = MySql;

    fn fetch_many<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> BoxStream<'e, Result<Either<MySqlQueryResult, MySqlRow>, Error>>
    where
        'c: 'e,
        E: 'q + Execute<'q, MySql>,
    {
        let connection: &'c mut MySqlConnection = self;
        connection.fetch_many(query)
    }
}
