#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ruleengine/hidden_text.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/unreadable_file.h"
#include "tests/support/archive_builder.h"
#include "tests/support/ecs_schema.h"
#include "tests/support/engine_samples.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The command-line scanner, started beside the running desktop program's server.
class ScanCommand : public RunningApp {
protected:
    CliRun scan(const std::vector<std::string>& args) {
        std::vector<std::string> line = {"scan"};
        line.insert(line.end(), args.begin(), args.end());
        const fs::path home = root_->path() / ("cli" + std::to_string(++runs_));
        // As a user would run it: files whose mode forbids reading stay unread, root or not.
        AppProcess cli(home, line, {}, /*withLlama=*/false, /*headless=*/false, withoutFileModeOverride());
        return finished(cli);
    }

    // Its status and output once it has ended (ended by force after two minutes).
    static CliRun finished(AppProcess& cli) {
        CliRun run;
        const auto status = cli.waitForExit(std::chrono::seconds(120));
        if (!status) cli.kill();
        run.status = status.value_or(-1);
        run.out = cli.standardOutput();
        run.err = cli.standardError();
        return run;
    }

    // Every run its own folder: a later run never overwrites a copy the server may still be scanning.
    static inline int runs_ = 0;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

TEST_F(ScanCommand, ReportsDetectionsAndASummaryAndSaysSoInItsStatus) {
    const fs::path data = root_->path() / "cli-data";
    writeFile(data / "eicar.com", test::kEicar);
    writeFile(data / "sub" / "clean.exe", "nothing to see");
    const CliRun found = scan({programPath(data)});
    EXPECT_EQ(found.status, 1) << found.out << found.err;
    EXPECT_NE(found.out.find(programPath(data / "eicar.com") + ": EICAR-Test-File (Low) EICAR 标准防病毒测试文件\n"),
              std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("扫描完成：文件 2 个，"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("威胁 2 个"), std::string::npos) << found.out;  // the test file and its digest
    // The libraries of its folder, as the program loads them; the server beside it
    // kept running (no port or instance lock was taken).
    EXPECT_NE(found.err.find("检测库加载完成：规则 14 条(外部新增 1)"), std::string::npos) << found.err;
    EXPECT_EQ(client()->Get("/api/health")->status, 200);

    const CliRun clean = scan({"--threads", "1", programPath(data / "sub")});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("威胁 0 个"), std::string::npos) << clean.out;
}

TEST_F(ScanCommand, ARuleStringFoundMoreOftenThanItsMatchesAreKeptIsNamedOncePerScan) {
    const fs::path data = root_->path() / "cli-capped";
    writeFile(data / "rules" / "many.yar", "rule many_ab { strings: $a = \"abab\" condition: #a > 10 }\n");
    fs::create_directories(data / "signatures");
    std::string script = "#!/bin/sh\n";
    for (int i = 0; i < 1500000; ++i) script += "ab";
    writeFile(data / "files" / "one.sh", script);
    writeFile(data / "files" / "two.sh", script);
    const CliRun run = scan({"--rules", programPath(data / "rules"), "--signatures", programPath(data / "signatures"),
                             programPath(data / "files")});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(programPath(data / "files" / "one.sh") + ": many_ab"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(programPath(data / "files" / "two.sh") + ": many_ab"), std::string::npos) << run.out;
    const std::string warning = "警告：规则 many_ab 的字符串 $a 在 ";
    const std::size_t first = run.err.find(warning);
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("中匹配超过 1000000 处", first), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(warning, first + 1), std::string::npos) << run.err;
}

TEST_F(ScanCommand, JsonPrintsOneRecordPerLineAndErrorsDoNotHideFindings) {
    const fs::path data = root_->path() / "cli-json";
    writeFile(data / "eicar.com", test::kEicar);
    const CliRun run = scan({"--json", programPath(data / "eicar.com"), programPath(data / "missing")});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const std::string& line : lines) {
        const json record = json::parse(line);
        EXPECT_EQ(record["filePath"], programPath(data / "eicar.com"));
        EXPECT_EQ(record["ruleName"], "EICAR-Test-File");
    }
    EXPECT_NE(run.err.find("路径不存在：" + programPath(data / "missing")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("扫描完成："), std::string::npos) << run.err;

    const CliRun missing = scan({programPath(data / "missing")});
    EXPECT_EQ(missing.status, 2) << missing.err;
    const CliRun usage = scan({"--threads", "0", programPath(data)});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("用法：quillvarden scan"), std::string::npos) << usage.err;
}

TEST_F(ScanCommand, EcsPrintsALogLineForEachDetectionAndOneForTheSummary) {
    const fs::path data = root_->path() / "cli-ecs";
    writeFile(data / "eicar.com", test::kEicar);
    writeFile(data / "clean.exe", "nothing to see");
    const CliRun run = scan({"--ecs", programPath(data)});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;  // the test file, its digest, the summary
    for (const std::string& line : lines) {
        const std::vector<std::string> problems = test::ecsProblemsOf(line);
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\n" << line;
    }
    const json first = json::parse(lines[0]);
    EXPECT_EQ(first["event"]["action"], "threat-detected");
    EXPECT_EQ(first["file"]["path"], programPath(data / "eicar.com"));
    const json summary = json::parse(lines[2]);
    EXPECT_EQ(summary["event"]["action"], "scan-ended");
    EXPECT_EQ(summary["quillvarden"]["scan"]["files"], 2);
    EXPECT_EQ(summary["quillvarden"]["scan"]["threats"], 2);
    EXPECT_NE(first["event"]["id"], summary["event"]["id"]);
    EXPECT_NE(run.err.find("扫描完成："), std::string::npos) << run.err;  // the human summary stays on stderr
    EXPECT_EQ(scan({"--ecs", "--json", programPath(data)}).status, 2);
}

TEST_F(ScanCommand, JsonLinesStayJsonWhenANameIsNotUtf8) {
    // A name anyone can give a file; it once ended the whole run.
    const fs::path data = root_->path() / "cli-names";
    writeFile(data / "caf\xe9.com", test::kEicar);
    writeFile(data / "plain.exe", "nothing to see");
    const CliRun run = scan({"--json", programPath(data)});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const std::string& line : lines) {
        const json record = json::parse(line);  // throws on anything but JSON
        const std::string path = record["filePath"];
        EXPECT_NE(path.find("caf"), std::string::npos) << path;
        EXPECT_EQ(path.substr(path.size() - 4), ".com") << path;
    }
    EXPECT_NE(run.err.find("扫描完成：文件 2 个，"), std::string::npos) << run.err;
}

TEST_F(ScanCommand, NamesWhatItCouldNotReadAndDoesNotCallThatClean) {
    const fs::path data = root_->path() / "cli-unreadable";
    writeFile(data / "clean.exe", "nothing to see");
    writeFile(data / "locked.exe", test::kEicar);
    UnreadableFile locked(data / "locked.exe");
    ASSERT_TRUE(locked.ready());
    const std::string lockedPath = programPath(data / "locked.exe");

    const CliRun tree = scan({programPath(data)});
    EXPECT_EQ(tree.status, 2) << tree.out << tree.err;
    EXPECT_NE(tree.err.find(lockedPath + ": 无法读取\n"), std::string::npos) << tree.err;
    EXPECT_NE(tree.out.find("扫描完成：文件 2 个，"), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find("威胁 0 个，未能完整检查 1 个，"), std::string::npos) << tree.out;

    const CliRun one = scan({"--json", lockedPath});
    EXPECT_EQ(one.status, 2) << one.err;
    EXPECT_EQ(one.out, "");
    EXPECT_NE(one.err.find(lockedPath + ": 无法读取\n"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("未能完整检查 1 个，"), std::string::npos) << one.err;

    // A finding still decides the status.
    writeFile(data / "eicar.com", test::kEicar);
    EXPECT_EQ(scan({programPath(data)}).status, 1);
}

TEST_F(ScanCommand, AFolderItMayNotListIsNotCalledClean) {
    // Wine's server opens files and folders for the program, with the test's own rights.
    if (runsUnderWine()) GTEST_SKIP() << "under Wine the folder is opened with the test's rights";
    const fs::path data = root_->path() / "cli-closed";
    writeFile(data / "open" / "clean.exe", "nothing to see");
    writeFile(data / "closed" / "eicar.com", test::kEicar);
    fs::permissions(data / "closed", fs::perms::none);
    const CliRun run = scan({programPath(data)});
    fs::permissions(data / "closed", fs::perms::owner_all);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(programPath(data / "closed") + ": 无法读取\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("文件 1 个，"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("未能完整检查 1 个，"), std::string::npos) << run.out;
}

// A program installed where its user cannot write (as a package install is) looks at
// what lies below its folder as anywhere else: it once left every such file alone and
// called it clean. Only its own files (itself, its page, its data folders' quarantine,
// rules, signatures and models) are left alone, and the summary says how many.
TEST_F(ScanCommand, BelowAReadOnlyProgramFolderOnlyItsOwnFilesAreLeftAlone) {
    const fs::path home = root_->path() / "installed";
    const fs::path samples = root_->path() / "installed-samples";
    writeFile(samples / "eicar.com", test::kEicar);
    writeFile(samples / "clean.exe", "nothing to see");
    const std::vector<std::pair<fs::path, std::string>> files = {
        {samples / "eicar.com", "u/eicar.com"},       // the user's, below the program's folder
        {samples / "clean.exe", "u/clean.exe"},
        {samples / "eicar.com", "models/eicar.com"},  // the program's own
        {samples / "eicar.com", "web/eicar.js"},
    };
    // The folder is made read-only after the program is put in it, as an installer leaves it.
    std::vector<std::string> launcher = {"/bin/sh", "-c", "chmod -R a-w . && exec \"$@\"", "sh"};
    for (const std::string& part : withoutFileModeOverride()) launcher.push_back(part);
    const auto run = [&](const std::string& name, const fs::path& target) {
        // A user of its own data folder, which the program uses when its folder is not its to write.
        ::setenv("XDG_DATA_HOME", (root_->path() / "installed-data").c_str(), 1);
        AppProcess cli(home / name, {"scan", programPath(target)}, files, false, false, launcher);
        ::unsetenv("XDG_DATA_HOME");
        const CliRun result = finished(cli);
        // Writable again, so that the test's folder can go.
        fs::permissions(cli.appDir(), fs::perms::owner_write, fs::perm_options::add);
        for (const auto& entry : fs::recursive_directory_iterator(cli.appDir())) {
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        }
        return std::pair(result, cli.appDir());
    };

    const auto [below, belowApp] = run("below", home / "below" / "app" / "u");
    EXPECT_EQ(below.status, 1) << below.out << below.err;
    EXPECT_NE(below.out.find(programPath(belowApp / "u" / "eicar.com") + ": EICAR-Test-File"), std::string::npos)
        << below.out;
    EXPECT_NE(below.out.find("扫描完成：文件 2 个，"), std::string::npos) << below.out;
    EXPECT_NE(below.out.find("威胁 2 个"), std::string::npos) << below.out;

    const auto [whole, wholeApp] = run("whole", home / "whole" / "app");
    EXPECT_EQ(whole.status, 1) << whole.out << whole.err;
    EXPECT_NE(whole.out.find(programPath(wholeApp / "u" / "eicar.com") + ": EICAR-Test-File"), std::string::npos)
        << whole.out;
    EXPECT_EQ(whole.out.find("models"), std::string::npos) << whole.out;
    EXPECT_EQ(whole.out.find("eicar.js"), std::string::npos) << whole.out;
    // Itself, its page, its rules, its signatures and its models: every file of them.
    std::size_t own = 1;
    for (const char* folder : {"web", "rules", "signatures", "models"}) {
        for (const auto& entry : fs::recursive_directory_iterator(wholeApp / folder)) own += entry.is_regular_file();
    }
    EXPECT_NE(whole.out.find("跳过本程序自身的文件 " + std::to_string(own) + " 个"), std::string::npos) << whole.out;
    EXPECT_NE(whole.out.find("威胁 2 个"), std::string::npos) << whole.out;
}

// A zip whose one stored entry says it is encrypted.
std::string encryptedZip(const std::string& name, const std::string& content) {
    std::string zip = test::makeArchive("zip", "none", {{name, content}}, "zip:compression=store");
    zip[6] |= 1;  // the local header's general-purpose flags
    zip[zip.find(std::string("PK\x01\x02", 4)) + 8] |= 1;  // the central directory's
    return zip;
}

TEST_F(ScanCommand, LooksInsideArchivesAndAtFilesByTheirBytes) {
    const fs::path data = root_->path() / "cli-archives";
    const std::string eicarZip = test::makeZip({{"eicar.com", test::kEicar}});
    writeFile(data / "eicar_com.zip", eicarZip);
    writeFile(data / "eicarcom2.zip", test::makeZip({{"eicar_com.zip", eicarZip}}));
    writeFile(data / "eicar.com.txt", test::kEicar);
    writeFile(data / "docs.tar.gz", test::makeArchive("pax", "gzip", {{"docs/readme.txt", "hi"}, {"docs/setup.exe", test::kEicar}}));
    writeFile(data / "invoice.pdf", "MZ" + hide("\xFC\xE8\x82\x00\x00\x00").reveal());
    writeFile(data / "holiday.jpg", "\xFF\xD8\xFF\xE0 a picture");
    writeFile(data / "locked.zip", encryptedZip("secret.exe", test::kEicar));
    const CliRun run = scan({programPath(data)});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    for (const std::string& line : {
             programPath(data / "eicar_com.zip") + " » eicar.com: EICAR-Test-File (Low) EICAR 标准防病毒测试文件\n",
             programPath(data / "eicarcom2.zip") + " » eicar_com.zip/eicar.com: EICAR-Test-File (Low) EICAR 标准防病毒测试文件\n",
             programPath(data / "eicar.com.txt") + ": EICAR-Test-File (Low) EICAR 标准防病毒测试文件\n",
             programPath(data / "docs.tar.gz") + " » docs/setup.exe: EICAR-Test-File (Low) EICAR 标准防病毒测试文件\n",
             programPath(data / "invoice.pdf") + ": Metasploit.Shellcode.x86 (Critical) 检测到 Metasploit x86 Shellcode 特征\n",
         }) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    EXPECT_EQ(run.out.find("holiday.jpg"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(programPath(data / "locked.zip") + ": 未能完整检查（内含加密文件）\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("扫描完成：文件 7 个，"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("未能完整检查 1 个，"), std::string::npos) << run.out;

    // Every record of a member names the file on disk and the path inside it.
    const CliRun json = scan({"--json", programPath(data / "eicarcom2.zip")});
    EXPECT_EQ(json.status, 1) << json.err;
    const std::vector<std::string> lines = linesOf(json.out);
    ASSERT_EQ(lines.size(), 2u) << json.out;  // the test string and its digest
    for (const std::string& line : lines) {
        const nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_EQ(record["filePath"], programPath(data / "eicarcom2.zip"));
        EXPECT_EQ(record["fileName"], "eicarcom2.zip");
        EXPECT_EQ(record["memberPath"], "eicar_com.zip/eicar.com");
        EXPECT_EQ(record["fileSize"], 68);
    }
}

}  // namespace
}  // namespace quillvarden::e2e
