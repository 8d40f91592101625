//! The query values that the query macros and the unchecked functions
//! (`query`, `query_as`, `query_scalar`) build.
//!
//! A query value holds the SQL text and the encoded bind arguments (or the
//! error that encoding them raised) together with the way each result row
//! becomes a Rust value. `execute`, `fetch`, `fetch_all`, `fetch_one` and
//! `fetch_optional` run it on any executor (`&mut MySqlConnection`); the row
//! mapping can also be applied to rows at hand with `map_row`/`map_rows`.

use std::marker::PhantomData;
use std::pin::Pin;
use std::task::{Context, Poll};

use futures_core::Stream;

use crate::arguments::Arguments;
use crate::database::Database;
use crate::decode::Decode;
use crate::encode::Encode;
use crate::error::{BoxDynError, Error};
use crate::executor::{next, BoxStream, Execute, Executor};
use crate::from_row::FromRow;
use crate::row::Row;
use crate::types::Type;

/// A statement with its bind arguments.
#[must_use = "a query does nothing unless it is used"]
pub struct Query<'q, DB: Database, A> {
    sql: &'q str,
    arguments: Result<A, BoxDynError>,
    database: PhantomData<DB>,
}

/// A statement whose rows are turned into values of type `O` by `F`.
#[must_use = "a query does nothing unless it is used"]
pub struct Map<'q, DB: Database, F, A> {
    query: Query<'q, DB, A>,
    mapper: F,
}

/// A statement whose rows each hold one column, decoded as `O`.
#[must_use = "a query does nothing unless it is used"]
pub struct QueryScalar<'q, DB: Database, O, A> {
    query: Query<'q, DB, A>,
    // Built by a query macro, which checked the column against `O` at
    // compile time: decoding does not check it again.
    checked: bool,
    output: PhantomData<fn() -> O>,
}

/// A statement whose rows are built into `O` by its `FromRow`.
#[must_use = "a query does nothing unless it is used"]
pub struct QueryAs<'q, DB: Database, O, A> {
    query: Query<'q, DB, A>,
    output: PhantomData<fn() -> O>,
}

/// An unchecked statement, for SQL built at run time; arguments are added
/// with `bind`. It runs as a prepared statement.
///
/// ```
/// let q = vorn::query("SELECT ? + 1").bind(41_i64);
/// assert_eq!(q.sql(), "SELECT ? + 1");
/// assert_eq!(q.arguments().unwrap().len(), 1);
/// ```
pub fn query<DB: Database>(sql: &str) -> Query<'_, DB, DB::Arguments<'_>> {
    Query {
        sql,
        arguments: Ok(Default::default()),
        database: PhantomData,
    }
}

/// An unchecked statement whose rows are built into `O` by its `FromRow`.
pub fn query_as<DB, O>(sql: &str) -> QueryAs<'_, DB, O, DB::Arguments<'_>>
where
    DB: Database,
    O: for<'r> FromRow<'r, DB::Row>,
{
    QueryAs {
        query: query(sql),
        output: PhantomData,
    }
}

/// An unchecked statement whose rows each hold one column, decoded as `O`
/// after checking at run time that `O` can decode the column's SQL type.
pub fn query_scalar<DB, O>(sql: &str) -> QueryScalar<'_, DB, O, DB::Arguments<'_>>
where
    DB: Database,
    O: for<'r> Decode<'r, DB> + Type<DB>,
{
    QueryScalar {
        query: query(sql),
        checked: false,
        output: PhantomData,
    }
}

/// The query of a record-producing query macro. `arguments` is the filled
/// argument buffer or the error raised while encoding an argument.
#[doc(hidden)]
pub fn __query_with_result<'q, DB, A>(
    sql: &'q str,
    arguments: Result<A, BoxDynError>,
) -> Query<'q, DB, A>
where
    DB: Database,
    A: crate::arguments::Arguments<'q, Database = DB>,
{
    Query {
        sql,
        arguments,
        database: PhantomData,
    }
}

/// The query of a scalar query macro.
#[doc(hidden)]
pub fn __query_scalar_with_result<'q, DB, O, A>(
    sql: &'q str,
    arguments: Result<A, BoxDynError>,
) -> QueryScalar<'q, DB, O, A>
where
    DB: Database,
    A: crate::arguments::Arguments<'q, Database = DB>,
{
    QueryScalar {
        query: __query_with_result(sql, arguments),
        checked: true,
        output: PhantomData,
    }
}

impl<'q, DB: Database, A> Query<'q, DB, A> {
    /// The SQL text.
    pub fn sql(&self) -> &'q str {
        self.sql
    }

    /// The encoded arguments, or the error that encoding one of them raised.
    pub fn arguments(&self) -> Result<&A, &BoxDynError> {
        self.arguments.as_ref()
    }

    /// The encoded arguments; an encoding failure is an `Error::Encode`.
    pub fn into_arguments(self) -> Result<A, Error> {
        self.arguments.map_err(Error::Encode)
    }

    /// Adds `value` as the next argument; an encoding failure is kept and
    /// reported when the query runs.
    pub fn bind<T>(mut self, value: T) -> Self
    where
        A: Arguments<'q, Database = DB>,
        T: 'q + Encode<'q, DB> + Type<DB>,
    {
        if let Ok(arguments) = &mut self.arguments {
            if let Err(error) = arguments.add(value) {
                self.arguments = Err(error);
            }
        }
        self
    }

    /// Turns every row into a value with `f`; an error from `f` is the
    /// error of that row.
    pub fn try_map<F, O>(self, f: F) -> Map<'q, DB, F, A>
    where
        F: FnMut(DB::Row) -> Result<O, Error>,
    {
        Map {
            query: self,
            mapper: f,
        }
    }
}

impl<'q, DB: Database, F, A> Map<'q, DB, F, A> {
    /// The SQL text.
    pub fn sql(&self) -> &'q str {
        self.query.sql()
    }

    /// The encoded arguments, or the error that encoding one of them raised.
    pub fn arguments(&self) -> Result<&A, &BoxDynError> {
        self.query.arguments()
    }

    /// The encoded arguments; an encoding failure is an `Error::Encode`.
    pub fn into_arguments(self) -> Result<A, Error> {
        self.query.into_arguments()
    }

    /// Maps one row.
    pub fn map_row<O>(&mut self, row: DB::Row) -> Result<O, Error>
    where
        F: FnMut(DB::Row) -> Result<O, Error>,
    {
        (self.mapper)(row)
    }

    /// Maps rows in order; the first error ends the mapping.
    pub fn map_rows<O, I>(&mut self, rows: I) -> Result<Vec<O>, Error>
    where
        F: FnMut(DB::Row) -> Result<O, Error>,
        I: IntoIterator<Item = DB::Row>,
    {
        rows.into_iter().map(&mut self.mapper).collect()
    }
}

impl<'q, DB: Database, O, A> QueryScalar<'q, DB, O, A> {
    /// The SQL text.
    pub fn sql(&self) -> &'q str {
        self.query.sql()
    }

    /// The encoded arguments, or the error that encoding one of them raised.
    pub fn arguments(&self) -> Result<&A, &BoxDynError> {
        self.query.arguments()
    }

    /// The encoded arguments; an encoding failure is an `Error::Encode`.
    pub fn into_arguments(self) -> Result<A, Error> {
        self.query.into_arguments()
    }

    /// Decodes the first column of `row`. The column's SQL type is checked
    /// against `O` unless a query macro built the value (it checked at
    /// compile time, overrides included).
    pub fn map_row<'r>(&self, row: &'r DB::Row) -> Result<O, Error>
    where
        O: Decode<'r, DB> + Type<DB>,
    {
        if self.checked {
            row.try_get_unchecked(0usize)
        } else {
            row.try_get(0usize)
        }
    }

    /// Decodes the first column of each row, in order; the first error ends
    /// the mapping.
    pub fn map_rows<'r, I>(&self, rows: I) -> Result<Vec<O>, Error>
    where
        O: Decode<'r, DB> + Type<DB>,
        I: IntoIterator<Item = &'r DB::Row>,
    {
        rows.into_iter().map(|row| self.map_row(row)).collect()
    }
}

impl<DB: Database, A> std::fmt::Debug for Query<'_, DB, A> {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("Query")
            .field("sql", &self.sql)
            .finish_non_exhaustive()
    }
}

impl<'q, DB, A> Execute<'q, DB> for Query<'q, DB, A>
where
    DB: Database,
    A: Send + Into<DB::Arguments<'q>>,
{
    fn sql(&self) -> &'q str {
        self.sql
    }

    fn into_parts(self) -> (&'q str, Result<Option<DB::Arguments<'q>>, Error>) {
        (
            self.sql,
            self.arguments
                .map(|a| Some(a.into()))
                .map_err(Error::Encode),
        )
    }
}

/// Runs the statement.
impl<'q, DB, A> Query<'q, DB, A>
where
    DB: Database,
    A: 'q + Send + Into<DB::Arguments<'q>>,
{
    /// Runs the statement and returns what it changed.
    pub async fn execute<'c, E>(self, executor: E) -> Result<DB::QueryResult, Error>
    where
        'q: 'c,
        E: Executor<'c, Database = DB>,
    {
        executor.execute(self).await
    }

    /// The rows, as a stream.
    pub fn fetch<'c, E>(self, executor: E) -> BoxStream<'c, Result<DB::Row, Error>>
    where
        'q: 'c,
        E: Executor<'c, Database = DB>,
    {
        executor.fetch(self)
    }

    /// Every row.
    pub async fn fetch_all<'c, E>(self, executor: E) -> Result<Vec<DB::Row>, Error>
    where
        'q: 'c,
        E: Executor<'c, Database = DB>,
    {
        executor.fetch_all(self).await
    }

    /// The first row; `Error::RowNotFound` when there is none.
    pub async fn fetch_one<'c, E>(self, executor: E) -> Result<DB::Row, Error>
    where
        'q: 'c,
        E: Executor<'c, Database = DB>,
    {
        executor.fetch_one(self).await
    }

    /// The first row, if any.
    pub async fn fetch_optional<'c, E>(self, executor: E) -> Result<Option<DB::Row>, Error>
    where
        'q: 'c,
        E: Executor<'c, Database = DB>,
    {
        executor.fetch_optional(self).await
    }
}

/// Runs a statement and turns each row into an output with `map`.
async fn fetch_mapped<'q, 'c, DB, A, E, O>(
    query: Query<'q, DB, A>,
    executor: E,
    mut map: impl FnMut(DB::Row) -> Result<O, Error> + Send,
) -> Result<Vec<O>, Error>
where
    'q: 'c,
    DB: Database,
    A: 'q + Send + Into<DB::Arguments<'q>>,
    E: Executor<'c, Database = DB>,
{
    let mut rows = rows_of(executor, query);
    let mut out = Vec::new();
    while let Some(row) = next(&mut rows).await {
        out.push(map(row?)?);
    }
    Ok(out)
}

/// The first row turned into an output with `map`, if any; the rest of the
/// result is discarded.
async fn fetch_first_mapped<'q, 'c, DB, A, E, O>(
    query: Query<'q, DB, A>,
    executor: E,
    map: impl FnOnce(DB::Row) -> Result<O, Error> + Send,
) -> Result<Option<O>, Error>
where
    'q: 'c,
    DB: Database,
    A: 'q + Send + Into<DB::Arguments<'q>>,
    E: Executor<'c, Database = DB>,
{
    match next(&mut rows_of(executor, query)).await {
        Some(row) => map(row?).map(Some),
        None => Ok(None),
    }
}

/// The rows of `fetch_many`, without boxing them again as `fetch` would.
fn rows_of<'q, 'c, DB, A, E>(
    executor: E,
    query: Query<'q, DB, A>,
) -> crate::executor::Rows<BoxStream<'c, Result<crate::Either<DB::QueryResult, DB::Row>, Error>>>
where
    'q: 'c,
    DB: Database,
    A: 'q + Send + Into<DB::Arguments<'q>>,
    E: Executor<'c, Database = DB>,
{
    crate::executor::Rows {
        inner: executor.fetch_many(query),
    }
}

// `fetch` of the mapping query values: the row stream, mapped.
struct MappedRows<'c, R, O> {
    rows: BoxStream<'c, Result<R, Error>>,
    map: Box<dyn FnMut(R) -> Result<O, Error> + Send + 'c>,
}

impl<R, O> Stream for MappedRows<'_, R, O> {
    type Item = Result<O, Error>;

    fn poll_next(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<Self::Item>> {
        let this = self.get_mut();
        match this.rows.as_mut().poll_next(cx) {
            Poll::Ready(Some(row)) => Poll::Ready(Some(row.and_then(&mut this.map))),
            Poll::Ready(None) => Poll::Ready(None),
            Poll::Pending => Poll::Pending,
        }
    }
}

/// The run methods of the mapping query values: `$mapper(self)` gives the
/// query and the row mapping.
macro_rules! impl_fetch {
    ($(#[$doc:meta])* impl [$($generics:tt)*] $ty:ty where [$($bounds:tt)*] => |$this:ident| $split:expr) => {
        $(#[$doc])*
        impl<$($generics)*> $ty
        where
            DB: Database,
            A: 'q + Send + Into<DB::Arguments<'q>>,
            $($bounds)*
        {
            /// Runs the statement and returns what it changed.
            pub async fn execute<'c, E>(self, executor: E) -> Result<DB::QueryResult, Error>
            where
                'q: 'c,
                E: Executor<'c, Database = DB>,
            {
                let $this = self;
                let (query, _) = $split;
                executor.execute(query).await
            }

            /// The rows, mapped, as a stream: each is read from the server
            /// as the stream is polled.
            pub fn fetch<'c, E>(self, executor: E) -> BoxStream<'c, Result<O, Error>>
            where
                'q: 'c,
                E: Executor<'c, Database = DB>,
                Self: 'c,
                O: 'c,
            {
                let $this = self;
                let (query, map) = $split;
                Box::pin(MappedRows {
                    rows: executor.fetch(query),
                    map: Box::new(map),
                })
            }

            /// Every row, mapped.
            pub async fn fetch_all<'c, E>(self, executor: E) -> Result<Vec<O>, Error>
            where
                'q: 'c,
                E: Executor<'c, Database = DB>,
            {
                let $this = self;
                let (query, map) = $split;
                fetch_mapped(query, executor, map).await
            }

            /// The first row, mapped, if any; the rest of the result is
            /// discarded.
            pub async fn fetch_optional<'c, E>(self, executor: E) -> Result<Option<O>, Error>
            where
                'q: 'c,
                E: Executor<'c, Database = DB>,
            {
                let $this = self;
                let (query, map) = $split;
                fetch_first_mapped(query, executor, map).await
            }

            /// The first row, mapped; `Error::RowNotFound` when there is none.
            pub async fn fetch_one<'c, E>(self, executor: E) -> Result<O, Error>
            where
                'q: 'c,
                E: Executor<'c, Database = DB>,
            {
                self.fetch_optional(executor).await?.ok_or(Error::RowNotFound)
            }
        }
    };
}

impl_fetch! {
    /// Runs the statement, mapping each row with the query's function.
    impl['q, DB, F, A, O] Map<'q, DB, F, A> where [F: FnMut(DB::Row) -> Result<O, Error> + Send, O: Send]
        => |this| (this.query, this.mapper)
}

impl_fetch! {
    /// Runs the statement, decoding the first column of each row.
    impl['q, DB, O, A] QueryScalar<'q, DB, O, A> where [O: Send + for<'r> Decode<'r, DB> + Type<DB>]
        => |this| {
            let checked = this.checked;
            (this.query, move |row: DB::Row| {
                if checked { row.try_get_unchecked::<O, _>(0usize) } else { row.try_get::<O, _>(0usize) }
            })
        }
}

impl_fetch! {
    /// Runs the statement, building each row into `O`.
    impl['q, DB, O, A] QueryAs<'q, DB, O, A> where [O: Send + for<'r> FromRow<'r, DB::Row>]
        => |this| (this.query, |row: DB::Row| O::from_row(&row))
}

impl<'q, DB: Database, O, A> QueryScalar<'q, DB, O, A> {
    /// Adds `value` as the next argument.
    pub fn bind<T>(mut self, value: T) -> Self
    where
        A: Arguments<'q, Database = DB>,
        T: 'q + Encode<'q, DB> + Type<DB>,
    {
        self.query = self.query.bind(value);
        self
    }
}

impl<'q, DB: Database, O, A> QueryAs<'q, DB, O, A> {
    /// The SQL text.
    pub fn sql(&self) -> &'q str {
        self.query.sql()
    }

    /// The encoded arguments, or the error that encoding one of them raised.
    pub fn arguments(&self) -> Result<&A, &BoxDynError> {
        self.query.arguments()
    }

    /// Adds `value` as the next argument.
    pub fn bind<T>(mut self, value: T) -> Self
    where
        A: Arguments<'q, Database = DB>,
        T: 'q + Encode<'q, DB> + Type<DB>,
    {
        self.query = self.query.bind(value);
        self
    }
}
