// The running program's event log, as a log shipper reads it: logs/events.ndjson in its
// data folder (its own folder in these tests), each line checked against the schema.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ecs_schema.h"

namespace quillvarden::e2e {

inline std::vector<nlohmann::json> eventLogLines(const std::filesystem::path& appDir) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(appDir / "logs" / "events.ndjson", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> problems = test::ecsProblemsOf(line);
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\n" << line;
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
}

// The logged lines of one action; the log is written off the program's own threads,
// so they are waited for.
inline std::vector<nlohmann::json> waitForLoggedAction(const std::filesystem::path& appDir, const std::string& action,
                                                       std::chrono::seconds patience = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& line : eventLogLines(appDir)) {
            if (line.is_object() && line["event"]["action"] == action) found.push_back(line);
        }
        if (!found.empty() || std::chrono::steady_clock::now() > until) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace quillvarden::e2e
