//! What running a statement changed.

/// The rows a statement changed, the last id it generated and the warnings
/// it raised; for several statements, the sum of rows and warnings and the
/// last statement's id.
#[derive(Debug, Clone, Copy, Default, PartialEq, Eq)]
pub struct MySqlQueryResult {
    rows_affected: u64,
    last_insert_id: u64,
    warnings: u32,
}

impl MySqlQueryResult {
    pub(crate) fn new(rows_affected: u64, last_insert_id: u64, warnings: u32) -> Self {
        MySqlQueryResult {
            rows_affected,
            last_insert_id,
            warnings,
        }
    }

    /// The rows that the statement(s) inserted, changed or deleted.
    pub fn rows_affected(&self) -> u64 {
        self.rows_affected
    }

    /// The `AUTO_INCREMENT` value of the last inserted row (0 when none).
    pub fn last_insert_id(&self) -> u64 {
        self.last_insert_id
    }

    /// The number of warnings the server raised.
    pub fn warnings(&self) -> u32 {
        self.warnings
    }

    /// Adds `other`'s rows and warnings and takes its insert id.
    pub(crate) fn extend(&mut self, other: MySqlQueryResult) {
        self.rows_affected += other.rows_affected;
        self.warnings = self.warnings.saturating_add(other.warnings);
        // A statement that inserted nothing reports id 0: keep the last real one.
        if other.last_insert_id != 0 {
            self.last_insert_id = other.last_insert_id;
        }
    }
}

impl Extend<MySqlQueryResult> for MySqlQueryResult {
    fn extend<T: IntoIterator<Item = MySqlQueryResult>>(&mut self, iter: T) {
        for other in iter {
            MySqlQueryResult::extend(self, other);
        }
    }
}
