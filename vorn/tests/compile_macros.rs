//! Compile tests of the macro entry points and the query macro input: each
//! file under `tests/ui/` must fail to compile with exactly the errors in its
//! `.stderr` file (messages and positions), except those under `pass/`, which
//! must compile and run.

#[test]
fn entry_points_report_errors_at_their_spans() {
    trybuild::TestCases::new().compile_fail("tests/ui/entry/*.rs");
}

#[test]
fn input_tokens_come_back_as_they_were_given() {
    trybuild::TestCases::new().pass("tests/ui/entry/pass/*.rs");
}

#[test]
fn query_input_errors_point_at_the_offending_tokens() {
    trybuild::TestCases::new().compile_fail("tests/ui/query_input/*.rs");
}
