/*
 * Frames each event once and fans it out to every connected client's queue. Each client's worker
 * drains its queue through nextFrame. Progress events skip the queue and go into one held slot per
 * client. The slot is tagged with how many queued frames must go out first, so progress never
 * overtakes earlier events.
 */
#include "server/sse_hub.h"

namespace quillvarden {

std::string sseFrame(std::string_view event, std::string_view data) {
    std::string frame;
    frame.reserve(event.size() + data.size() + 16);
    frame.append("event: ").append(event).append("\n").append("data: ");
    // Line breaks are turned into spaces so that the data stays on a single data: line.
    for (const char c : data) frame.push_back(c == '\n' || c == '\r' ? ' ' : c);
    frame.append("\n\n");
    return frame;
}

SseHub::SseHub(SseHubLimits limits) : limits_(limits) {}

void SseHub::broadcast(std::string_view event, std::string_view data) {
    const std::string frame = sseFrame(event, data);
    const bool conflated = limits_.conflateProgress && event == kConflatedEvent;
    std::lock_guard<std::mutex> hubLock(mutex_);
    for (const auto& client : clients_) {
        {
            std::lock_guard<std::mutex> clientLock(client->mutex);
            if (client->closed) continue;
            if (conflated) {
                // A newer progress frame replaces the held one. It becomes due once sentTotal
                // reaches the queued count at this moment. For example, with 5 queued in total and
                // 3 sent, it waits for 2 more.
                client->progress = frame;
                client->progressDueAfter = client->queuedTotal;
            } else if (client->queue.size() >= limits_.maxQueuedFrames) {
                // It has stopped reading: end its stream rather than grow without bound.
                client->closed = true;
                client->queue.clear();
                client->progress.clear();
            } else {
                client->queue.push_back(frame);
                ++client->queuedTotal;
            }
        }
        // The client is notified after its lock is released.
        client->cv.notify_one();
    }
}

std::size_t SseHub::clientCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

std::shared_ptr<SseClient> SseHub::connect() {
    auto client = std::make_shared<SseClient>();
    std::lock_guard<std::mutex> lock(mutex_);
    // Null once maxClients streams are open.
    if (clients_.size() >= limits_.maxClients) return nullptr;
    clients_.insert(client);
    return client;
}

void SseHub::release(const std::shared_ptr<SseClient>& client) {
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        client->closed = true;
    }
    client->cv.notify_all();
    // The client lock is dropped before the hub lock is taken, which keeps the hub-then-client
    // lock order.
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(client);
}

bool SseHub::nextFrame(SseClient& client, std::string& frame) const {
    std::unique_lock<std::mutex> lock(client.mutex);
    const auto deadline = std::chrono::steady_clock::now() + limits_.keepAliveInterval;
    client.cv.wait_until(lock, deadline,
                         [&] { return !client.queue.empty() || !client.progress.empty() || client.closed; });
    // The held progress goes out only when it is due. Otherwise the oldest queued frame goes
    // first.
    if (!client.progress.empty() && client.sentTotal >= client.progressDueAfter) {
        frame = std::move(client.progress);
        client.progress.clear();
        return true;
    }
    if (!client.queue.empty()) {
        frame = std::move(client.queue.front());
        client.queue.pop_front();
        ++client.sentTotal;
        return true;
    }
    // A closed client ends its stream only after its queue and held progress are empty.
    if (client.closed) return false;
    // The wait ran out with nothing to send.
    frame.assign(kSseKeepAliveFrame);
    return true;
}

void SseHub::closeAll() {
    std::lock_guard<std::mutex> hubLock(mutex_);
    for (const auto& client : clients_) {
        {
            std::lock_guard<std::mutex> clientLock(client->mutex);
            client->closed = true;
        }
        client->cv.notify_all();
    }
}

}  // namespace quillvarden
