//! Encoding of bind arguments.

use crate::database::Database;
use crate::error::BoxDynError;

/// Whether an encoded argument is SQL `NULL`.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
#[must_use]
pub enum IsNull {
    /// The value is `NULL`; nothing was written to the buffer.
    Yes,
    /// The value was written to the buffer.
    No,
}

/// Writes a value into a database's argument buffer.
pub trait Encode<'q, DB: Database> {
    /// Writes the value, consuming it.
    fn encode(self, buf: &mut <DB as Database>::ArgumentBuffer<'q>) -> Result<IsNull, BoxDynError>
    where
        Self: Sized,
    {
        self.encode_by_ref(buf)
    }

    /// Writes the value. An implementation that fails may have written part
    /// of it; the caller discards what was written.
    fn encode_by_ref(
        &self,
        buf: &mut <DB as Database>::ArgumentBuffer<'q>,
    ) -> Result<IsNull, BoxDynError>;

    /// The SQL type that this particular value is sent as, when it differs
    /// from the type's own `Type::type_info`.
    fn produces(&self) -> Option<DB::TypeInfo> {
        None
    }

    /// An estimate of the number of bytes that encoding takes.
    fn size_hint(&self) -> usize {
        std::mem::size_of_val(self)
    }
}

impl<'q, T, DB: Database> Encode<'q, DB> for &'_ T
where
    T: Encode<'q, DB> + ?Sized,
{
    fn encode(self, buf: &mut <DB as Database>::ArgumentBuffer<'q>) -> Result<IsNull, BoxDynError> {
        <T as Encode<DB>>::encode_by_ref(self, buf)
    }

    fn encode_by_ref(
        &self,
        buf: &mut <DB as Database>::ArgumentBuffer<'q>,
    ) -> Result<IsNull, BoxDynError> {
        <T as Encode<DB>>::encode_by_ref(self, buf)
    }

    fn produces(&self) -> Option<DB::TypeInfo> {
        (**self).produces()
    }

    fn size_hint(&self) -> usize {
        (**self).size_hint()
    }
}

impl<'q, T, DB: Database> Encode<'q, DB> for Option<T>
where
    T: Encode<'q, DB>,
{
    fn encode(self, buf: &mut <DB as Database>::ArgumentBuffer<'q>) -> Result<IsNull, BoxDynError> {
        match self {
            Some(value) => value.encode(buf),
            None => Ok(IsNull::Yes),
        }
    }

    fn encode_by_ref(
        &self,
        buf: &mut <DB as Database>::ArgumentBuffer<'q>,
    ) -> Result<IsNull, BoxDynError> {
        match self {
            Some(value) => value.encode_by_ref(buf),
            None => Ok(IsNull::Yes),
        }
    }

    fn produces(&self) -> Option<DB::TypeInfo> {
        self.as_ref().and_then(Encode::produces)
    }

    fn size_hint(&self) -> usize {
        self.as_ref().map_or(0, Encode::size_hint)
    }
}
