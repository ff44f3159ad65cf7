// What the queue service keeps for one message: its envelope, how to deliver it, and the message
// text, whatever way it came in (a socket request or a pickup file).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::queued {

struct Envelope {
    std::string sender;
    std::vector<std::string> recipients;
    // The X-Delivery-Server items as the client wrote them (host, port, user, password, ...); empty
    // when the client named no server.
    std::map<std::string, std::string> server;
    std::string charset;
    uint32_t deliveryNotification = 0;
    std::string bindIp;
    std::string message;
};

// False when the value holds CR, LF, NUL or a double quote: no envelope value may carry one.
bool IsCleanValue(std::string_view value);

}  // namespace quillpost::queued
