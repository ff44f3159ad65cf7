// The server list of direct delivery: the mail exchangers of the first recipient's domain (To, else
// Cc, else Bcc), for the send sequence. It does not connect to them.
#pragma once

#include "compose/smtp_message.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace quillpost {

// All exchangers joined by ";" when tryAll, only the first otherwise; empty when there are none. A
// failed query leaves its native error text (tag "[QueryServer]") in failureText. The wait for the
// answer ends early when stopFlag is set.
std::string DeliveryServerList(const CSmtpMessage& message, bool tryAll, std::string& failureText,
                               const std::atomic<int32_t>* stopFlag);
// The same for the domain of one address.
std::string ExchangerServerList(const std::string& address, bool tryAll, std::string& failureText,
                                const std::atomic<int32_t>* stopFlag);

}  // namespace quillpost
