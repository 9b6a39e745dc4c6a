#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "events/event_bus.h"
#include "tests/support/console_capture.h"

namespace quillvarden {
namespace {

ProgramEvent detectionOf(const std::string& path) {
    ThreatDetected found;
    found.record.filePath = path;
    return found;
}

std::string pathOf(const ProgramEvent& event) {
    const auto* found = std::get_if<ThreatDetected>(&event);
    return found ? found->record.filePath : std::string();
}

// Every subscriber hears every event once, in the order they subscribed; one that
// fails is told about and keeps neither the others nor the publisher from going on; a
// subscriber may publish in turn (the story writer does).
TEST(EventBus, EverySubscriberHearsEveryEventInOrderWhateverOneOfThemDoes) {
    test::ConsoleCapture console;
    EventBus bus;
    std::vector<std::string> heard;
    bus.subscribe([&](const ProgramEvent& event) { heard.push_back("first:" + pathOf(event)); });
    bus.subscribe([&](const ProgramEvent& event) {
        if (pathOf(event) == "b") throw std::runtime_error("disk gone");
    });
    bus.subscribe([&](const ProgramEvent& event) {
        heard.push_back("last:" + pathOf(event));
        if (pathOf(event) == "a") bus.publish(detectionOf("a-story"));
    });
    bus.publish(detectionOf("a"));
    bus.publish(detectionOf("b"));
    EXPECT_EQ(heard, (std::vector<std::string>{"first:a", "last:a", "first:a-story", "last:a-story", "first:b",
                                               "last:b"}));
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_TRUE(console.lines()[0].errorStream);
    EXPECT_NE(console.lines()[0].text.find("disk gone"), std::string::npos) << console.lines()[0].text;
}

// Publishers on many threads while another subscribes: no event is heard twice or
// lost by those subscribed before it was published.
TEST(EventBus, PublishersOnManyThreadsAndALateSubscriber) {
    EventBus bus;
    std::atomic<int> early{0}, late{0};
    bus.subscribe([&](const ProgramEvent&) { ++early; });
    std::vector<std::thread> publishers;
    for (int t = 0; t < 4; ++t) {
        publishers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) bus.publish(detectionOf("x"));
        });
    }
    bus.subscribe([&](const ProgramEvent&) { ++late; });
    for (std::thread& publisher : publishers) publisher.join();
    EXPECT_EQ(early.load(), 2000);
    EXPECT_LE(late.load(), 2000);
    bus.publish(detectionOf("y"));
    EXPECT_EQ(early.load(), 2001);
}

}  // namespace
}  // namespace quillvarden
