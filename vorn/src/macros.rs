//! The query macro family. Every form forwards to `expand_query!` with a small
//! `key = value` language:
//!
//! - `source = <sql>` or `source_file = "<path>"`: the statement, inline or
//!   from a file under the crate's manifest directory;
//! - `args = [<expr>, ...]`: the bind arguments, in order;
//! - `record = <type>` or `scalar = _`: rows decoded into a given type or as a
//!   single value (the default is an anonymous record);
//! - `checked = false`: skip the type checks of arguments and columns.

/// A statement checked at compile time; rows come back as anonymous records
/// with one field per column.
///
/// ```no_run
/// # async fn example(conn: &mut vorn::mysql::MySqlConnection) -> Result<(), vorn::Error> {
/// let id = 7i64;
/// let row = vorn::query!("SELECT id, name FROM accounts WHERE id = ?", id)
///     .fetch_one(&mut *conn)
///     .await?;
/// println!("{} {:?}", row.id, row.name);
/// # Ok(())
/// # }
/// ```
///
/// (The crate's own documentation examples are checked from saved query data
/// in `vorn/.vorn/`.)
#[macro_export]
macro_rules! query {
    ($query:expr $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(source = $query, args = [$($args),*])
    };
}

/// Like [`query!`], but decodes each row into the given type.
#[macro_export]
macro_rules! query_as {
    ($out_struct:path, $query:expr $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(record = $out_struct, source = $query, args = [$($args),*])
    };
}

/// Like [`query!`] for a statement with one result column, returned as a bare
/// value.
#[macro_export]
macro_rules! query_scalar {
    ($query:expr $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(scalar = _, source = $query, args = [$($args),*])
    };
}

/// Like [`query!`] with the SQL read from a file; the path is relative to the
/// crate's manifest directory.
#[macro_export]
macro_rules! query_file {
    ($path:literal $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(source_file = $path, args = [$($args),*])
    };
}

/// Like [`query_as!`] with the SQL read from a file.
#[macro_export]
macro_rules! query_file_as {
    ($out_struct:path, $path:literal $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(record = $out_struct, source_file = $path, args = [$($args),*])
    };
}

/// Like [`query_scalar!`] with the SQL read from a file.
#[macro_export]
macro_rules! query_file_scalar {
    ($path:literal $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(scalar = _, source_file = $path, args = [$($args),*])
    };
}

/// Like [`query!`], without checking argument and column types.
#[macro_export]
macro_rules! query_unchecked {
    ($query:expr $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(source = $query, args = [$($args),*], checked = false)
    };
}

/// Like [`query_as!`], without checking argument and column types.
#[macro_export]
macro_rules! query_as_unchecked {
    ($out_struct:path, $query:expr $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(record = $out_struct, source = $query, args = [$($args),*], checked = false)
    };
}

/// Like [`query_scalar!`], without checking argument and column types.
#[macro_export]
macro_rules! query_scalar_unchecked {
    ($query:expr $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(scalar = _, source = $query, args = [$($args),*], checked = false)
    };
}

/// Like [`query_file!`], without checking argument and column types.
#[macro_export]
macro_rules! query_file_unchecked {
    ($path:literal $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(source_file = $path, args = [$($args),*], checked = false)
    };
}

/// Like [`query_file_as!`], without checking argument and column types.
#[macro_export]
macro_rules! query_file_as_unchecked {
    ($out_struct:path, $path:literal $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(record = $out_struct, source_file = $path, args = [$($args),*], checked = false)
    };
}

/// Like [`query_file_scalar!`], without checking argument and column types.
#[macro_export]
macro_rules! query_file_scalar_unchecked {
    ($path:literal $(, $args:expr)* $(,)?) => {
        $crate::expand_query!(scalar = _, source_file = $path, args = [$($args),*], checked = false)
    };
}
