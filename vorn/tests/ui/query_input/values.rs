// Values of the wrong form for their key.
fn main() {
    vorn::expand_query!(source = 1);
    vorn::expand_query!(source = "SELECT " +);
    vorn::expand_query!(source = "SELECT " + 1);
    vorn::expand_query!(source = "SELECT 1", checked = 1);
    vorn::expand_query!(source = "SELECT 1", args = id);
    vorn::expand_query!(source_file = 1);
}
