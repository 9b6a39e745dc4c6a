/*
 * Tests the event log end to end: each kind of program event becomes an ECS JSON document that a
 * schema checker accepts, syslog framing follows RFC 5424, and the file writer rotates, keeps or
 * drops lines under size bounds, switching, shutdown and a full disk. Events are queued through
 * record with a factory that builds the document, and flush waits until what was queued is
 * written. So each test records, flushes, then reads the file back line by line. On POSIX systems
 * a datagram socket bound in a temporary directory receives the syslog copies of the same
 * documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_paths.h"
#include "server/event_log/ecs_event.h"
#include "server/event_log/event_log.h"
#include "server/event_log/syslog_message.h"
#include "records/json_text.h"
#include "tests/support/console_capture.h"
#include "tests/support/ecs_schema.h"
#include "tests/support/other_file_system.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quillvarden {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Splits a file into lines without their newlines; a file that cannot be opened gives an empty
// list.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A detection inside a nested archive: filePath is the archive on disk and memberPath the entry
// within it, so the documents must keep both apart.
ThreatInfo sampleDetection() {
    ThreatInfo record;
    record.filePath = "/home/user/Downloads/bundle.zip";
    record.fileName = "bundle.zip";
    record.memberPath = "inner.zip/eicar.com";
    record.fileSize = 68;
    record.sha256 = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";
    record.type = ThreatType::Eicar;
    record.severity = Severity::Low;
    record.ruleName = "EICAR-Test-File";
    record.description = "EICAR 标准防病毒测试文件";
    record.detectedAtMs = 1'765'670'000'123;
    return record;
}

// Every kind of line the program writes, as the program's own events give them.
std::vector<std::pair<std::string, ecs::Event>> everyKindOfEvent() {
    ScanRecord scan;
    scan.id = 7;
    scan.kind = "quick";
    scan.targets = {"/home/user/Downloads"};
    scan.startedAtMs = 1'765'670'000'000;
    scan.endedAtMs = 1'765'670'004'500;
    scan.outcome = kScanCompleted;
    scan.files = 120;
    scan.threats = 1;
    const json windowsAlert = {{"hive", "HKCU"},
                               {"keyPath", "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
                               {"valueName", "updater"},
                               {"command", "C:\\Users\\u\\AppData\\Local\\Temp\\upd.exe"},
                               {"exePath", "C:\\Users\\u\\AppData\\Local\\Temp\\upd.exe"},
                               {"timestampMs", 1'765'670'000'000},
                               {"riskScore", 30},
                               {"level", "Medium"},
                               {"levelCn", "中危"},
                               {"aiSummary", "写注册表自启动项实现持久化"},
                               {"blocked", false}};
    // The Linux variant reuses the alert but names an XDG autostart directory as keyPath and sets
    // blocked, which the checks below expect to give the action autostart-blocked and no registry
    // field.
    json linuxBlock = windowsAlert;
    linuxBlock["hive"] = "user";
    linuxBlock["keyPath"] = "/home/user/.config/autostart";
    linuxBlock["valueName"] = "updater.desktop";
    linuxBlock["blocked"] = true;
    linuxBlock["level"] = "High";
    const json blocked = {{"pid", 4242},       {"path", "/tmp/dropper"}, {"fileName", "dropper"},
                          {"ruleName", "EICAR-Test-File"}, {"description", "测试"}, {"terminated", true},
                          {"timestampMs", 1'765'670'000'000}};
    ThreatInfo badName = sampleDetection();
    badName.filePath = "/home/user/caf\xe9.com";  // not UTF-8, as a file name may be
    badName.memberPath.clear();
    return {
        {"detection in a container", ecs::detection(sampleDetection(), "scan", 7)},
        {"detection of a name that is not UTF-8", ecs::detection(badName, "protection", 0)},
        {"quarantine", ecs::fileAction("quarantine", "/home/user/x.exe", true, 1)},
        {"failed delete", ecs::fileAction("delete", "/home/user/x.exe", false, 1)},
        {"restore", ecs::fileAction("restore", "/home/user/x.exe", true, 1)},
        {"purge", ecs::fileAction("purge", "a1b2c3", true, 1)},
        {"scan start", ecs::scanStarted(7, "quick", scan.targets, scan.startedAtMs)},
        {"scan end", ecs::scanEnded(scan)},
        {"autostart alert (registry)", ecs::autostartAlert(windowsAlert)},
        {"autostart block (XDG file)", ecs::autostartAlert(linuxBlock)},
        {"alert with data missing", ecs::autostartAlert(json::object())},
        {"blocked program", ecs::execBlocked(blocked)},
        {"switch", ecs::switchChanged("exec_protection", false, "", 1)},
        {"monitor switch", ecs::switchChanged("directory_monitor", true, "/home/user/Downloads", 1)},
        {"trust", ecs::trustChanged(true, "/opt/tools", true, 1)},
        {"library reload", ecs::librariesReloaded({{"rules", 14}, {"hashes", 3}, {"failedFiles", 1}}, 1)},
    };
}

// Each document is stamped with host, OS, version and a run id before the schema check, and its
// event.action must equal the action the event carries beside it.
TEST(EcsEvents, EveryKindIsAValidLineOfTheSchema) {
    const ecs::Origin origin{"lab-pc-07", "linux", "0.1.0"};
    for (auto& [name, event] : everyKindOfEvent()) {
        ecs::stamp(event.document, origin, "run-1");
        const std::string line = dumpCompact(event.document);
        const std::vector<std::string> problems = test::ecsProblemsOf(line);
        EXPECT_TRUE(problems.empty()) << name << ": " << ::testing::PrintToString(problems) << "\n" << line;
        EXPECT_EQ(event.document["event"]["action"], event.action) << name;
    }
}

TEST(EcsEvents, CarryWhatALogEngineFiltersOn) {
    auto events = everyKindOfEvent();
    // Looks an event up by its label; an unknown label throws, so a mistyped name fails the test
    // instead of reading a null document.
    const auto find = [&](const std::string& name) -> const json& {
        for (const auto& [n, e] : events) {
            if (n == name) return e.document;
        }
        throw std::runtime_error(name);
    };
    const json& detection = find("detection in a container");
    EXPECT_EQ(detection["event"]["kind"], "alert");
    // The ".123" of detectedAtMs reaches the fraction of the timestamp, so milliseconds are kept.
    EXPECT_EQ(detection["@timestamp"], "2025-12-13T23:53:20.123Z");
    EXPECT_EQ(detection["file"]["path"], "/home/user/Downloads/bundle.zip");  // the file on disk, to act on
    EXPECT_EQ(detection["quillvarden"]["member_path"], "inner.zip/eicar.com");
    EXPECT_EQ(detection["file"]["hash"]["sha256"], sampleDetection().sha256);  // what matched
    EXPECT_EQ(detection["rule"]["description"], "EICAR 标准防病毒测试文件");
    EXPECT_NE(detection["message"].get<std::string>().find("inner.zip/eicar.com"), std::string::npos);

    const std::string badName = dumpCompact(find("detection of a name that is not UTF-8"));
    EXPECT_NE(badName.find("caf\xEF\xBF\xBD.com"), std::string::npos) << badName;  // U+FFFD

    const json& alert = find("autostart alert (registry)");
    EXPECT_EQ(alert["threat"]["tactic"]["name"], json({"Persistence"}));
    EXPECT_EQ(alert["threat"]["technique"]["id"], json({"T1547.001"}));
    // The registry path joins hive, key path and value name with backslashes.
    EXPECT_EQ(alert["registry"]["path"], "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\updater");
    const json& block = find("autostart block (XDG file)");
    // An autostart file is a Linux event; Windows names its entries by registry path.
    if (platform::kPathSeparator == '/') {
        EXPECT_EQ(block["threat"]["technique"]["id"], json({"T1547.013"}));
    }
    EXPECT_EQ(block["file"]["path"], "/home/user/.config/autostart/updater.desktop");
    EXPECT_FALSE(block.contains("registry"));
    EXPECT_EQ(block["event"]["action"], "autostart-blocked");

    EXPECT_EQ(find("failed delete")["event"]["outcome"], "failure");
    // endedAtMs minus startedAtMs is 4500 ms, which the document gives in nanoseconds as
    // 4,500,000,000.
    EXPECT_EQ(find("scan end")["event"]["duration"], 4'500'000'000LL);
    EXPECT_EQ(find("library reload")["event"]["outcome"], "failure");  // a file could not be loaded
    EXPECT_EQ(find("blocked program")["process"]["pid"], 4242);
}

TEST(SyslogMessage, IsRfc5424WithTheDocumentAsItsMessage) {
    struct Case {
        const char* host;
        const char* action;
        const char* hostField;
    };
    const Case cases[] = {
        {"lab-pc-07", "threat-detected", "lab-pc-07"},
        {"", "scan-ended", "-"},                       // no host name: the nil value
        {"名字 with space", "x", "withspace"},         // only printable ASCII stays
    };
    // The groups are priority, timestamp, host, process id, action as message id, and the message
    // that follows the nil structured data and the UTF-8 byte order mark.
    const std::regex form("<(\\d+)>1 (\\S+) (\\S+) quillvarden (\\d+) (\\S+) - \xEF\xBB\xBF(.*)");
    for (const Case& c : cases) {
        const std::string message = syslogMessage(ecs::Severity::Warning, "2026-12-13T10:00:00.000Z", c.host, 321,
                                                  c.action, "{\"a\":\"中\"}");
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(message, parts, form)) << message;
        EXPECT_EQ(parts[1], "12");  // user-level facility (1) * 8 + warning (4)
        EXPECT_EQ(parts[3], c.hostField);
        EXPECT_EQ(parts[4], "321");
        EXPECT_EQ(parts[5], c.action);
        EXPECT_EQ(parts[6], "{\"a\":\"中\"}");
    }
}

// A log writing into directory with the options' other settings (directory is set in them).
std::unique_ptr<EventLog> openLog(EventLogOptions& options, const std::string& directory,
                                  ecs::Origin origin = {"pc", "linux", "0.1.0"}) {
    // options is taken by reference and its directory set here, so the caller can build paths from
    // options.directory after opening.
    options.directory = directory;
    auto log = std::make_unique<EventLog>();
    log->open(options, std::move(origin));
    return log;
}

// The path carries n and the timestamp grows by n ms, so the order can be read back from either.
ecs::Event numbered(int n) {
    return ecs::fileAction("quarantine", "/data/file-" + std::to_string(n) + ".exe", true, 1'765'670'000'000 + n);
}

TEST(EventLog, RotatesAtItsBoundAndKeepsAFewFiles) {
    test::TempDir dir;
    EventLogOptions options;
    // With 4096-byte files and two kept beside the current one, sixty events overflow all three,
    // so the oldest must be gone and no .3 file may appear.
    options.maxFileBytes = 4096;
    options.keptFiles = 2;
    const auto log = openLog(options, dir.str());
    for (int n = 0; n < 60; ++n) log->record([n] { return numbered(n); });
    log->flush();

    const fs::path current = dir.path() / kEventLogFileName;
    std::vector<std::string> kept;
    for (const fs::path& file : {fs::path(current.string() + ".2"), fs::path(current.string() + ".1"), current}) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_LE(fs::file_size(file), options.maxFileBytes) << file;
        for (const std::string& line : linesOf(file)) {
            EXPECT_TRUE(test::ecsProblemsOf(line).empty()) << line;
            kept.push_back(json::parse(line)["file"]["path"]);
        }
    }
    EXPECT_FALSE(fs::exists(current.string() + ".3"));
    // The newest events, oldest first across the files, none twice; the oldest rotated away.
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), 60u);
    EXPECT_EQ(kept.back(), "/data/file-59.exe");
    for (std::size_t i = 1; i < kept.size(); ++i) {
        // substr(11) skips "/data/file-" and stoi stops at ".exe", so "/data/file-59.exe" gives
        // 59; each kept line must be one past the one before it.
        const int before = std::stoi(kept[i - 1].substr(11)), after = std::stoi(kept[i].substr(11));
        EXPECT_EQ(after, before + 1) << kept[i];
    }
    // written counts every event handed to the file, including those later rotated away, and
    // dropped stays zero.
    EXPECT_EQ(log->status().written, 60u);
    EXPECT_EQ(log->status().dropped, 0u);
}

// A rotation the program did not live to finish left the current file set aside: it is
// still the newest of the old files, and nothing in it or after it is lost.
TEST(EventLog, ARotationCutShortLosesNothing) {
    test::TempDir dir;
    const fs::path current = dir.path() / kEventLogFileName;
    const std::string earlier = dumpCompact(json{{"earlier", 1}}) + "\n";
    // A .rotating file holding one earlier line and a current file of 3001 bytes, so the twenty
    // events soon push the current file past the 4096-byte bound and force a rotation.
    std::ofstream(current.string() + ".rotating", std::ios::binary) << earlier;
    std::ofstream(current, std::ios::binary) << std::string(3000, ' ') + "\n";
    EventLogOptions options;
    options.maxFileBytes = 4096;
    options.keptFiles = 20;  // room for everything
    const auto log = openLog(options, dir.str());
    for (int n = 0; n < 20; ++n) log->record([n] { return numbered(n); });
    log->flush();
    EXPECT_FALSE(fs::exists(current.string() + ".rotating"));
    std::string all;
    // Reads .20 down to .1 and then the current file, oldest first; files that do not exist give
    // empty streams and add nothing.
    for (int n = options.keptFiles; n >= 0; --n) {
        std::ifstream in(current.string() + (n > 0 ? "." + std::to_string(n) : ""), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(all.find(earlier), std::string::npos);
    for (int n = 0; n < 20; ++n) EXPECT_NE(all.find("file-" + std::to_string(n) + ".exe"), std::string::npos) << n;
}

TEST(EventLog, OffMeansNothingIsWrittenAndOnAgainGoesOn) {
    test::TempDir dir;
    EventLogOptions options;
    const auto log = openLog(options, dir.str());
    log->record([] { return numbered(1); });
    log->setEnabled(false);
    // Records whether the factory ran at all.
    bool built = false;
    log->record([&built] {
        built = true;
        return numbered(2);
    });
    log->setEnabled(true);
    log->record([] { return numbered(3); });
    log->flush();
    const std::vector<std::string> lines = linesOf(dir.path() / kEventLogFileName);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(built);  // not even made while off
    EXPECT_NE(lines[1].find("file-3.exe"), std::string::npos);
    // Each line its own id.
    EXPECT_NE(json::parse(lines[0])["event"]["id"], json::parse(lines[1])["event"]["id"]);
}

TEST(EventLog, WhatWasQueuedIsWrittenWhenTheProgramStops) {
    test::TempDir dir;
    {
        EventLogOptions options;
        const auto log = openLog(options, dir.str());
        for (int n = 0; n < 50; ++n) log->record([n] { return numbered(n); });
    }  // no flush: the writer still writes it all before it ends
    // All fifty lines are in the file after the log was destroyed without a flush.
    EXPECT_EQ(linesOf(dir.path() / kEventLogFileName).size(), 50u);
}

TEST(EventLog, ASwitchChangesItOnceWithOneLineSayingSo) {
    test::TempDir dir;
    EventLogOptions options;
    const auto log = openLog(options, dir.str());
    const auto line = [](bool on) {
        return [on] { return ecs::switchChanged("event_log", on, "", 1); };
    };
    // switchTo returns true only when the state changes; the line for going off is written before
    // the log goes off and the line for coming on after, so both appear while the event recorded
    // in between does not.
    EXPECT_TRUE(log->switchTo(false, line(false)));
    EXPECT_FALSE(log->switchTo(false, line(false)));  // a second request changes nothing
    log->record([] { return numbered(1); });          // not written while off
    EXPECT_TRUE(log->switchTo(true, line(true)));
    EXPECT_FALSE(log->switchTo(true, line(true)));
    log->flush();
    const std::vector<std::string> lines = linesOf(dir.path() / kEventLogFileName);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0])["event"]["action"], "protection-disabled");
    EXPECT_EQ(json::parse(lines[1])["event"]["action"], "protection-enabled");
}

TEST(EventLog, AFullDiskCostsEventsNeverAScanAndWritingResumes) {
    test::TempDir dir;
    test::OtherFileSystem disk(dir, test::OtherFileSystem::Room::Small);
    if (!disk.whyNot().empty()) GTEST_SKIP() << disk.whyNot();
    test::ConsoleCapture console;
    EventLogOptions options;
    const auto log = openLog(options, disk.str() + "/logs");

    // Fill the disk but for two pages (the log's folder is there, its file is not yet):
    // the burst below begins to be written, then the disk is full.
    const fs::path filler = disk.path() / "filler";
    {
        // First fill the disk in 4096-byte blocks until a write fails, then append single bytes
        // until none fits.
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), block.size())) {
        }
    }
    {
        std::ofstream out(filler, std::ios::binary | std::ios::app);
        while (out.put('x')) {
        }
    }
    // The room given back is too small for all 200 lines, so the burst runs into a full disk
    // partway.
    fs::resize_file(filler, fs::file_size(filler) - 8192);
    const auto started = std::chrono::steady_clock::now();
    for (int n = 1; n <= 200; ++n) log->record([n] { return numbered(n); });
    // Queuing never waits on the disk.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    log->flush();
    // All 200 count as dropped, since the lines that had found room were removed again.
    EXPECT_TRUE(log->status().failing);
    EXPECT_EQ(log->status().dropped, 200u);
    const auto errors = [&] {
        int count = 0;
        // Counts console error lines starting with the log's write-failure prefix; there must be
        // one for the whole burst and still one after writing resumes.
        for (const auto& line : console.lines()) count += line.errorStream && line.text.find("[事件日志] 无法写入") == 0;
        return count;
    };
    EXPECT_EQ(errors(), 1);
    // What had found room was taken back: no half line for the next one to spoil.
    EXPECT_EQ(fs::file_size(fs::path(options.directory) / kEventLogFileName), 0u);

    // With the filler gone, the next flush writes an events-dropped line carrying the count 200
    // before the new event.
    fs::remove(filler);
    log->record([] { return numbered(201); });
    log->flush();
    EXPECT_FALSE(log->status().failing);
    EXPECT_EQ(errors(), 1);
    const std::vector<std::string> lines = linesOf(fs::path(options.directory) / kEventLogFileName);
    ASSERT_EQ(lines.size(), 2u);  // what was lost, then the next event
    for (const std::string& line : lines) EXPECT_TRUE(test::ecsProblemsOf(line).empty()) << line;
    const json gap = json::parse(lines[0]);
    EXPECT_EQ(gap["event"]["action"], "events-dropped");
    EXPECT_EQ(gap["quillvarden"]["dropped_events"], 200);
    EXPECT_NE(lines[1].find("file-201.exe"), std::string::npos);
}

#ifndef _WIN32
// A socket bound where the system log would listen receives what the program sends.
class SyslogListener {
public:
    explicit SyslogListener(const std::string& path) {
        // A Unix datagram socket; the path is copied leaving the last byte of sun_path, already
        // zero, as its terminator, and a longer path is cut short.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // A five-second receive timeout keeps receive from blocking forever when nothing is sent.
        timeval wait{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~SyslogListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Returns one datagram; on timeout or error recv gives -1 and the result is empty.
    std::string receive() {
        std::string buffer(65536, '\0');
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return buffer;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST(EventLog, SendsTheSameDocumentsToTheSystemLog) {
    test::TempDir dir;
    const std::string socketPath = dir.str() + "/log";
    SyslogListener listener(socketPath);
    ASSERT_TRUE(listener.bound());
    EventLogOptions options;
    options.syslogSocket = socketPath;
    const auto log = openLog(options, dir.str() + "/logs", {"lab-pc-07", "linux", "0.1.0"});
    // With the listener bound before opening, the log reports syslog as connected.
    EXPECT_TRUE(log->status().syslog);
    log->record([] { return ecs::detection(sampleDetection(), "scan", 1); });
    log->flush();

    const std::string message = listener.receive();
    const std::regex form("<(\\d+)>1 (\\S+) lab-pc-07 quillvarden (\\d+) threat-detected - \xEF\xBB\xBF(.*)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(message, parts, form)) << message;
    EXPECT_EQ(parts[1], "13");  // user-level, notice: a low-severity detection
    const std::vector<std::string> lines = linesOf(dir.path() / "logs" / kEventLogFileName);
    ASSERT_EQ(lines.size(), 1u);
    // The syslog message body is byte for byte the file's line, and the syslog timestamp is the
    // document's @timestamp.
    EXPECT_EQ(parts[4], lines[0]);
    EXPECT_EQ(json::parse(lines[0])["@timestamp"], parts[2]);
}

TEST(EventLog, NoSystemLogListeningLeavesTheFile) {
    test::TempDir dir;
    EventLogOptions options;
    options.syslogSocket = dir.str() + "/nobody-listens";
    const auto log = openLog(options, dir.str());
    // A socket path with nothing bound leaves syslog off while the file is still written.
    EXPECT_FALSE(log->status().syslog);
    log->record([] { return numbered(1); });
    log->flush();
    EXPECT_EQ(linesOf(dir.path() / kEventLogFileName).size(), 1u);
}
#endif

}  // namespace
}  // namespace quillvarden
