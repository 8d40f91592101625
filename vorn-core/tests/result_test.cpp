// Result's own storage: copies, moves and assignments between a value and an
// error keep exactly one live object of the side they hold.
#include "vorn-core/src/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace vorn {
namespace {

// Counts live instances, so a leaked or twice-destroyed side shows.
struct Counted {
    static inline int live = 0;
    std::string text;

    explicit Counted(std::string t) : text(std::move(t)) { ++live; }
    Counted(const Counted& other) : text(other.text) { ++live; }
    // A moved-from object is still alive until its destructor runs, so the move constructor counts
    // up as well.
    Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
    // Assignment neither creates nor ends an object, so the defaulted operators leave the count
    // alone.
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) = default;
    ~Counted() { --live; }
};

using R = Result<Counted, Counted>;

R make(bool ok, std::string text) {
    if (ok) return Counted(std::move(text));
    return fail(Counted(std::move(text)));
}

std::string held(const R& r) {
    // The side is part of the text, so a value that turned into an error with the same content is
    // still noticed.
    return (r.has_value() ? "value " : "error ") + (r.has_value() ? r.value().text : r.error().text);
}

TEST(ResultTest, CopiesMovesAndAssignmentsKeepOneLiveSide) {
    for (bool from_ok : {true, false}) {
        for (bool to_ok : {true, false}) {
            SCOPED_TRACE(std::string(from_ok ? "value" : "error") + " into " + (to_ok ? "value" : "error"));
            {
                const R from = make(from_ok, "from");
                const std::string expected = held(from);

                R copied(from);
                EXPECT_EQ(held(copied), expected);
                R moved(std::move(copied));
                EXPECT_EQ(held(moved), expected);

                // When `to_ok` differs from `from_ok`, the assignment has to destroy one side and
                // construct the other; when they agree, the side stays the same. The loops cover
                // all four combinations.
                R copy_assigned = make(to_ok, "to");
                copy_assigned = from;
                EXPECT_EQ(held(copy_assigned), expected);
                R move_assigned = make(to_ok, "to");
                move_assigned = std::move(moved);
                EXPECT_EQ(held(move_assigned), expected);

                R& self = copy_assigned;
                copy_assigned = self;
                EXPECT_EQ(held(copy_assigned), expected);
                // A std::string moved onto itself is not promised to keep its text, so the
                // defaulted assignment of Counted gives no such guarantee by itself.
                copy_assigned = std::move(self);
                EXPECT_EQ(held(copy_assigned), expected);

                EXPECT_EQ(held(from), expected);  // copying left the source alone
                // `copied` and `moved` have been moved from but still hold a live object each.
                EXPECT_EQ(Counted::live, 5);      // from, copied, moved, and the two assigned
            }
            // The inner block has ended, so each object made in it must have been destroyed
            // exactly once; a leak leaves the count above 0, a double destruction below.
            EXPECT_EQ(Counted::live, 0);
        }
    }
}

TEST(ResultTest, MoveOnlySidesMoveAndCopyingIsNotOffered) {
    using Owning = Result<std::unique_ptr<int>, std::string>;
    // Copying must be absent from the type itself, so that generic code asking the trait gets the
    // right answer.
    static_assert(!std::is_copy_constructible_v<Owning>);
    static_assert(!std::is_copy_assignable_v<Owning>);
    static_assert(std::is_nothrow_move_constructible_v<Owning>);

    Owning value = std::make_unique<int>(7);
    Owning error = fail(std::string("refused"));
    // This switches from error to value: the string goes away and the pointer's ownership moves
    // over.
    error = std::move(value);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error.value(), 7);
    Owning taken(std::move(error));
    EXPECT_EQ(*taken.value(), 7);

    // The same type on both sides stays apart.
    Result<std::string, std::string> same = fail(std::string("no"));
    EXPECT_FALSE(same.has_value());
    EXPECT_EQ(same.error(), "no");
    EXPECT_EQ((Result<std::string, std::string>(std::string("yes")).value_or("other")), "yes");
}

}  // namespace
}  // namespace vorn
