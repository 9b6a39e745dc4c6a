#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "server/background_writer.h"

namespace quillvarden {
namespace {

using namespace std::chrono_literals;

// What a writer was handed, batch by batch.
struct Batches {
    std::mutex mutex;
    std::vector<std::vector<int>> seen;
    BackgroundWriter<int>::Handle handle() {
        return [this](std::vector<int>& batch) {
            if (!batch.empty() && batch.front() < 0) throw std::runtime_error("disk full");
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(batch);
        };
    }
    std::vector<std::vector<int>> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

// A burst is gathered into one batch; a flush does not wait out the gathering time but
// returns once what came before it is handled.
TEST(BackgroundWriter, GathersABurstAndAFlushWaitsForItOnly) {
    Batches batches;
    BackgroundWriter<int> writer({100, std::chrono::hours(1)}, batches.handle());
    writer.start();
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(writer.push(i));
    const auto before = std::chrono::steady_clock::now();
    writer.flush();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    EXPECT_EQ(batches.all(), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));
    writer.flush();  // nothing waits: at once
}

// Past its bound an item is dropped and counted, never held; the one line that must not
// be lost goes past it; a batch that fails is counted and the writer goes on; stopping
// handles what is queued.
TEST(BackgroundWriter, BoundsFailuresAndStopLoseNothingUncounted) {
    Batches batches;
    BackgroundWriter<int> writer({3, std::chrono::hours(1)}, batches.handle());
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(writer.push(i));  // not started: they wait
    EXPECT_FALSE(writer.push(4));
    writer.pushAlways(5);
    EXPECT_EQ(writer.dropped(), 1u);
    writer.start();
    writer.flush();
    EXPECT_EQ(batches.all(), (std::vector<std::vector<int>>{{1, 2, 3, 5}}));

    writer.push(-1);  // a batch its handler cannot write
    writer.push(-2);
    writer.flush();
    EXPECT_EQ(writer.dropped(), 3u);
    writer.push(6);
    writer.push(7);
    writer.stop();
    EXPECT_EQ(batches.all().back(), (std::vector<int>{6, 7}));
    EXPECT_FALSE(writer.running());
    writer.flush();  // stopped: at once
}

}  // namespace
}  // namespace quillvarden
