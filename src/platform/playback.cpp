#include "platform/playback.h"

#include <mutex>

namespace mivalto::playback {

namespace {
// Made on first use: a connector may be installed from another file's static initialiser.
struct Installed {
    std::mutex mutex;
    Connector connector;
};
Installed& TheInstalled() {
    static Installed installed;
    return installed;
}
}  // namespace

void SetPlaybackConnector(Connector connector) {
    Installed& i = TheInstalled();
    const std::lock_guard lock(i.mutex);
    i.connector = std::move(connector);
}

std::shared_ptr<Connection> ConnectPlayback(std::chrono::milliseconds timeout) {
    Connector connect;
    {
        Installed& i = TheInstalled();
        const std::lock_guard lock(i.mutex);
        connect = i.connector;
    }
    return connect ? connect(timeout) : nullptr;
}

}  // namespace mivalto::playback
