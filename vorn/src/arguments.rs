//! Bind arguments of a statement.

use crate::database::Database;
use crate::encode::Encode;
use crate::error::BoxDynError;
use crate::types::Type;

/// The bind arguments of one statement, in order.
pub trait Arguments<'q>: Send + Sized + Default {
    /// The database these arguments are for.
    type Database: Database;

    /// Makes room for `additional` more arguments whose encoded values take
    /// about `size` bytes in all.
    fn reserve(&mut self, additional: usize, size: usize);

    /// Encodes `value` as the next argument. When encoding fails the
    /// arguments are left as they were and the error is returned.
    fn add<T>(&mut self, value: T) -> Result<(), BoxDynError>
    where
        T: 'q + Encode<'q, Self::Database> + Type<Self::Database>;

    /// The number of arguments added so far.
    fn len(&self) -> usize;

    /// Whether no argument has been added.
    fn is_empty(&self) -> bool {
        self.len() == 0
    }
}
