// The poisoning mutex: a holder that leaves by an exception is reported to
// the next one, who may start afresh.
#include "vorn-core/src/sync.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace vorn::core {
namespace {

TEST(MutexTest, AnExceptionWhileHeldPoisonsUntilReset) {
    Mutex<std::map<std::string, int>> map;
    {
        auto guard = map.lock();
        EXPECT_FALSE(guard.poisoned());
        (*guard)["kept"] = 1;
    }
    EXPECT_FALSE(map.lock().poisoned());  // a normal release does not poison

    try {
        auto guard = map.lock();
        (*guard)["half"] = 2;
        throw std::runtime_error("left while held");
    } catch (const std::runtime_error&) {
    }
    {
        auto guard = map.lock();
        ASSERT_TRUE(guard.poisoned());
        EXPECT_EQ(guard->size(), 2u);  // the value is left as it was
        guard.reset();
        EXPECT_FALSE(guard.poisoned());
        EXPECT_TRUE(guard->empty());
    }
    EXPECT_FALSE(map.lock().poisoned());
}

}  // namespace
}  // namespace vorn::core
