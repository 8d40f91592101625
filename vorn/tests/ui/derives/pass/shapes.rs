// Each shape gets exactly the implementations it should: a record and a
// wrapper without `transparent` get no type mapping (so one can be written by
// hand), an enum's generics are not needed, and derives combine.

use vorn::mysql::{MySql, MySqlTypeInfo};

#[derive(vorn::Type)]
struct Record {
    id: i32,
}

impl vorn::Type<MySql> for Record {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::text()
    }
}

impl vorn::encode::Encode<'_, MySql> for Record {
    fn encode_by_ref(
        &self,
        buf: &mut vorn::mysql::MySqlArgumentBuffer,
    ) -> Result<vorn::encode::IsNull, vorn::error::BoxDynError> {
        vorn::encode::Encode::<MySql>::encode_by_ref(&self.id, buf)
    }
}

#[derive(vorn::Type)]
struct Meters(i64);

impl vorn::Type<MySql> for Meters {
    fn type_info() -> MySqlTypeInfo {
        <i64 as vorn::Type<MySql>>::type_info()
    }
}

#[derive(vorn::Type)]
#[repr(u8)]
enum Level {
    Low = 1,
    High = 2,
}

#[derive(vorn::Type, Clone, Copy)]
#[vorn(rename_all = "SCREAMING_SNAKE_CASE", type_name = "level_t", no_pg_array)]
enum Mood {
    VeryHappy,
    #[vorn(rename = "meh", default, transparant)]
    Meh,
}

#[derive(vorn::Encode)]
#[repr(i64)]
enum OnlyEncoded {
    A,
}

#[derive(vorn::Decode)]
enum OnlyDecoded {
    A,
}

fn main() {
    let _ = (Record { id: 1 }.id, Level::Low, Level::High, Mood::VeryHappy, Mood::Meh, OnlyEncoded::A, OnlyDecoded::A);
}
