//! What runs statements: the `Executor` trait, and `Execute`, what it runs.
//!
//! An executor is taken by value, so it is a reference to something that can
//! run a statement: `&mut MySqlConnection` now; a pool, a pooled connection
//! and a transaction are executors the same way. One required method,
//! `fetch_many`, streams everything a statement returns; the others are built
//! on it.

use std::fmt::Debug;
use std::future::{poll_fn, Future};
use std::pin::Pin;

use futures_core::Stream;

use crate::database::Database;
use crate::error::Error;

/// A boxed future that may move between threads.
pub type BoxFuture<'a, T> = Pin<Box<dyn Future<Output = T> + Send + 'a>>;
/// A boxed stream that may move between threads.
pub type BoxStream<'a, T> = Pin<Box<dyn Stream<Item = T> + Send + 'a>>;

/// One of two things: a statement's result (`Left`) or a row (`Right`).
#[derive(Debug, Clone, PartialEq, Eq)]
pub enum Either<L, R> {
    /// The first kind (a statement's result).
    Left(L),
    /// The second kind (a row).
    Right(R),
}

/// A statement to run: its SQL text and, unless it is plain SQL, its bind
/// arguments. With arguments (even none) it is prepared and executed in the
/// binary protocol; plain SQL (a `&str`) goes as text, several statements
/// allowed.
pub trait Execute<'q, DB: Database>: Send + Sized {
    /// The SQL text.
    fn sql(&self) -> &'q str;

    /// The SQL and the arguments (`None` for plain SQL); an argument that
    /// failed to encode is an `Error::Encode`.
    fn into_parts(self) -> (&'q str, Result<Option<DB::Arguments<'q>>, Error>);
}

impl<'q, DB: Database> Execute<'q, DB> for &'q str {
    fn sql(&self) -> &'q str {
        self
    }

    fn into_parts(self) -> (&'q str, Result<Option<DB::Arguments<'q>>, Error>) {
        (self, Ok(None))
    }
}

/// Something that runs statements.
pub trait Executor<'c>: Send + Debug + Sized {
    /// The database the statement is for.
    type Database: Database;

    /// Every result and row of the statement, in order: a `Left` for each
    /// statement that finished (what it changed), a `Right` for each row.
    /// Dropping the stream early is safe; the rest is discarded before the
    /// next statement runs.
    fn fetch_many<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> BoxStream<
        'e,
        Result<
            Either<<Self::Database as Database>::QueryResult, <Self::Database as Database>::Row>,
            Error,
        >,
    >
    where
        'c: 'e,
        E: 'q + Execute<'q, Self::Database>;

    /// Runs the statement and sums what it changed (rows are read and
    /// dropped).
    fn execute<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> BoxFuture<'e, Result<<Self::Database as Database>::QueryResult, Error>>
    where
        'c: 'e,
        E: 'q + Execute<'q, Self::Database>,
    {
        let mut stream = self.fetch_many(query);
        Box::pin(async move {
            let mut total = <Self::Database as Database>::QueryResult::default();
            while let Some(item) = next(&mut stream).await {
                if let Either::Left(done) = item? {
                    total.extend(std::iter::once(done));
                }
            }
            Ok(total)
        })
    }

    /// The rows of the statement, as a stream.
    fn fetch<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> BoxStream<'e, Result<<Self::Database as Database>::Row, Error>>
    where
        'c: 'e,
        E: 'q + Execute<'q, Self::Database>,
    {
        Box::pin(Rows {
            inner: self.fetch_many(query),
        })
    }

    /// Every row of the statement.
    fn fetch_all<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> BoxFuture<'e, Result<Vec<<Self::Database as Database>::Row>, Error>>
    where
        'c: 'e,
        E: 'q + Execute<'q, Self::Database>,
    {
        let mut stream = self.fetch(query);
        Box::pin(async move {
            let mut rows = Vec::new();
            while let Some(row) = next(&mut stream).await {
                rows.push(row?);
            }
            Ok(rows)
        })
    }

    /// The first row, if any; the rest of the result is discarded.
    fn fetch_optional<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> BoxFuture<'e, Result<Option<<Self::Database as Database>::Row>, Error>>
    where
        'c: 'e,
        E: 'q + Execute<'q, Self::Database>,
    {
        let mut stream = self.fetch(query);
        Box::pin(async move { next(&mut stream).await.transpose() })
    }

    /// The first row; `Error::RowNotFound` when there is none.
    fn fetch_one<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> BoxFuture<'e, Result<<Self::Database as Database>::Row, Error>>
    where
        'c: 'e,
        E: 'q + Execute<'q, Self::Database>,
    {
        let row = self.fetch_optional(query);
        Box::pin(async move { row.await?.ok_or(Error::RowNotFound) })
    }
}

/// The next item of a stream.
pub(crate) async fn next<S: Stream + Unpin>(stream: &mut S) -> Option<S::Item> {
    poll_fn(|cx| Pin::new(&mut *stream).poll_next(cx)).await
}

/// The rows of a `fetch_many` stream.
pub(crate) struct Rows<S> {
    pub(crate) inner: S,
}

impl<S, Q, R> Stream for Rows<S>
where
    S: Stream<Item = Result<Either<Q, R>, Error>> + Unpin,
{
    type Item = Result<R, Error>;

    fn poll_next(
        mut self: Pin<&mut Self>,
        cx: &mut std::task::Context<'_>,
    ) -> std::task::Poll<Option<Self::Item>> {
        use std::task::Poll;
        loop {
            match Pin::new(&mut self.inner).poll_next(cx) {
                Poll::Ready(Some(Ok(Either::Left(_)))) => continue,
                Poll::Ready(Some(Ok(Either::Right(row)))) => return Poll::Ready(Some(Ok(row))),
                Poll::Ready(Some(Err(err))) => return Poll::Ready(Some(Err(err))),
                Poll::Ready(None) => return Poll::Ready(None),
                Poll::Pending => return Poll::Pending,
            }
        }
    }
}
