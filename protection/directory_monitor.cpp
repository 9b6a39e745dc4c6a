#include "protection/directory_monitor.h"

#include <future>

#include "engine/content_kind.h"
#include "platform/ascii_text.h"
#include "platform/console.h"
#include "platform/directory_watch.h"
#include "platform/process_paths.h"
#include "records/wall_clock.h"

namespace quillvarden {

DirectoryMonitor::DirectoryMonitor()
    : thread_([this] { directory_->interrupt(); },
              [this] {
                  directory_.reset();
                  platform::writeOutLine("[文件监控] 已停止。");
              }) {}

DirectoryMonitor::~DirectoryMonitor() { stop(); }

bool DirectoryMonitor::start(const std::string& path, Callback callback) {
    // Started means watching: the thread has armed the watch before start returns, so
    // a file written right after the reply is not missed.
    auto armed = std::make_shared<std::promise<void>>();
    std::future<void> ready = armed->get_future();
    const bool started = thread_.start(
        [&] {
            callback_ = std::move(callback);
            auto directory = std::make_unique<platform::DirectoryWatch>();
            if (!directory->open(path)) {
                platform::writeErrLine("[文件监控] 无法打开目录：" + path);
                return false;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                watchDir_ = path;
            }
            directory_ = std::move(directory);
            return true;
        },
        [this, armed] {
            directory_->arm();
            armed->set_value();
            this->watch(*directory_);
        });
    if (!started) return false;
    ready.wait();
    platform::writeOutLine("[文件监控] 已启动，监控目录：" + path);
    return true;
}

std::string DirectoryMonitor::watchDir() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return watchDir_;
}

void DirectoryMonitor::setExtensions(std::set<std::string> extensions) {
    std::lock_guard<std::mutex> lock(mutex_);
    extensions_ = std::move(extensions);
}

bool DirectoryMonitor::passesFilter(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (extensions_.empty()) return true;
    // On the whole relative name: a dot only in a directory component leaves a
    // separator in the suffix, which no extension holds.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return extensions_.count(toLowerAscii(std::string_view(name).substr(dot))) > 0;
}

void DirectoryMonitor::watch(platform::DirectoryWatch& directory) {
    std::vector<platform::DirectoryChange> changes;
    while (thread_.keepRunning()) {
        if (directory.wait(changes) != platform::DirectoryWatch::Wait::Changes) break;
        for (const platform::DirectoryChange& change : changes) {
            if (!thread_.keepRunning()) break;
            const std::string path = watchDir() + platform::kPathSeparator + change.name;
            // A file of another name is still reported when its first bytes say it is a
            // program, a script, a container or a document that carries code.
            if (!passesFilter(change.name) && !worthExamining(contentKindOfFile(path))) continue;
            FileEvent event;
            switch (change.kind) {
                case platform::DirectoryChangeKind::Added: event.action = FileAction::Created; break;
                case platform::DirectoryChangeKind::Modified: event.action = FileAction::Modified; break;
                case platform::DirectoryChangeKind::NewName: event.action = FileAction::NewName; break;
            }
            event.fileName = change.name;
            event.filePath = path;
            event.timestampMs = nowMs();
            if (!callback_) continue;
            MonitorThread::deliver(callback_, event, "[文件监控] 处理文件事件时出错：", event.filePath);
        }
    }
}

}  // namespace quillvarden
