// The multipart body below the top-level Content-Type: alternative, related and mixed levels around
// the main body part, the stored inline and attachment parts, and the closing boundary.
#include "compose/smtp_message.h"

#include "compose/compose_error.h"

namespace quillpost {

// The multipart body builder belongs here. Until it exists a message that needs one is refused, so no
// message is ever sent with a made-up body.
std::string CSmtpMessage::BuildMultipartBody(const std::string& /*boundary*/) {
    throw ComposeError("multipart bodies are not available yet");
}

}  // namespace quillpost
