#include "protection/registry_monitor.h"

#include <utility>

#include "records/wall_clock.h"

namespace quillvarden {

void compareSnapshots(const ValueSnapshot& before, const ValueSnapshot& now,
                      const std::function<void(const std::string&, const std::string&)>& report) {
    for (const auto& [name, data] : now) {
        const auto old = before.find(name);
        if (old != before.end() && old->second == data) continue;
        report(name, data);
    }
}

RegistryMonitor::RegistryMonitor(std::vector<platform::AutostartLocation> locations)
    : locations_(std::move(locations)), thread_([this] { watch_->interrupt(); }, [this] { watch_.reset(); }) {}

RegistryMonitor::~RegistryMonitor() { stop(); }

std::function<bool()> RegistryMonitor::preparation(Callback& callback) {
    return [this, &callback] {
        callback_ = std::move(callback);
        // Armed before the baseline is read: a change in between is then either in the
        // baseline or wakes the watcher, never lost.
        watch_ = std::make_unique<platform::AutostartWatch>(locations_);
        snapshots_.clear();
        for (std::size_t i = 0; i < locations_.size(); ++i) {
            watch_->arm(i);
            snapshots_.push_back(platform::readAutostartValues(locations_[i]));
        }
        return true;
    };
}

bool RegistryMonitor::start(Callback callback) { return thread_.start(preparation(callback), [this] { watch(); }); }

void RegistryMonitor::ensureStarted(Callback callback) {
    thread_.ensureStarted(preparation(callback), [this] { watch(); });
}

void RegistryMonitor::watch() {
    std::vector<std::size_t> changed;
    while (thread_.keepRunning()) {
        if (watch_->wait(changed) != platform::AutostartWatch::Wait::Changes || !thread_.keepRunning()) break;
        for (const std::size_t k : changed) {
            // Re-armed before the new values are read, and the stored values replaced
            // before any callback runs: a change made while a slow callback (a local
            // model telling the story) works wakes the next round, and nothing is
            // reported twice.
            watch_->arm(k);
            ValueSnapshot now = platform::readAutostartValues(locations_[k]);
            const ValueSnapshot before = std::exchange(snapshots_[k], now);
            if (!callback_) continue;
            compareSnapshots(before, now, [&](const std::string& name, const std::string& data) {
                if (!thread_.keepRunning()) return;
                RegistryEvent event{locations_[k].hive, locations_[k].keyPath, name, data, nowMs()};
                MonitorThread::deliver(callback_, event, "[自启动防护] 处理自启动事件时出错：", name);
            });
        }
    }
}

}  // namespace quillvarden
