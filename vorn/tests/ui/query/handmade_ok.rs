// A client crate whose own hand-written query data covers every mapped
// column type, odd column names and parameters of each type; the generated
// code runs over rows built in memory.
use vorn::mysql::{ColumnFlags as F, ColumnType as C, MySqlColumn, MySqlRow, MySqlTypeInfo};

fn row(columns: &[(&str, C, F)], values: &[Option<&str>]) -> MySqlRow {
    let columns = columns
        .iter()
        .map(|(name, ty, flags)| MySqlColumn::new(*name, MySqlTypeInfo::new(*ty, *flags, Some(80))))
        .collect();
    MySqlRow::from_text(columns, values.iter().copied()).unwrap()
}

fn main() {
    // Every mapped type: the field types are fixed by the type table.
    let mut every = vorn::query!("SELECT every mapped type");
    let nn = F::NOT_NULL;
    let bin = F::NOT_NULL | F::BINARY;
    let un = F::NOT_NULL | F::UNSIGNED;
    let columns = [
        ("a_tiny", C::Tiny, nn), ("a_bool", C::Tiny, nn), ("a_tiny_u", C::Tiny, un),
        ("a_short", C::Short, nn), ("a_short_u", C::Short, un), ("a_long", C::Long, nn),
        ("a_long_u", C::Long, un), ("a_int24", C::Int24, nn), ("a_int24_u", C::Int24, un),
        ("a_longlong", C::LongLong, nn), ("a_longlong_u", C::LongLong, un), ("a_float", C::Float, nn),
        ("a_double", C::Double, nn), ("a_year", C::Year, un), ("a_bit", C::Bit, un),
        ("a_varchar", C::VarChar, nn), ("a_varbinary", C::VarChar, bin), ("a_enum", C::Enum, nn),
        ("a_tinytext", C::TinyBlob, nn), ("a_tinyblob", C::TinyBlob, bin), ("a_mediumtext", C::MediumBlob, nn),
        ("a_mediumblob", C::MediumBlob, bin), ("a_longtext", C::LongBlob, nn), ("a_longblob", C::LongBlob, bin),
        ("a_text", C::Blob, nn), ("a_blob", C::Blob, bin), ("a_varstring", C::VarString, nn),
        ("a_varstring_b", C::VarString, bin), ("a_char", C::String, nn), ("a_enum_str", C::String, nn),
        ("a_binary_only", C::String, F::BINARY), ("a_binary", C::String, bin), ("a_json", C::Json, F::BINARY),
    ];
    let values = [
        "-128", "1", "255", "-32768", "65535", "-2147483648", "4294967295", "-8388608", "16777215",
        "-9223372036854775808", "18446744073709551615", "1.5", "-2.25", "2024", "\u{1}", // BIT arrives as raw bytes
       
        "vc", "vb", "small", "tt", "tb", "mt", "mb", "lt", "lb", "t", "b", "vs", "vsb", "c", "e",
        "\"j\"", "bin", "{\"k\": [1, null]}",
    ];
    let values: Vec<Option<&str>> = values.iter().map(|v| Some(*v)).collect();
    let r = every.map_row(row(&columns, &values)).unwrap();
    let ints: (i8, i8, u8, i16, u16, i32, u32, i32, u32, i64, u64) = (
        r.a_tiny, r.a_bool, r.a_tiny_u, r.a_short, r.a_short_u, r.a_long, r.a_long_u, r.a_int24, r.a_int24_u,
        r.a_longlong, r.a_longlong_u,
    );
    assert_eq!(ints, (-128, 1, 255, -32768, 65535, i32::MIN, u32::MAX, -8388608, 16777215, i64::MIN, u64::MAX));
    // MEDIUMINT and YEAR get types that hold all their values; BIT(1) is a u8.
    let others: (f32, f64, u16, u8) = (r.a_float, r.a_double, r.a_year, r.a_bit);
    assert_eq!(others, (1.5, -2.25, 2024, 1));
    let texts: [String; 10] = [
        r.a_varchar, r.a_enum, r.a_tinytext, r.a_mediumtext, r.a_longtext, r.a_text, r.a_varstring, r.a_char,
        r.a_enum_str, String::new(),
    ];
    assert_eq!(texts, ["vc", "small", "tt", "mt", "lt", "t", "vs", "c", "e", ""]);
    let bytes: [Vec<u8>; 7] =
        [r.a_varbinary, r.a_tinyblob, r.a_mediumblob, r.a_longblob, r.a_blob, r.a_varstring_b, r.a_binary];
    assert_eq!(bytes, [&b"vb"[..], b"tb", b"mb", b"lb", b"b", b"vsb", b"bin"].map(|b| b.to_vec()));
    // `nullable` null and a column past the end of `nullable` are both
    // optional; a described BINARY-only CHAR is bytes, not JSON.
    let json: (Option<Vec<u8>>, Option<vorn::types::JsonValue>) = (r.a_binary_only, r.a_json);
    assert_eq!(json.0, Some(b"\"j\"".to_vec()));
    assert_eq!(json.1, Some(r#"{"k":[1,null]}"#.parse::<vorn::types::JsonValue>().unwrap()));

    // Text with a binary collation (MariaDB's JSON and UUID too) is text: only
    // the binary character set (63) makes bytes, and `String` decodes it at
    // run time. BIT(12) and BIT(40) get u16 and u64.
    let mut collated = vorn::query!("SELECT collated text");
    let typed = |ty, flags, charset| MySqlColumn::new("c", MySqlTypeInfo::new(ty, flags, Some(40)).with_charset(charset));
    let collated_columns = vec![
        typed(C::VarString, bin, 46), typed(C::Blob, bin | F::BLOB, 46), typed(C::LongBlob, bin | F::BLOB, 46),
        typed(C::String, bin | F::UNSIGNED, 33), typed(C::VarString, bin, 63),
        MySqlColumn::new("b", MySqlTypeInfo::new(C::Bit, un, Some(12))),
        MySqlColumn::new("b", MySqlTypeInfo::new(C::Bit, un, Some(40))),
    ];
    let collated_values: [&[u8]; 7] = [b"ab", b"long text", b"{\"k\":1}", b"b647e5df-fce3-11f1-b956-02fc00000001", b"\x00\xff",
        b"\x0f\xff", b"\x80\x00\x00\x00\x01"];
    let r = collated.map_row(MySqlRow::from_text(collated_columns, collated_values.map(Some)).unwrap()).unwrap();
    let texts: [String; 4] = [r.c_varchar_bin, r.c_text_bin, r.c_json, r.c_uuid];
    assert_eq!(texts, ["ab", "long text", "{\"k\":1}", "b647e5df-fce3-11f1-b956-02fc00000001"]);
    let (bytes, bits): (Vec<u8>, (u16, u64)) = (r.c_varbinary, (r.c_bit12, r.c_bit40));
    assert_eq!((bytes, bits), (vec![0, 0xff], (4095, 0x80_0000_0001)));

    // Keywords and unicode as field names, nullability from the data, overrides.
    let mut odd = vorn::query!("SELECT odd names");
    let odd_columns = [
        ("type", C::Long, nn), ("match", C::VarString, F::empty()), ("größe", C::Double, F::empty()),
        ("fn!", C::Long, F::empty()), ("Self_", C::Long, nn), ("n?: i16", C::Long, nn),
        ("m!: u64", C::LongLong, un),
    ];
    let r = odd
        .map_row(row(&odd_columns, &[Some("1"), None, Some("0.5"), Some("4"), Some("5"), None, Some("6")]))
        .unwrap();
    let typed: (i32, Option<String>, Option<f64>, i32, i32, Option<i16>, u64) =
        (r.r#type, r.r#match, r.größe, r.r#fn, r.Self_, r.n, r.m);
    assert_eq!(typed, (1, None, Some(0.5), 4, 5, None, 6));

    // Decode errors surface from the mapping, not as panics.
    let bad_int = odd.map_row(row(&odd_columns, &[Some("x"), None, None, Some("4"), Some("5"), None, Some("6")]));
    assert!(bad_int.is_err());
    let null_in_non_null =
        odd.map_row(row(&odd_columns, &[None, None, None, Some("4"), Some("5"), None, Some("6")]));
    assert!(null_in_non_null.is_err());
    let out_of_range =
        every.map_row(row(&columns, &{ let mut v = values.clone(); v[0] = Some("128"); v }));
    assert!(out_of_range.is_err());

    // Parameters of each type, no result columns.
    let (a, b, c, d) = (1i8, 2u16, 3i64, 4.5f64);
    let e = String::from("e");
    let f = vec![1u8, 2];
    let g = r#"{"g":1}"#.parse::<vorn::types::JsonValue>().unwrap();
    let h: Option<u32> = None;
    let update = vorn::query!("UPDATE t SET a = ?, b = ?, c = ?, d = ?, e = ?, f = ?, g = ?, h = ?",
        a, b, c, d, e.as_str(), f.as_slice(), g, h);
    assert_eq!(update.sql(), "UPDATE t SET a = ?, b = ?, c = ?, d = ?, e = ?, f = ?, g = ?, h = ?");
    let _owned = vorn::query!("UPDATE t SET a = ?, b = ?, c = ?, d = ?, e = ?, f = ?, g = ?, h = ?",
        Some(a), &b, c, d, e, f, g, 7u32);

    // Scalars: an invalid name falls back to the table type, overrides apply.
    let first = vorn::query_scalar!("SELECT scalar odd");
    let got: Option<String> = first
        .map_row(&row(&[("first name", C::VarString, F::empty())], &[Some("ann")]))
        .unwrap();
    assert_eq!(got, Some("ann".to_string()));
    let forced = vorn::query_file_scalar!("queries/scalar_override.sql");
    let got: u64 = forced.map_row(&row(&[("n!: u64", C::LongLong, un)], &[Some("9")])).unwrap();
    assert_eq!(got, 9);
    assert!(forced.map_row(&row(&[("n!: u64", C::LongLong, un)], &[None])).is_err());
    let wild = vorn::query_scalar!("SELECT scalar wild");
    let got: Option<i32> = wild.map_row(&row(&[("w?: _", C::Long, nn)], &[None])).unwrap();
    assert_eq!(got, None);
    let any = vorn::query_scalar_unchecked!("SELECT scalar odd");
    let got: String = any.map_row(&row(&[("first name", C::VarString, F::empty())], &[Some("x")])).unwrap();
    assert_eq!(got, "x");

    // Wildcards into a user struct: the struct's field types decide, and a
    // column that does not fit them is a decode error, not a panic.
    #[derive(Debug, PartialEq)]
    struct Loose {
        id: i64,
        name: Option<String>,
        extra: String,
    }
    let loose_columns = [("id: _", C::LongLong, nn), ("name?: _", C::VarString, nn), ("extra!: String", C::VarString, F::empty())];
    let mut loose = vorn::query_as!(Loose, "SELECT loose");
    assert_eq!(
        loose.map_row(row(&loose_columns, &[Some("3"), None, Some("x")])).unwrap(),
        Loose { id: 3, name: None, extra: "x".into() }
    );
    let mut misfit = vorn::query_as!(Loose, "SELECT loose");
    let text_in_int = [("id: _", C::VarString, nn), ("name?: _", C::VarString, nn), ("extra!: String", C::VarString, F::empty())];
    assert!(misfit.map_row(row(&text_in_int, &[Some("3"), None, Some("x")])).is_err());
    assert!(update.arguments().is_ok());

    // Escapes and unicode in the SQL text, concatenated and raw literals, and
    // exact type overrides naming paths and generics.
    let sql = "SELECT 'ä\"\\\\\n\t' AS `x: Vec<u8>`, 2 AS `y!: std::primitive::u16`";
    let mut escaped = vorn::query!("SELECT 'ä\"\\\\\n\t' AS `x: Vec<u8>`, " + r"2 AS `y!: std::primitive::u16`");
    assert_eq!(escaped.sql(), sql);
    let r = escaped
        .map_row(row(&[("x: Vec<u8>", C::VarString, bin), ("y!: std::primitive::u16", C::Long, F::empty())], &[Some("ab"), Some("2")]))
        .unwrap();
    let typed: (Vec<u8>, u16) = (r.x, r.y);
    assert_eq!(typed, (b"ab".to_vec(), 2));

    // Arguments passed on by another macro keep their checks and overrides.
    macro_rules! third {
        ($a:expr, $b:expr) => {
            vorn::query_scalar!("SELECT 3 FROM t WHERE a = ? AND b = ?", $a, $b)
        };
    }
    let text = String::from("s");
    let _ = third!(5i32, &text);
    let _ = third!(5i64 as _, "s");
    let _ = third!(5u8 as i32, text);

    // The `hash` member is not compared (the file name found the file); blank
    // flags are no flags, null parameters are unknown.
    let odd_file = vorn::query_scalar!("SELECT wrong hash member", "any", 1u8);
    let got: i16 = odd_file.map_row(&row(&[("n", C::Short, F::empty())], &[Some("-3")])).unwrap();
    assert_eq!(got, -3);
    println!("handmade ok");
}
