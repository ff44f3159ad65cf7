// The envelope a Mail object hands on with the message instead of sending it: the queue header block
// of SendMailToQueue, and the check that no envelope value can add a line, a recipient or a server
// to the block or to a pickup file's envelope headers.
#pragma once

#include "compose/smtp_message.h"
#include "smtp/smtp_engine.h"

#include <string>
#include <string_view>

namespace quillpost {

// False when the value holds CR, LF, NUL or a double quote.
bool IsSafeEnvelopeValue(std::string_view value);

// Every address, the sender fields and the Bcc names as a pickup file's envelope headers carry them.
bool PickupEnvelopeIsSafe(const CSmtpMessage& message);
// All that and every name and delivery-server value the queue header block writes unescaped.
bool QueueEnvelopeIsSafe(const CSmtpMessage& message, const CSmtp& engine);

// The queue header block, each line ending in CR LF. The delivery-server line ends with our own item
// tlsmode ("starttls", "implicit", "opportunistic", or empty without TLS), since connecttype alone
// cannot tell TLS from the first byte from STARTTLS. Reads the header table as the build that just
// ran left it.
std::string BuildQueueBlock(const CSmtpMessage& message, const CSmtp& engine);

}  // namespace quillpost
