// The event stream's fan-out: every broadcast is framed once and queued for each
// connected client; each client's HTTP worker writes its own queue out.
// Lock order: the hub's lock, then a client's lock, never the reverse.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quillvarden {

struct SseClient {
    std::deque<std::string> queue;  // framed events, oldest first
    std::mutex mutex;               // guards everything below
    std::condition_variable cv;
    bool closed = false;
    // The newest unsent progress frame, held beside the queue: a newer one replaces
    // it, so a fast scan cannot fill a client's queue with steps it no longer needs.
    // It goes out once the frames queued before it (dueAfter of them) have.
    std::string progress;
    std::uint64_t progressDueAfter = 0;
    std::uint64_t queuedTotal = 0;  // frames ever put in queue
    std::uint64_t sentTotal = 0;    // frames ever taken from queue
};

// Events of which only the newest matters to a page: conflated per client. Threats,
// alerts and every other event are always delivered, each one.
inline constexpr std::string_view kConflatedEvent = "progress";

// "event: <name>\ndata: <data with CR and LF turned into spaces>\n\n"
std::string sseFrame(std::string_view event, std::string_view data);

inline constexpr std::string_view kSseKeepAliveFrame = ": keep-alive\n\n";

struct SseHubLimits {
    // Quiet time after which a keep-alive comment is written.
    std::chrono::milliseconds keepAliveInterval{15000};
    // A client that stops reading is closed when its queue passes this many frames,
    // instead of letting it grow without bound. A reading client never gets near it.
    std::size_t maxQueuedFrames = 10000;
    // Each open stream holds one HTTP worker; the cap keeps workers free for the API.
    std::size_t maxClients = 24;
    // Off only where a test pins down every single step a scan reports.
    bool conflateProgress = true;
};

class SseHub {
public:
    explicit SseHub(SseHubLimits limits = {});

    // Callable from any thread; never fails toward the caller.
    void broadcast(std::string_view event, std::string_view data);
    std::size_t clientCount() const;

    // A new open client, or null when maxClients streams are open already.
    std::shared_ptr<SseClient> connect();
    // The stream has ended: close the client and forget it.
    void release(const std::shared_ptr<SseClient>& client);

    // Waits up to the keep-alive interval and gives the next frame to write: the
    // oldest queued event (the held progress in its turn), else the keep-alive frame. False once the client is closed
    // and has nothing left, which ends its stream.
    bool nextFrame(SseClient& client, std::string& frame) const;

    // Closes every client so that their streams end now (used when stopping).
    void closeAll();

    const SseHubLimits& limits() const { return limits_; }

private:
    SseHubLimits limits_;
    std::unordered_set<std::shared_ptr<SseClient>> clients_;
    mutable std::mutex mutex_;
};

}  // namespace quillvarden
