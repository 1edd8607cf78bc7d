#pragma once
// A router whose "/echo" WebSocket sends every message back, counting how
// its sessions end.
#include <exception>
#include <string>
#include <vector>

#include "base/net/HttpRouter.h"
#include "base/net/WebSocket.h"

namespace quillo::test {

struct EchoSessions {
    HttpRouter router;
    std::vector<std::string> failures; // the sessions' read failures
    int closedWithoutFrame = 0;
    int ended = 0;

    EchoSessions()
    {
        router.add("GET", "/echo", [this](HttpRequest& request) {
            return acceptWebSocket(request, [this](WebSocket& socket) {
                try {
                    while (auto message = socket.read())
                        socket.write(message->data, message->binary);
                    if (socket.closeCode() == 1006)
                        ++closedWithoutFrame;
                } catch (const std::exception& error) {
                    failures.push_back(error.what());
                }
                ++ended;
            });
        });
    }
};

} // namespace quillo::test
