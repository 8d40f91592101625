//! A pool of connections shared by many tasks, over the C++ pool
//! (`vorn-mysql/src/pool/`), which keeps the queue, the limits and the timers.
//!
//! A [`PoolConnection`] is a connection the pool lent; dropping it gives the
//! connection back without waiting (the pool drains it and rolls back an open
//! transaction first when needed).

use std::ops::{Deref, DerefMut};
use std::pin::Pin;
use std::ptr::NonNull;
use std::sync::Arc;
use std::task::{Context, Poll};
use std::time::Duration;

use futures_core::Stream;

use super::{ffi, init_runtime, take_error, MySqlConnectOptions, MySqlConnection, Operation};
use super::{MySqlStatementStream, StatementKind, Transaction};
use crate::error::Error;
use crate::executor::{BoxFuture, BoxStream, Either, Execute, Executor};
use crate::mysql::{MySql, MySqlArguments, MySqlQueryResult, MySqlRow};

/// How a pool is built: its limits and timers. The defaults: at most 10
/// connections, none kept open when idle, `acquire` waits 30 seconds, an idle
/// connection is closed after 10 minutes and any connection after 30, and a
/// connection idle for 500 ms or more is pinged before it is lent.
#[derive(Debug, Clone)]
pub struct MySqlPoolOptions {
    max_connections: u32,
    min_connections: u32,
    acquire_timeout: Duration,
    idle_timeout: Option<Duration>,
    max_lifetime: Option<Duration>,
    test_before_acquire: bool,
    test_after_idle: Duration,
}

impl Default for MySqlPoolOptions {
    fn default() -> Self {
        MySqlPoolOptions {
            max_connections: 10,
            min_connections: 0,
            acquire_timeout: Duration::from_secs(30),
            idle_timeout: Some(Duration::from_secs(10 * 60)),
            max_lifetime: Some(Duration::from_secs(30 * 60)),
            test_before_acquire: true,
            test_after_idle: Duration::from_millis(500),
        }
    }
}

impl MySqlPoolOptions {
    /// The default options.
    pub fn new() -> Self {
        Self::default()
    }

    /// The most connections open at once, counting those being opened.
    pub fn max_connections(mut self, max: u32) -> Self {
        self.max_connections = max;
        self
    }

    /// Connections kept open even when idle.
    pub fn min_connections(mut self, min: u32) -> Self {
        self.min_connections = min;
        self
    }

    /// How long `acquire` waits before `Error::PoolTimedOut`.
    pub fn acquire_timeout(mut self, timeout: Duration) -> Self {
        self.acquire_timeout = timeout;
        self
    }

    /// How long a connection beyond the minimum may stay idle (`None`: for
    /// ever).
    pub fn idle_timeout(mut self, timeout: impl Into<Option<Duration>>) -> Self {
        self.idle_timeout = timeout.into();
        self
    }

    /// How old a connection may grow before it is closed (`None`: no limit).
    pub fn max_lifetime(mut self, lifetime: impl Into<Option<Duration>>) -> Self {
        self.max_lifetime = lifetime.into();
        self
    }

    /// Whether an idle connection is pinged before it is lent (see
    /// [`test_after_idle`](Self::test_after_idle)).
    pub fn test_before_acquire(mut self, test: bool) -> Self {
        self.test_before_acquire = test;
        self
    }

    /// With [`test_before_acquire`](Self::test_before_acquire), how long a
    /// connection must have been idle to be pinged before it is lent
    /// (default 500 ms). A connection given back moments ago was working
    /// then, and pinging it would double the round trips of a busy pool; if
    /// it died meanwhile, its next statement fails and the pool discards it.
    /// `Duration::ZERO` pings every connection.
    pub fn test_after_idle(mut self, idle: Duration) -> Self {
        self.test_after_idle = idle;
        self
    }

    /// Builds the pool and opens one connection, which proves the URL and
    /// the credentials work and stays idle in the pool.
    pub async fn connect(self, url: &str) -> Result<MySqlPool, Error> {
        let options: MySqlConnectOptions = url.parse()?;
        self.connect_with(options).await
    }

    /// [`connect`](Self::connect) with parsed options.
    pub async fn connect_with(self, options: MySqlConnectOptions) -> Result<MySqlPool, Error> {
        let pool = self.connect_lazy_with(options)?;
        drop(pool.acquire().await?);
        Ok(pool)
    }

    /// Builds the pool without connecting; connections are opened when first
    /// needed (and up to the minimum in the background).
    pub fn connect_lazy(self, url: &str) -> Result<MySqlPool, Error> {
        let options: MySqlConnectOptions = url.parse()?;
        self.connect_lazy_with(options)
    }

    /// [`connect_lazy`](Self::connect_lazy) with parsed options.
    pub fn connect_lazy_with(self, options: MySqlConnectOptions) -> Result<MySqlPool, Error> {
        init_runtime();
        let millis = |d: Duration| u64::try_from(d.as_millis()).unwrap_or(u64::MAX - 1);
        let limits = ffi::VornPoolOptions {
            max_connections: self.max_connections,
            min_connections: self.min_connections,
            acquire_timeout_ms: millis(self.acquire_timeout),
            idle_timeout_ms: self.idle_timeout.map_or(u64::MAX, millis),
            max_lifetime_ms: self.max_lifetime.map_or(u64::MAX, millis),
            test_before_acquire: u8::from(self.test_before_acquire),
            test_after_idle_ms: millis(self.test_after_idle),
        };
        let mut error = ffi::VornError::empty();
        // SAFETY: both inputs are live for the call, which copies them.
        let raw = unsafe { ffi::vorn_pool_new(options.raw(), &limits, &mut error) };
        match NonNull::new(raw) {
            Some(raw) => Ok(MySqlPool {
                inner: Arc::new(PoolHandle { raw }),
            }),
            None => Err(take_error(error)),
        }
    }
}

struct PoolHandle {
    raw: NonNull<ffi::VornPool>,
}

// SAFETY: every pool function of the C interface may be called from any
// thread, at the same time.
unsafe impl Send for PoolHandle {}
// SAFETY: as above; no method needs exclusive access.
unsafe impl Sync for PoolHandle {}

impl Drop for PoolHandle {
    fn drop(&mut self) {
        // SAFETY: freed once, when the last clone goes.
        unsafe { ffi::vorn_pool_free(self.raw.as_ptr()) };
    }
}

/// A pool of connections. Clones share the pool.
#[derive(Clone)]
pub struct MySqlPool {
    inner: Arc<PoolHandle>,
}

impl std::fmt::Debug for MySqlPool {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("MySqlPool")
            .field("size", &self.size())
            .field("num_idle", &self.num_idle())
            .field("is_closed", &self.is_closed())
            .finish()
    }
}

impl MySqlPool {
    /// A pool with the default options; see [`MySqlPoolOptions::connect`].
    pub async fn connect(url: &str) -> Result<Self, Error> {
        MySqlPoolOptions::new().connect(url).await
    }

    /// A pool with the default options that connects when first needed.
    pub fn connect_lazy(url: &str) -> Result<Self, Error> {
        MySqlPoolOptions::new().connect_lazy(url)
    }

    /// Lends a connection: an idle one (pinged first, by default) or a new
    /// one, in the order the callers came. `Error::PoolTimedOut` after the
    /// acquire timeout, `Error::PoolClosed` once the pool is closed. Dropping
    /// the future gives up the place in the queue.
    pub async fn acquire(&self) -> Result<PoolConnection, Error> {
        let operation = {
            let raw = self.inner.raw.as_ptr();
            // SAFETY: the pool is live for the call.
            Operation::start(|waker| unsafe { ffi::vorn_pool_acquire(raw, waker) })?
        };
        match operation.await? {
            Some(raw) => Ok(PoolConnection {
                connection: MySqlConnection::from_lent(raw),
                pool: self.clone(),
            }),
            None => Err(Error::Protocol(
                "acquire finished without a connection".into(),
            )),
        }
    }

    /// Acquires a connection and begins a transaction on it.
    pub async fn begin(&self) -> Result<Transaction<'static>, Error> {
        Transaction::begin_pooled(self.acquire().await?).await
    }

    /// Closes the pool: every waiting and later `acquire` fails with
    /// `Error::PoolClosed`, idle connections are closed, and this returns
    /// once every lent connection came back and was closed.
    pub async fn close(&self) {
        let operation = {
            let raw = self.inner.raw.as_ptr();
            // SAFETY: the pool is live for the call.
            Operation::start(|waker| unsafe { ffi::vorn_pool_close(raw, waker) })
        };
        if let Ok(operation) = operation {
            let _ = operation.await;
        }
    }

    fn counts(&self) -> ffi::VornPoolCounts {
        let mut counts = ffi::VornPoolCounts::default();
        // SAFETY: the pool is live; the counts are plain values.
        unsafe { ffi::vorn_pool_counts(self.inner.raw.as_ptr(), &mut counts) };
        counts
    }

    /// Connections open, lent or idle (counting those being opened or
    /// closed).
    pub fn size(&self) -> u32 {
        u32::try_from(self.counts().size).unwrap_or(u32::MAX)
    }

    /// Connections idle in the pool.
    pub fn num_idle(&self) -> usize {
        self.counts().idle
    }

    /// Whether [`close`](Self::close) was called.
    pub fn is_closed(&self) -> bool {
        self.counts().closed != 0
    }
}

/// A connection lent by a pool; it derefs to [`MySqlConnection`]. Dropping it
/// gives it back.
pub struct PoolConnection {
    connection: MySqlConnection,
    pool: MySqlPool,
}

impl std::fmt::Debug for PoolConnection {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("PoolConnection").finish_non_exhaustive()
    }
}

impl Deref for PoolConnection {
    type Target = MySqlConnection;
    fn deref(&self) -> &MySqlConnection {
        &self.connection
    }
}

impl DerefMut for PoolConnection {
    fn deref_mut(&mut self) -> &mut MySqlConnection {
        &mut self.connection
    }
}

impl PoolConnection {
    /// Closes the connection instead of giving it back; the pool's size
    /// drops.
    pub async fn close(self) -> Result<(), Error> {
        self.connection.close().await
    }

    /// Begins a transaction that owns this connection.
    pub async fn begin(self) -> Result<Transaction<'static>, Error> {
        Transaction::begin_pooled(self).await
    }

    /// The pool the connection came from.
    pub fn pool(&self) -> &MySqlPool {
        &self.pool
    }
}

impl<'c> Executor<'c> for &'c mut PoolConnection {
    type Database = MySql;

    fn fetch_many<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> BoxStream<'e, Result<Either<MySqlQueryResult, MySqlRow>, Error>>
    where
        'c: 'e,
        E: 'q + Execute<'q, MySql>,
    {
        (&mut self.connection).fetch_many(query)
    }
}

impl<'p> Executor<'p> for &'p MySqlPool {
    type Database = MySql;

    fn fetch_many<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> BoxStream<'e, Result<Either<MySqlQueryResult, MySqlRow>, Error>>
    where
        'p: 'e,
        E: 'q + Execute<'q, MySql>,
    {
        let (sql, arguments) = query.into_parts();
        let pool = self.clone();
        match arguments {
            Ok(arguments) => Box::pin(PoolStatement::Acquiring {
                acquire: Box::pin(async move { pool.acquire().await }),
                sql,
                arguments,
            }),
            Err(error) => Box::pin(MySqlStatementStream::failed(error)),
        }
    }
}

/// A statement on a connection the pool lends for its length: the acquire,
/// then the statement's stream, which owns the connection until it ends.
enum PoolStatement<'q> {
    Acquiring {
        acquire: BoxFuture<'static, Result<PoolConnection, Error>>,
        sql: &'q str,
        arguments: Option<MySqlArguments>,
    },
    // The stream is dropped before the connection goes back.
    Running {
        stream: MySqlStatementStream<'static>,
        _connection: PoolConnection,
    },
    Done,
}

impl Stream for PoolStatement<'_> {
    type Item = Result<Either<MySqlQueryResult, MySqlRow>, Error>;

    fn poll_next(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<Self::Item>> {
        loop {
            match &mut *self {
                PoolStatement::Acquiring {
                    acquire,
                    sql,
                    arguments,
                } => {
                    let mut connection = match acquire.as_mut().poll(cx) {
                        Poll::Pending => return Poll::Pending,
                        Poll::Ready(Err(error)) => {
                            *self = PoolStatement::Done;
                            return Poll::Ready(Some(Err(error)));
                        }
                        Poll::Ready(Ok(connection)) => connection,
                    };
                    let kind = match arguments {
                        Some(arguments) => StatementKind::Prepared(arguments),
                        None => StatementKind::Text,
                    };
                    // The handle is the C++ connection's, not an address
                    // inside `connection`, so moving it below is fine.
                    let reactor = connection
                        .connection
                        .reactor
                        .current(connection.connection.raw);
                    let stream = MySqlStatementStream::start(
                        connection.connection.raw,
                        &connection.connection.statements,
                        reactor,
                        sql,
                        kind,
                    );
                    *self = PoolStatement::Running {
                        stream,
                        _connection: connection,
                    };
                }
                PoolStatement::Running { stream, .. } => {
                    let item = Pin::new(stream).poll_next(cx);
                    if let Poll::Ready(None) = item {
                        *self = PoolStatement::Done;
                    }
                    return item;
                }
                PoolStatement::Done => return Poll::Ready(None),
            }
        }
    }
}
