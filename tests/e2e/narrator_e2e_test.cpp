#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ruleengine/hidden_text.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/event_stream_reader.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lines appear in this order in the text.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << text;
        at = found + line.size();
    }
}

TEST(Narration, TemplatesWithoutAModel) {
    ASSERT_FALSE(portInUse());
    TempRoot root;
    AppProcess app(root.path());
    ASSERT_TRUE(app.waitUntilServing()) << app.standardError();
    expectInOrder(app.standardOutput(), {"[羽岚 Quillvarden] 未发现 models\\*.gguf 模型，使用规则降级模式。\n",
                                         "[羽岚 Quillvarden] 当前叙事模式：规则降级模式（无模型，纯离线模板）\n",
                                         "[羽岚 Quillvarden] 检测库加载完成："});
}

// Scans one sample and returns its threat record and, when asked to wait for one,
// the record again with the model's story.
struct Told {
    json threat;
    json story;
};

Told scanOneSample(const TempRoot& root, bool waitForTheModel) {
    const fs::path sample = root.path() / "data" / "miner.sh";
    fs::create_directories(sample.parent_path());
    std::ofstream(sample) << hide("./xmrig -o stratum+tcp://example:3333\n").reveal();
    test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(300));
    EXPECT_TRUE(stream.waitUntilConnected());
    auto started = client()->Post("/api/scan", json{{"path", programPath(sample)}}.dump(), "application/json");
    EXPECT_TRUE(started && started->status == 200);
    EXPECT_TRUE(stream.waitForEvent("scan_done", std::chrono::seconds(120)));
    if (waitForTheModel) {
        EXPECT_TRUE(stream.waitForEvent("threat_story", std::chrono::seconds(300)));
    }
    Told told;
    for (const auto& e : stream.events()) {
        if (e.name == "threat") told.threat = json::parse(e.data);
        if (e.name == "threat_story") told.story = json::parse(e.data);
    }
    return told;
}

std::string templateStoryStart(const TempRoot& root) {
    return "羽岚在扫描时检查了 " + programPath(root.path() / "data" / "miner.sh") + " 的内容。";
}

std::string modelPathSeen() { return std::string("models") + (runsUnderWine() ? "\\" : "/") + "tiny-qwen2.gguf"; }
const std::string kSummary = "miner.sh：规则特征命中“CoinMiner.Generic”（高危）。";

bool startsWith(const json& text, const std::string& start) { return text.get<std::string>().rfind(start, 0) == 0; }

// The record goes out at once with the templates' story; the model's follows as an
// update of the same record.
TEST(Narration, ModelFileTellsTheStories) {
    // llama.cpp is beside the program natively, and under Wine when the DLLs were
    // cross-built (scripts/setup-llama-windows.sh).
    if (runsUnderWine() && !fs::exists(appUnderTest().parent_path() / "llama.dll")) GTEST_SKIP() << "no llama.dll";
    ASSERT_FALSE(portInUse());
    TempRoot root;
    AppProcess app(root.path(), {}, {{fs::path(QV_FIXTURES_DIR) / "tiny-qwen2.gguf", "models/tiny-qwen2.gguf"}});
    ASSERT_TRUE(app.waitUntilServing(std::chrono::seconds(180))) << app.standardError();
    expectInOrder(app.standardOutput(), {"[羽岚 Quillvarden] 发现本地模型： " + modelPathSeen() + "，尝试启用 AI 模式……\n",
                                         "[羽岚 Quillvarden] 本地模型已就绪： tiny-qwen2.gguf（线程 ",
                                         "[羽岚 Quillvarden] 当前叙事模式：AI 模式（本地大模型 tiny-qwen2.gguf）\n",
                                         "[羽岚 Quillvarden] 检测库加载完成："});
    const Told told = scanOneSample(root, true);
    ASSERT_FALSE(told.threat.is_null());
    EXPECT_EQ(told.threat["aiSummary"], kSummary);
    EXPECT_TRUE(startsWith(told.threat["aiStory"], templateStoryStart(root))) << told.threat["aiStory"];
    EXPECT_EQ(told.threat["storyBy"], "");
    ASSERT_FALSE(told.story.is_null());
    EXPECT_EQ(told.story["storyBy"], "model");
    EXPECT_EQ(told.story["aiSummary"], kSummary);
    EXPECT_FALSE(told.story["aiSuggestions"].empty());
    EXPECT_FALSE(startsWith(told.story["aiStory"], templateStoryStart(root))) << "the model writes the story";
    EXPECT_GE(told.story["aiStory"].get<std::string>().size(), 8u);
    const json listed = json::parse(client()->Get("/api/threats")->body)["threats"][0];
    EXPECT_EQ(listed["aiStory"], told.story["aiStory"]) << "the list holds the model's story";
}

TEST(Narration, ModelWithoutTheLibraryFallsBackInOneLine) {
    ASSERT_FALSE(portInUse());
    TempRoot root;
    AppProcess app(root.path(), {}, {{fs::path(QV_FIXTURES_DIR) / "tiny-qwen2.gguf", "models/tiny-qwen2.gguf"}},
                   /*withLlama=*/false);
    ASSERT_TRUE(app.waitUntilServing()) << app.standardError();
    expectInOrder(app.standardOutput(), {"[羽岚 Quillvarden] 发现本地模型： " + modelPathSeen() + "，尝试启用 AI 模式……\n",
                                         "[羽岚 Quillvarden] 当前叙事模式：规则降级模式（无模型，纯离线模板）\n"});
    const std::string err = app.standardError();
    expectInOrder(err, {"[羽岚 Quillvarden] 未找到 llama.cpp 运行库（", "），本地模型不可用，回退规则模式。\n"});
    EXPECT_EQ(err.find("模型加载失败"), std::string::npos) << "one line, not two";
    const json threat = scanOneSample(root, false).threat;
    ASSERT_FALSE(threat.is_null());
    EXPECT_EQ(threat["aiSummary"], kSummary);
    EXPECT_TRUE(startsWith(threat["aiStory"], templateStoryStart(root))) << threat["aiStory"];
}

}  // namespace
}  // namespace quillvarden::e2e
