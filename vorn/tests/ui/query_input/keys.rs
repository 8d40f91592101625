// The key = value grammar of the query macro input, one mistake per invocation.
fn main() {
    vorn::expand_query!();
    vorn::expand_query!(checked = false);
    vorn::expand_query!(source = "SELECT 1", scalar = _, record = i32);
    vorn::expand_query!(source = "SELECT 1", record = i32, record = u32);
    vorn::expand_query!(source = "SELECT 1", scalar = x);
    vorn::expand_query!(sql = "SELECT 1");
    vorn::expand_query!(source = "SELECT 1",);
    vorn::expand_query!(source = "SELECT 1" checked = false);
    vorn::expand_query!(source "SELECT 1");
}
