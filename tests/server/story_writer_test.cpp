#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "narrator/rule_narrator.h"
#include "server/threat_list.h"
#include "server/story_writer.h"
#include "tests/support/engine_samples.h"
#include "tests/support/sse_frames.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/wait_until.h"

namespace quillvarden {
namespace {

using nlohmann::json;

// A model that writes nothing until it is let go, then says which story it wrote.
class HeldModel : public INarrator {
public:
    explicit HeldModel(bool held) : held_(held) {}
    void narrate(AttackChain&) override {}
    bool narrateFinding(ThreatInfo& record) override {
        while (held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        record.aiStory = "模型写的：" + record.filePath;
        ++written;
        return true;
    }
    std::string name() const override { return "held-model"; }
    void letGo() { held_ = false; }
    std::atomic<int> written{0};

private:
    std::atomic<bool> held_;
};

// A scan of many threats ends while the model has not written a single story: it
// never waits for one. Every record's story then arrives, as an update of that
// record in the list, the history and on the stream.
TEST(StoryWriter, AScanEndsFirstAndEveryStoryFollows) {
    NarratorSelection narration;
    auto model = std::make_unique<HeldModel>(true);
    HeldModel* held = model.get();
    narration.narrator = std::move(model);
    narration.ruleMode = 0;
    ProgramOptions options;
    options.autostartLocations = {};
    test::TestServer server(std::move(options), std::move(narration));
    // However the test ends, the model is let go before the server stops.
    struct LetGo {
        HeldModel* model;
        ~LetGo() { model->letGo(); }
    } letGo{held};
    test::TempDir data;
    for (int i = 0; i < 50; ++i) data.write("many/e" + std::to_string(i) + ".com", test::kEicar);

    test::EventStreamReader stream(server.port(), server.token());
    ASSERT_TRUE(test::waitUntil([&] { return server.program().hub.clientCount() == 1; }));
    ASSERT_EQ(server.client()->Post("/api/scan", json{{"path", data.str() + "/many"}}.dump(), "application/json")->status, 200);
    ASSERT_TRUE(stream.waitForText("event: scan_done", std::chrono::seconds(60))) << "the scan waited for the model";
    EXPECT_EQ(held->written.load(), 0);
    held->letGo();
    const std::size_t threats = 100;  // the EICAR record and the digest record of each file
    ASSERT_TRUE(stream.waitFor([&](const std::string& text) {
        std::size_t stories = 0;
        for (const auto& event : test::parseSseEvents(text)) stories += event.name == "threat_story";
        return stories == threats;
    }, std::chrono::seconds(60)));

    const auto events = test::parseSseEvents(stream.text());
    std::size_t done = 0, firstStory = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].name == "scan_done") done = i;
        if (events[i].name == "threat_story" && firstStory == events.size()) firstStory = i;
        if (events[i].name == "threat") {
            EXPECT_EQ(json::parse(events[i].data)["aiStory"].get<std::string>().rfind("模型写的", 0), std::string::npos)
                << "a record goes out with its template story";
        }
    }
    EXPECT_LT(done, firstStory) << "the scan did not wait for the model";
    EXPECT_EQ(held->written.load(), static_cast<int>(threats));
    for (const ThreatInfo& record : server.program().threats.snapshot()) {
        EXPECT_EQ(record.aiStory, "模型写的：" + record.filePath);
    }
    server.program().history.flush();
    for (const ThreatInfo& record : server.program().history.pendingDetections()) {
        EXPECT_EQ(record.aiStory, "模型写的：" + record.filePath) << "the history keeps the model's story";
    }
}

// Newest scan first; a stopped scan's records, and those past the bound, keep their
// template stories.
TEST(StoryWriter, NewestFirstStoppedScansDroppedAndBounded) {
    HeldModel model(false);
    std::vector<std::string> order;
    std::mutex orderMutex;
    std::atomic<bool> hold{true};
    StoryWriter writer(&model, [&](const ThreatInfo& record) {
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(record.filePath);
    });
    ThreatInfo record;
    record.filePath = "first";
    ASSERT_TRUE(writer.enqueue(record, 1));  // taken at once, held in delivery
    ASSERT_TRUE(test::waitUntil([&] { return writer.queued() == 0; }));
    for (const char* path : {"old-a", "old-b"}) {
        record.filePath = path;
        writer.enqueue(record, 1);
    }
    record.filePath = "stopped";
    writer.enqueue(record, 2);
    writer.dropScan(2);
    record.filePath = "new";
    writer.enqueue(record, 3);
    std::size_t accepted = writer.queued();
    record.filePath = "more";
    while (writer.enqueue(record, 0)) ++accepted;
    EXPECT_EQ(accepted, StoryWriter::kMaxQueuedStories);
    writer.dropScan(0);
    hold = false;
    writer.waitUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "new", "old-a", "old-b"}));

    StoryWriter none(nullptr, [](const ThreatInfo&) {});
    EXPECT_FALSE(none.enqueue(record, 1));
}

}  // namespace
}  // namespace quillvarden
