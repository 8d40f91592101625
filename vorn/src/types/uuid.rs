//! UUIDs (feature `uuid`). MySQL has no UUID column type: a [`Uuid`] is
//! stored as its 16 bytes (`BINARY(16)`), a [`Hyphenated`] as its 36
//! characters of text (`CHAR(36)`, MariaDB's `UUID`). Neither is inferred
//! for a column: name them in an override (`id AS "id: uuid::Uuid"`) or
//! pass them as arguments.

use std::fmt;

pub use uuid::Uuid;

/// A UUID stored as text in its hyphenated form,
/// `67e55044-10b1-426f-9247-bb680e5fe0c8`.
#[derive(Debug, Clone, Copy, Default, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Hyphenated(pub Uuid);

impl Hyphenated {
    /// The UUID.
    pub fn into_inner(self) -> Uuid {
        self.0
    }
}

impl From<Uuid> for Hyphenated {
    fn from(uuid: Uuid) -> Self {
        Hyphenated(uuid)
    }
}

impl From<Hyphenated> for Uuid {
    fn from(hyphenated: Hyphenated) -> Self {
        hyphenated.0
    }
}

impl fmt::Display for Hyphenated {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(&self.0.hyphenated(), f)
    }
}
