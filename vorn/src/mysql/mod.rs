//! The MySQL driver's types: rows, values, type information and bind
//! arguments in the binary protocol.

mod arguments;
mod column;
pub(crate) mod connection;
mod error;
mod query_result;
pub(crate) mod row;
mod type_info;
mod types;
mod value;

pub use arguments::{MySqlArgumentBuffer, MySqlArguments};
pub use column::{ColumnFlags, ColumnType, MySqlColumn};
pub use connection::{
    set_reactor, set_runtime_busy_poll, set_runtime_threads, MySqlConnectOptions, MySqlConnection,
    MySqlPool, MySqlPoolOptions, MySqlStatementStream, PoolConnection, Reactor,
    ReactorRegistration, Transaction,
};
pub use error::MySqlDatabaseError;
pub use query_result::MySqlQueryResult;
pub use row::MySqlRow;
pub use type_info::MySqlTypeInfo;
pub use value::{MySqlValueFormat, MySqlValueRef};

/// The MySQL database (a MariaDB server is reached the same way).
#[derive(Debug, Clone, Copy, Default)]
pub struct MySql;

impl crate::database::Database for MySql {
    type TypeInfo = MySqlTypeInfo;
    type Column = MySqlColumn;
    type Row = MySqlRow;
    type ValueRef<'r> = MySqlValueRef<'r>;
    type Arguments<'q> = MySqlArguments;
    type ArgumentBuffer<'q> = MySqlArgumentBuffer;
    type QueryResult = MySqlQueryResult;

    const NAME: &'static str = "MySQL";
}

impl<'c> crate::executor::Executor<'c> for &'c mut MySqlConnection {
    type Database = MySql;

    fn fetch_many<'e, 'q: 'e, E>(
        self,
        query: E,
    ) -> crate::executor::BoxStream<
        'e,
        Result<crate::executor::Either<MySqlQueryResult, MySqlRow>, crate::Error>,
    >
    where
        'c: 'e,
        E: 'q + crate::executor::Execute<'q, MySql>,
    {
        let (sql, arguments) = query.into_parts();
        match arguments {
            Ok(None) => Box::pin(self.run(sql, connection::StatementKind::Text)),
            Ok(Some(arguments)) => {
                Box::pin(self.run(sql, connection::StatementKind::Prepared(&arguments)))
            }
            Err(error) => Box::pin(MySqlStatementStream::failed(error)),
        }
    }
}

impl crate::connection::Connection for MySqlConnection {
    type Database = MySql;
    type Options = MySqlConnectOptions;

    fn connect(url: &str) -> crate::executor::BoxFuture<'_, Result<Self, crate::Error>> {
        Box::pin(MySqlConnection::connect(url))
    }

    fn connect_with(
        options: &Self::Options,
    ) -> crate::executor::BoxFuture<'_, Result<Self, crate::Error>> {
        Box::pin(MySqlConnection::connect_with(options))
    }

    fn close(self) -> crate::executor::BoxFuture<'static, Result<(), crate::Error>> {
        Box::pin(MySqlConnection::close(self))
    }

    fn ping(&mut self) -> crate::executor::BoxFuture<'_, Result<(), crate::Error>> {
        Box::pin(MySqlConnection::ping(self))
    }
}
