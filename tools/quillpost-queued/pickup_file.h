// Reading a file taken from the pickup folder, in either format written there: a file with an
// x-sender header (SaveMailEx) has its envelope in x-sender, the To and Cc headers and x-receiver;
// one without (the bulk sender's) lists every recipient in x-receiver and has its sender in From.
// The x-sender and x-receiver lines are taken out of the message: they are envelope, and x-receiver
// names the blind-copy recipients.
#pragma once

#include "tools/quillpost-queued/envelope.h"

#include <string>

namespace quillpost::queued {

bool ParsePickupFile(std::string text, Envelope* envelope, std::string* error);

}  // namespace quillpost::queued
