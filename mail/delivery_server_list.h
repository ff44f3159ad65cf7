// The server list of direct delivery: the mail exchangers of the first recipient's domain (To, else
// Cc, else Bcc), for the send sequence. It does not connect to them.
#pragma once

#include "compose/smtp_message.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quillpost {

// All exchangers joined by ";" when tryAll, only the first otherwise; empty when there are none. A
// failed query leaves its native error text (tag "[QueryServer]") in failureText. The wait for the
// answer ends early when stopFlag is set, and after timeoutMs (the engine's time-out).
std::string DeliveryServerList(const CSmtpMessage& message, bool tryAll, std::string& failureText,
                               const std::atomic<int32_t>* stopFlag, uint32_t timeoutMs);
// The exchangers of the domain of one address, most preferred first (only the first unless tryAll);
// none, with failureText, when the lookup fails.
std::vector<std::string> DomainExchangers(const std::string& address, bool tryAll, std::string& failureText,
                                          const std::atomic<int32_t>* stopFlag, uint32_t timeoutMs);
// Servers joined by ";", as the engine's serverList takes them.
std::string ServerList(const std::vector<std::string>& servers);

}  // namespace quillpost
