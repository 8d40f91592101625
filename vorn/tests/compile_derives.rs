//! Compile tests of the derives through the real compiler: each file under
//! `tests/ui/derives/fail/` must fail with exactly the errors in its `.stderr`
//! file (messages and positions, and nothing a partial implementation would
//! add), and each file under `tests/ui/derives/pass/` must compile.

#[test]
fn derive_errors_point_at_the_offending_tokens() {
    trybuild::TestCases::new().compile_fail("tests/ui/derives/fail/*.rs");
}

#[test]
fn derived_code_compiles_for_every_supported_shape() {
    trybuild::TestCases::new().pass("tests/ui/derives/pass/*.rs");
}
