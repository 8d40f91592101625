#![allow(dead_code)]
// A derive that fails emits nothing: the hand-written implementations below
// would conflict with any implementation a failed derive left behind.

use vorn::mysql::{MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueRef};

#[derive(vorn::Type)]
#[vorn(transparent)]
enum Mood {
    #[vorn(rename = "a")]
    A,
}

impl vorn::Type<MySql> for Mood {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::__enum()
    }
}

impl vorn::encode::Encode<'_, MySql> for Mood {
    fn encode_by_ref(
        &self,
        _: &mut MySqlArgumentBuffer,
    ) -> Result<vorn::encode::IsNull, vorn::error::BoxDynError> {
        Ok(vorn::encode::IsNull::Yes)
    }
}

impl<'r> vorn::decode::Decode<'r, MySql> for Mood {
    fn decode(_: MySqlValueRef<'r>) -> Result<Self, vorn::error::BoxDynError> {
        Ok(Mood::A)
    }
}

#[derive(vorn::FromRow)]
struct Row {
    id: i64,
    #[vorn(try_from = "Option<i64>", json(nullable))]
    count: Option<u32>,
}

impl<'r> vorn::FromRow<'r, vorn::mysql::MySqlRow> for Row {
    fn from_row(_: &'r vorn::mysql::MySqlRow) -> vorn::Result<Self> {
        Ok(Row { id: 0, count: None })
    }
}

fn main() {}
