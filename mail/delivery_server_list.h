// The server list of direct delivery: the mail exchangers of the first recipient's domain (To, else
// Cc, else Bcc), for the send sequence. It does not connect to them.
#pragma once

#include "compose/smtp_message.h"

#include <string>

namespace quillpost {

// All exchangers joined by ";" when tryAll, only the first otherwise; empty when there are none. A
// failed query leaves its native error text (tag "[QueryServer]") in failureText.
std::string DeliveryServerList(const CSmtpMessage& message, bool tryAll, std::string& failureText);

}  // namespace quillpost
