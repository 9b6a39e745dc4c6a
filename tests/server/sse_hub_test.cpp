/*
 * Tests the event hub in memory, with no network: sseFrame formatting, connecting and releasing
 * clients under a cap, and nextFrame, which a writer calls to take its next frame or, after a
 * quiet interval, a keep-alive. Each client has its own queue: a progress event replaces the one
 * still waiting, other events are never merged, and a client whose queue reaches the cap is
 * closed. drain pulls frames until it has enough or nextFrame returns false.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/sse_hub.h"

namespace quillvarden {
namespace {

using namespace std::chrono_literals;

TEST(SseFrame, PutsDataOnOneLine) {
    struct Case {
        const char *event, *data, *frame;
    };
    const Case cases[] = {
        {"scan_done", R"({"status":"done"})", "event: scan_done\ndata: {\"status\":\"done\"}\n\n"},
        {"threat", "a\nb", "event: threat\ndata: a b\n\n"},
        {"threat", "a\rb", "event: threat\ndata: a b\n\n"},
        {"threat", "a\r\nb\n", "event: threat\ndata: a  b \n\n"},
        {"progress", "", "event: progress\ndata: \n\n"},
    };
    // Each CR and each LF becomes one space, so "a\r\nb\n" turns into "a  b " with two inner
    // spaces and a trailing one; empty data still yields a data line.
    for (const Case& c : cases) EXPECT_EQ(sseFrame(c.event, c.data), c.frame) << c.data;
}

std::vector<std::string> drain(const SseHub& hub, SseClient& client, std::size_t count) {
    std::vector<std::string> frames;
    std::string frame;
    while (frames.size() < count && hub.nextFrame(client, frame)) frames.push_back(frame);
    return frames;
}

TEST(SseHub, EveryClientGetsEveryEventInBroadcastOrder) {
    SseHub hub;
    // Nothing is queued for clients that connect later.
    hub.broadcast("threat", "before");  // nobody connected: lost
    auto first = hub.connect();
    auto second = hub.connect();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(hub.clientCount(), 2u);
    for (int i = 0; i < 50; ++i) hub.broadcast("threat", std::to_string(i));

    for (auto* client : {first.get(), second.get()}) {
        const auto frames = drain(hub, *client, 50);
        ASSERT_EQ(frames.size(), 50u);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(frames[i], sseFrame("threat", std::to_string(i)));
    }
}

TEST(SseHub, KeepAliveWhenQuiet) {
    // With a 50 ms interval and nothing queued, the first nextFrame returns the keep-alive comment
    // frame.
    SseHub hub(SseHubLimits{50ms});
    auto client = hub.connect();
    std::string frame;
    ASSERT_TRUE(hub.nextFrame(*client, frame));
    EXPECT_EQ(frame, ": keep-alive\n\n");
    hub.broadcast("scan_done", "{}");
    ASSERT_TRUE(hub.nextFrame(*client, frame));
    EXPECT_EQ(frame, sseFrame("scan_done", "{}"));
}

TEST(SseHub, WaitingWriterWakesOnBroadcast) {
    // An hour-long interval means the writer can only return because of the broadcast; without the
    // wake-up the join would hang.
    SseHub hub(SseHubLimits{std::chrono::hours(1)});
    auto client = hub.connect();
    std::string frame;
    std::thread writer([&] { hub.nextFrame(*client, frame); });
    // Gives the writer time to be waiting before the broadcast.
    std::this_thread::sleep_for(20ms);
    hub.broadcast("deleted", "x");
    writer.join();
    EXPECT_EQ(frame, sseFrame("deleted", "x"));
}

TEST(SseHub, ReleasedClientIsRemovedAndSkipped) {
    SseHub hub;
    auto client = hub.connect();
    // After release the client is out of the count, broadcasts skip its queue, and nextFrame
    // refuses it.
    hub.release(client);
    EXPECT_EQ(hub.clientCount(), 0u);
    hub.broadcast("threat", "{}");
    EXPECT_TRUE(client->queue.empty());
    std::string frame;
    EXPECT_FALSE(hub.nextFrame(*client, frame));
}

TEST(SseHub, StalledClientIsClosedAtTheCapWhileAReaderLosesNothing) {
    SseHubLimits limits;
    // The reader takes each frame as it comes, so its queue never exceeds one; the stalled client
    // never reads and is closed once 100 frames pile up.
    limits.maxQueuedFrames = 100;
    SseHub hub(limits);
    auto stalled = hub.connect();
    auto reader = hub.connect();
    std::vector<std::string> received;
    std::string frame;
    for (int i = 0; i < 250; ++i) {
        hub.broadcast("monitor_event", std::to_string(i));
        ASSERT_TRUE(hub.nextFrame(*reader, frame));
        received.push_back(frame);
    }
    ASSERT_EQ(received.size(), 250u);
    EXPECT_EQ(received.back(), sseFrame("monitor_event", "249"));
    EXPECT_TRUE(stalled->closed);
    EXPECT_FALSE(hub.nextFrame(*stalled, frame)) << "its stream must end";
}

// A scan reports progress after every file: a page that reads slower than that gets
// the newest step in its place among the other events, and every threat, while a
// stalled page still reaches the cap through the events that are never conflated.
TEST(SseHub, ProgressIsConflatedPerClientButKeepsItsPlaceAfterEarlierEvents) {
    SseHubLimits limits;
    limits.maxQueuedFrames = 20;
    SseHub hub(limits);
    auto client = hub.connect();
    hub.broadcast("scan_start", "s");
    // One hundred thousand progress steps and ten threats (i = 0, 10000, …, 90000); conflation
    // keeps the queue at scan_start, ten threats, one held step and scan_done: 13 frames, under
    // the cap of 20.
    for (int i = 0; i < 100000; ++i) {
        hub.broadcast("progress", std::to_string(i));
        if (i % 10000 == 0) hub.broadcast("threat", std::to_string(i));
    }
    hub.broadcast("scan_done", "d");
    EXPECT_FALSE(client->closed) << "progress alone must never fill the queue";
    // The held step goes out once what was queued before it has: after the last
    // threat, before the end of the scan.
    std::vector<std::string> expected = {sseFrame("scan_start", "s")};
    for (int i = 0; i < 100000; i += 10000) expected.push_back(sseFrame("threat", std::to_string(i)));
    expected.push_back(sseFrame("progress", "99999"));
    expected.push_back(sseFrame("scan_done", "d"));
    EXPECT_EQ(drain(hub, *client, expected.size()), expected);

    // A step sent while the queue is empty goes out at once, and only once.
    hub.broadcast("progress", "alone");
    std::string frame;
    ASSERT_TRUE(hub.nextFrame(*client, frame));
    EXPECT_EQ(frame, sseFrame("progress", "alone"));
}

TEST(SseHub, ClientCapAndCloseAll) {
    SseHubLimits limits;
    limits.maxClients = 2;
    SseHub hub(limits);
    auto a = hub.connect();
    auto b = hub.connect();
    // A third connect at a cap of 2 returns nullptr.
    EXPECT_EQ(hub.connect(), nullptr);
    hub.broadcast("progress", "last");
    hub.closeAll();
    std::string frame;
    // closeAll lets frames already queued go out before the stream ends.
    ASSERT_TRUE(hub.nextFrame(*a, frame)) << "queued events still go out";
    EXPECT_EQ(frame, sseFrame("progress", "last"));
    EXPECT_FALSE(hub.nextFrame(*a, frame));
    hub.release(b);
    // Releasing b frees a slot, so a new connect succeeds.
    EXPECT_NE(hub.connect(), nullptr);
}

}  // namespace
}  // namespace quillvarden
