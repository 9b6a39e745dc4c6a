// Records what the protections publish, as the page and the threat list would hear it,
// and the notifications they show; with the switches and host hooks they are given.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "events/event_bus.h"
#include "protection/host_hooks.h"
#include "protection/protection_switches.h"
#include "records/json_text.h"
#include "server/stream_events.h"
#include "server/threat_list.h"

namespace quillvarden::test {

class RecordingSink {
public:
    RecordingSink() {
        bus_.subscribe([this](const ProgramEvent& event) { threats_.take(event); });
        bus_.subscribe([this](const ProgramEvent& event) {
            const std::optional<StreamEvent> streamed = streamEventOf(event);
            if (!streamed) return;
            std::lock_guard<std::mutex> lock(mutex_);
            events_.emplace_back(streamed->name, dumpCompact(streamed->data));
        });
    }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    // Where the protections under test publish.
    EventBus& sink() { return bus_; }
    // The events as the stream names them, with their JSON.
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> named(const std::string& name) const {
        std::vector<std::string> data;
        for (const auto& [event, text] : events()) {
            if (event == name) data.push_back(text);
        }
        return data;
    }
    // The threat list the published detections went into.
    std::vector<ThreatInfo> threats() const { return threats_.snapshot(); }

    ProtectionSwitches switches;
    HostHooks hooks;

private:
    EventBus bus_;
    ThreatList threats_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

class RecordingNotifier : public INotifier {
public:
    void showBalloon(const std::string& title, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        balloons_.emplace_back(title, text);
    }
    std::vector<std::pair<std::string, std::string>> balloons() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return balloons_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> balloons_;
};

}  // namespace quillvarden::test
