// Declarative macros pass `$crate` on as an identifier that no macro can make
// anew; the macros give it back unchanged wherever the input's tokens reach
// their output.
pub type Id = i32;

pub fn answer() -> i32 {
    42
}

macro_rules! define {
    () => {
        #[derive(vorn::FromRow)]
        pub struct User {
            pub id: $crate::Id,
        }

        #[vorn::test]
        async fn answers() {
            assert_eq!($crate::answer(), 42);
        }
    };
}

define!();

fn main() {
    let user = User { id: answer() };
    assert_eq!(user.id, 42);
}
