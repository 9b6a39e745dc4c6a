/*
 * Tests ObjectPool. A lease from acquire() gives one user an object and hands it back when the
 * lease is destroyed, with its contents as left. idleCount() reports how many returned objects the
 * pool keeps, capped at the bound given to the constructor.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/object_pool.h"

namespace quillvarden::platform {
namespace {

TEST(ObjectPool, LendsEachObjectToOneUserAndKeepsOnlyTheBound) {
    ObjectPool<std::vector<int>> pool(2);
    const std::vector<int>* first = nullptr;
    {
        auto lease = pool.acquire();
        lease->push_back(7);
        // Only the address is kept, so the next scope can check that the same object is lent out
        // again.
        first = &*lease;
    }
    EXPECT_EQ(pool.idleCount(), 1u);
    {
        // The returned object comes back, as it was left; a second user gets another.
        auto again = pool.acquire();
        auto other = pool.acquire();
        EXPECT_EQ(&*again, first);
        EXPECT_EQ(*again, std::vector<int>{7});
        EXPECT_NE(&*other, first);
        EXPECT_EQ(pool.idleCount(), 0u);
        auto third = pool.acquire();
        auto moved = std::move(third);  // a moved lease returns its object once
    }
    // Three objects come back at scope end (again, other and the one moved into moved), but the
    // bound of 2 caps how many stay idle.
    EXPECT_EQ(pool.idleCount(), 2u);
}

TEST(ObjectPool, ThreadsThatEndLeaveTheirObjectsReusable) {
    ObjectPool<std::vector<char>> pool(4);
    std::set<const std::vector<char>*> seen;
    for (int i = 0; i < 50; ++i) {
        const std::vector<char>* used = nullptr;
        std::thread([&] {
            auto lease = pool.acquire();
            lease->resize(1 << 20, 'x');
            used = &*lease;
        }).join();
        seen.insert(used);
    }
    // Each lease ends inside its thread before join returns, so every iteration is expected to get
    // the one object the first thread returned.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(pool.idleCount(), 1u);
}

}  // namespace
}  // namespace quillvarden::platform
