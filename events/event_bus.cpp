/*
 * Delivers events to subscribers through a copy-on-write list. `subscribe` builds a new vector
 * with the added subscriber and swaps the shared pointer, while `publish` takes the current
 * pointer under the lock and calls every subscriber with no lock held.
 */
#include "events/event_bus.h"

#include <exception>
#include <string>

#include "platform/console.h"

namespace quillvarden {

void EventBus::subscribe(Subscriber subscriber) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto more = std::make_shared<std::vector<Subscriber>>(*subscribers_);
    more->push_back(std::move(subscriber));
    subscribers_ = std::move(more);
}

void EventBus::publish(const ProgramEvent& event) const {
    std::shared_ptr<const std::vector<Subscriber>> subscribers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Holding this snapshot keeps the vector alive even if a subscriber subscribes during the
        // loop. A subscriber added that way hears only later events.
        subscribers = subscribers_;
    }
    for (const Subscriber& subscriber : *subscribers) {
        try {
            subscriber(event);
        } catch (const std::exception& error) {
            platform::writeErrLine(std::string("[羽岚 Quillvarden] 处理程序事件时出错：") + error.what());
        } catch (...) {
            platform::writeErrLine("[羽岚 Quillvarden] 处理程序事件时出错");
        }
    }
}

}  // namespace quillvarden
