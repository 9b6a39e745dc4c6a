#include "app/console_runner.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/stop_request.h"

namespace quillvarden {

void reportPortTaken() {
    platform::writeErrLine("[羽岚 Quillvarden] 无法监听 " + std::string(kListenHost) + ":" +
                           std::to_string(kListenPort) + "：端口已被占用或无权绑定，程序退出。");
}

int runHeadless(const ServeOptions& options) {
    // Shared with the stop handler, which may run on a thread of its own until the end.
    auto server = std::make_shared<LocalServer>(options);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    platform::installStopHandler([server, finished] {
        // A stop can land between binding and listening, when there is nothing to stop
        // yet; repeat until serving has ended.
        while (!finished->load()) {
            server->requestStop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const bool served = server->run();
    finished->store(true);
    if (!served) {
        reportPortTaken();
        return 1;
    }
    platform::writeOutLine("[羽岚 Quillvarden] 服务已停止。");
    return 0;
}

}  // namespace quillvarden
