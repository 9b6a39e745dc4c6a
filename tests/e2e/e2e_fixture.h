// One running program shared by the tests of a suite: starting it under Wine takes
// seconds, and the port is fixed, so programs never run side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/app_process.h"

namespace quillvarden::e2e {

// A file with the content, its folders made as needed.
inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A JSON request to the running program, as its page sends it.
inline httplib::Result postJson(const std::string& route, const nlohmann::json& body) {
    return client()->Post(route.c_str(), body.dump(), "application/json");
}

class TempRoot {
public:
    TempRoot() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("qv-e2e-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class RunningApp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startApp(); }
    // launcher: see AppProcess.
    static void startApp(std::vector<std::string> launcher = {}) {
        ASSERT_FALSE(portInUse()) << "port 8910 is taken by another program";
        root_ = std::make_unique<TempRoot>();
        app_ = std::make_unique<AppProcess>(root_->path(), std::vector<std::string>{},
                                            std::vector<std::pair<std::filesystem::path, std::string>>{}, true, true,
                                            std::move(launcher));
        ASSERT_TRUE(app_->waitUntilServing()) << app_->standardError();
    }
    static void TearDownTestSuite() {
        app_.reset();
        root_.reset();
    }
    void SetUp() override {
        if (!app_ || !app_->waitForExit(std::chrono::seconds(0)).has_value()) return;
        GTEST_FAIL() << "the program has exited: " << app_->standardError();
    }

    static inline std::unique_ptr<TempRoot> root_;
    static inline std::unique_ptr<AppProcess> app_;
};

}  // namespace quillvarden::e2e
