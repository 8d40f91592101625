//! The query values that the query macros build.
//!
//! A query value holds the SQL text and the encoded bind arguments (or the
//! error that encoding them raised) together with the way each result row
//! becomes a Rust value. Running it on a connection is not part of this
//! crate yet; the row mapping can be applied to rows at hand with
//! `map_row`/`map_rows`.

use std::marker::PhantomData;

use crate::database::Database;
use crate::decode::Decode;
use crate::error::{BoxDynError, Error};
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
    output: PhantomData<fn() -> O>,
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

    /// Decodes the first column of `row`, checking its SQL type.
    pub fn map_row<'r>(&self, row: &'r DB::Row) -> Result<O, Error>
    where
        O: Decode<'r, DB> + Type<DB>,
    {
        row.try_get(0usize)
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
