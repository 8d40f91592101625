// The fixtures linked into the compile-test crate: two simple migrations and
// a reversible pair, in version order.
static MIGRATOR: vorn::migrate::Migrator = vorn::migrate!("./fixtures/migrations");

fn main() {
    let versions: Vec<(i64, bool)> = MIGRATOR.iter().map(|m| (m.version, m.no_tx)).collect();
    assert_eq!(versions.len(), 4);
    assert_eq!(versions[0], (1, false));
    assert_eq!(versions[3], (10, false));
    assert!(MIGRATOR.iter().all(|m| m.checksum.len() == 48));
}
