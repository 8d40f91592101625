//! Bind arguments in the MySQL binary protocol.

use std::ops::{Deref, DerefMut};

use super::column::{ColumnFlags, ColumnType};
use super::{MySql, MySqlTypeInfo};
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::types::Type;

/// The bytes of encoded argument values, in the binary protocol's value
/// layout. Encoders append to it.
#[derive(Debug, Default, Clone, PartialEq, Eq)]
pub struct MySqlArgumentBuffer(Vec<u8>);

impl MySqlArgumentBuffer {
    /// Appends an integer in the length-encoded form.
    pub fn put_uint_lenenc(&mut self, value: u64) {
        match value {
            0..=0xFA => self.0.push(value as u8),
            0xFB..=0xFFFF => {
                self.0.push(0xFC);
                self.0.extend_from_slice(&(value as u16).to_le_bytes());
            }
            0x1_0000..=0xFF_FFFF => {
                self.0.push(0xFD);
                self.0.extend_from_slice(&(value as u32).to_le_bytes()[..3]);
            }
            _ => {
                self.0.push(0xFE);
                self.0.extend_from_slice(&value.to_le_bytes());
            }
        }
    }

    /// Appends bytes preceded by their length-encoded length.
    pub fn put_bytes_lenenc(&mut self, bytes: &[u8]) {
        self.put_uint_lenenc(bytes.len() as u64);
        self.0.extend_from_slice(bytes);
    }

    /// Appends text preceded by its length-encoded length.
    pub fn put_str_lenenc(&mut self, text: &str) {
        self.put_bytes_lenenc(text.as_bytes());
    }
}

impl Deref for MySqlArgumentBuffer {
    type Target = Vec<u8>;

    fn deref(&self) -> &Vec<u8> {
        &self.0
    }
}

impl DerefMut for MySqlArgumentBuffer {
    fn deref_mut(&mut self) -> &mut Vec<u8> {
        &mut self.0
    }
}

/// The bind arguments of one statement: their types, which are `NULL`, and
/// their encoded values.
#[derive(Debug, Default, Clone)]
pub struct MySqlArguments {
    values: MySqlArgumentBuffer,
    types: Vec<MySqlTypeInfo>,
    null_bitmap: Vec<u8>,
}

impl MySqlArguments {
    /// The number of arguments.
    pub fn len(&self) -> usize {
        self.types.len()
    }

    /// Whether no argument has been added.
    pub fn is_empty(&self) -> bool {
        self.types.is_empty()
    }

    /// The SQL types of the arguments, in order.
    pub fn types(&self) -> &[MySqlTypeInfo] {
        &self.types
    }

    /// Whether argument `index` is `NULL`.
    pub fn is_null(&self, index: usize) -> bool {
        index < self.types.len() && self.null_bitmap[index / 8] & (1 << (index % 8)) != 0
    }

    /// The encoded values of the arguments that are not `NULL`, in order.
    pub fn values(&self) -> &[u8] {
        &self.values
    }

    /// Appends the parameter block of a statement execution: the `NULL`
    /// bitmap, the new-parameters-bound flag (1), two bytes of type per
    /// argument (code, then 0x80 when unsigned) and the values. Without
    /// arguments nothing is written.
    pub fn write_execute_params(&self, out: &mut Vec<u8>) {
        if self.types.is_empty() {
            return;
        }
        out.reserve(self.null_bitmap.len() + 1 + 2 * self.types.len() + self.values.len());
        out.extend_from_slice(&self.null_bitmap);
        out.push(1);
        for ty in &self.types {
            out.push(wire_type(ty).code());
            out.push(if ty.flags().contains(ColumnFlags::UNSIGNED) {
                0x80
            } else {
                0
            });
        }
        out.extend_from_slice(&self.values);
    }
}

/// The type code that an argument is sent with. `ENUM` and `SET` values are
/// sent as the text they are encoded as.
fn wire_type(ty: &MySqlTypeInfo) -> ColumnType {
    match ty.r#type() {
        ColumnType::Enum | ColumnType::Set => ColumnType::VarString,
        other => other,
    }
}

/// Generated code reaches `reserve` and `add` through the `Arguments` trait,
/// which it imports; there are no inherent methods of the same names, so the
/// import is always used.
impl<'q> crate::arguments::Arguments<'q> for MySqlArguments {
    type Database = MySql;

    fn reserve(&mut self, additional: usize, size: usize) {
        self.types.reserve(additional);
        self.values.reserve(size);
        self.null_bitmap.reserve(additional.div_ceil(8));
    }

    /// The value is bound as the SQL type that it `produces`, else as its
    /// type's `type_info`. On error nothing of the value is kept.
    fn add<T>(&mut self, value: T) -> Result<(), BoxDynError>
    where
        T: 'q + Encode<'q, MySql> + Type<MySql>,
    {
        let ty = value.produces().unwrap_or_else(T::type_info);
        let start = self.values.len();
        let is_null = match value.encode(&mut self.values) {
            Ok(is_null) => is_null,
            Err(err) => {
                self.values.truncate(start);
                return Err(err);
            }
        };
        let index = self.types.len();
        if index.is_multiple_of(8) {
            self.null_bitmap.push(0);
        }
        if is_null == IsNull::Yes {
            self.values.truncate(start);
            self.null_bitmap[index / 8] |= 1 << (index % 8);
        }
        self.types.push(ty);
        Ok(())
    }

    fn len(&self) -> usize {
        MySqlArguments::len(self)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::arguments::Arguments as _;
    use crate::types::{Json, JsonValue};

    fn params(args: &MySqlArguments) -> Vec<u8> {
        let mut out = Vec::new();
        args.write_execute_params(&mut out);
        out
    }

    fn one<'q, T: 'q + Encode<'q, MySql> + Type<MySql>>(value: T) -> Vec<u8> {
        let mut args = MySqlArguments::default();
        args.add(value).unwrap();
        params(&args)
    }

    /// The parameter block of a single non-NULL argument.
    fn block(code: u8, unsigned: bool, value: &[u8]) -> Vec<u8> {
        [
            &[0x00, 0x01, code, if unsigned { 0x80 } else { 0 }][..],
            value,
        ]
        .concat()
    }

    #[test]
    #[allow(clippy::needless_borrows_for_generic_args)]
    fn each_type_is_bound_with_its_code_and_binary_value() {
        #[derive(serde::Serialize)]
        struct Doc {
            a: u8,
        }
        let long = "x".repeat(300);
        let cases: Vec<(&str, Vec<u8>, Vec<u8>)> = vec![
            ("i8", one(-1i8), block(1, false, &[0xFF])),
            ("i16", one(-2i16), block(2, false, &[0xFE, 0xFF])),
            ("i32", one(0x0102_0304i32), block(3, false, &[4, 3, 2, 1])),
            (
                "i64",
                one(i64::MIN),
                block(8, false, &i64::MIN.to_le_bytes()),
            ),
            ("u8", one(255u8), block(1, true, &[0xFF])),
            ("u16", one(0xABCDu16), block(2, true, &[0xCD, 0xAB])),
            ("u32", one(u32::MAX), block(3, true, &[0xFF; 4])),
            ("u64", one(u64::MAX), block(8, true, &[0xFF; 8])),
            ("f32", one(1.5f32), block(4, false, &1.5f32.to_le_bytes())),
            (
                "f64",
                one(-0.25f64),
                block(5, false, &(-0.25f64).to_le_bytes()),
            ),
            ("bool", one(true), block(1, false, &[1])),
            (
                "&str",
                one("héllo"),
                block(253, false, &[&[6][..], "héllo".as_bytes()].concat()),
            ),
            (
                "String",
                one(String::from("ab")),
                block(253, false, b"\x02ab"),
            ),
            ("empty str", one(""), block(253, false, &[0])),
            (
                "long str",
                one(long.as_str()),
                block(
                    253,
                    false,
                    &[&[0xFC, 0x2C, 0x01][..], long.as_bytes()].concat(),
                ),
            ),
            (
                "Vec<u8>",
                one(vec![0u8, 0xFF]),
                block(252, false, &[2, 0, 0xFF]),
            ),
            ("&[u8]", one(&b"\x00"[..]), block(252, false, &[1, 0])),
            (
                "JsonValue",
                one(serde_json::json!([1, "a"])),
                block(254, false, b"\x07[1,\"a\"]"),
            ),
            (
                "Json<T>",
                one(Json(Doc { a: 1 })),
                block(254, false, b"\x07{\"a\":1}"),
            ),
            ("Some", one(Some(7i16)), block(2, false, &[7, 0])),
            ("&&i32", one(&&5i32), block(3, false, &[5, 0, 0, 0])),
        ];
        for (name, got, want) in cases {
            assert_eq!(got, want, "{name}");
        }
    }

    #[test]
    fn nulls_are_marked_in_the_bitmap_and_write_no_value() {
        let mut args = MySqlArguments::default();
        let values: [Option<u8>; 10] = [
            None,
            Some(1),
            Some(2),
            Some(3),
            Some(4),
            Some(5),
            Some(6),
            None,
            None,
            None,
        ];
        for value in values {
            args.add(value).unwrap();
        }
        args.add(None::<JsonValue>).unwrap();
        assert_eq!(args.len(), 11);
        assert!(args.is_null(0) && args.is_null(7) && args.is_null(10) && !args.is_null(1));
        assert!(!args.is_null(11), "past the end");
        let mut want = vec![0x81, 0x07, 0x01];
        for _ in 0..10 {
            want.extend_from_slice(&[1, 0x80]);
        }
        want.extend_from_slice(&[254, 0]);
        want.extend_from_slice(&[1, 2, 3, 4, 5, 6]);
        assert_eq!(params(&args), want);
    }

    #[test]
    fn a_failed_encoding_leaves_the_arguments_as_they_were() {
        struct HalfWritten;
        impl Type<MySql> for HalfWritten {
            fn type_info() -> MySqlTypeInfo {
                MySqlTypeInfo::text()
            }
        }
        impl Encode<'_, MySql> for HalfWritten {
            fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
                buf.extend_from_slice(b"\x05ab");
                Err("value too large".into())
            }
        }
        let mut args = MySqlArguments::default();
        args.add(1u8).unwrap();
        assert_eq!(
            args.add(HalfWritten).unwrap_err().to_string(),
            "value too large"
        );
        args.add(None::<u8>).unwrap();
        args.add(2u8).unwrap();
        assert_eq!(args.len(), 3);
        assert_eq!(args.values(), [1, 2]);
        assert_eq!(params(&args), [0x02, 0x01, 1, 0x80, 1, 0x80, 1, 0x80, 1, 2]);
    }

    #[test]
    fn enum_types_are_sent_as_text() {
        struct Kind;
        impl Type<MySql> for Kind {
            fn type_info() -> MySqlTypeInfo {
                MySqlTypeInfo::__enum()
            }
        }
        impl Encode<'_, MySql> for Kind {
            fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
                buf.put_str_lenenc("a");
                Ok(IsNull::No)
            }
        }
        assert_eq!(one(Kind), block(253, false, b"\x01a"));
    }

    #[test]
    fn no_arguments_write_no_parameter_block() {
        assert!(params(&MySqlArguments::default()).is_empty());
    }

    #[test]
    fn length_prefixes_switch_width_at_their_limits() {
        let cases: [(u64, &[u8]); 8] = [
            (0, &[0]),
            (0xFA, &[0xFA]),
            (0xFB, &[0xFC, 0xFB, 0]),
            (0xFFFF, &[0xFC, 0xFF, 0xFF]),
            (0x1_0000, &[0xFD, 0, 0, 1]),
            (0xFF_FFFF, &[0xFD, 0xFF, 0xFF, 0xFF]),
            (0x100_0000, &[0xFE, 0, 0, 0, 1, 0, 0, 0, 0]),
            (
                u64::MAX,
                &[0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF],
            ),
        ];
        for (value, want) in cases {
            let mut buf = MySqlArgumentBuffer::default();
            buf.put_uint_lenenc(value);
            assert_eq!(&buf[..], want, "{value:#x}");
        }
    }

    #[test]
    fn size_hints_cover_the_encoded_bytes() {
        let long = "y".repeat(70_000);
        let hints = [
            (Encode::<MySql>::size_hint(&long.as_str()), long.len() + 4),
            (Encode::<MySql>::size_hint(&"ab"), 3),
            (Encode::<MySql>::size_hint(&5i64), 8),
            (Encode::<MySql>::size_hint(&None::<i64>), 0),
        ];
        for (got, want) in hints {
            assert_eq!(got, want);
        }
    }
}
