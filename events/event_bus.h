// The one way news travels through the program: producers (scans, the protections,
// the routes, library reloads, schedules) publish typed events (program_events.h);
// subscribers (the threat list, the history, the event log, the story writer, the
// event stream, the command line's printers) each take every event and keep what
// concerns them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "events/program_events.h"

namespace quillvarden {

class EventBus {
public:
    // Called on the publisher's thread, with no lock of the bus held, so it may publish
    // in turn. It must be quick: whatever takes time goes on a thread of its own.
    using Subscriber = std::function<void(const ProgramEvent&)>;

    // Hears every event published from now on, after the subscribers before it.
    void subscribe(Subscriber subscriber);

    // Hands the event to every subscriber in turn. One that fails is told about on the
    // error stream; the others hear the event all the same, and the publisher goes on.
    void publish(const ProgramEvent& event) const;

private:
    mutable std::mutex mutex_;  // guards the pointer, never a call
    std::shared_ptr<const std::vector<Subscriber>> subscribers_ = std::make_shared<std::vector<Subscriber>>();
};

}  // namespace quillvarden
