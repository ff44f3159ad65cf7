// SendJob, one self-contained delivery of the bulk sender: every setting, the envelope and the
// message bytes, copied out of a Mail object (or from a message file) when the job is made, so
// that nothing in it refers back to its source. The secrets are wiped when the job goes away.
#pragma once

#include "security/wiped_text.h"

#include <quillpost/automation.h>
#include <quillpost/imail.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillpost {

struct SendJob {
    int32_t nKey = 0;
    Bstr tParam;  // null stays null
    std::string serverAddr;
    int32_t serverPort = 25;
    int32_t wrapEmailAddr = 1;
    int32_t logLevel = 0;
    int32_t sslEnabled = 0;
    int32_t sslStartTls = 0;
    int32_t sslIgnoreCertError = 0;
    int32_t timeoutSeconds = 0;
    std::string userName;
    WipedText password;
    int32_t authType = 0;
    std::string logFileName;  // UTF-8
    std::string pickupPath;   // UTF-8; empty means deliver by SMTP
    std::string senderAddr;
    std::string localIp;
    std::string recipients;  // every address followed by ";"
    std::optional<std::string> content;  // none for a Test job
    std::string proxyServer;
    std::string proxyUser;
    WipedText proxyPassword;
    int32_t proxyPort = 0;
    int32_t proxyProtocol = 0;
    int32_t deliveryNotification = 0;
    int32_t specialFlags = 0;
};

// The job of Send (withContent), Test, or SendByPickup (pickupPath given): null when mail is null
// or its message cannot be built; the message is taken as the bytes GetEmailChunk gives.
std::unique_ptr<SendJob> BuildJob(IMail* mail, int32_t nKey, BSTR tParam, bool withContent,
                                  const std::string* pickupPath);

// The job of SendEmlFile: the file's bytes for the exchangers of the first recipient's domain,
// with its line ends made CR LF. Null for a missing, unreadable or empty file.
std::unique_ptr<SendJob> BuildEmlJob(BSTR fileName, BSTR senderAddr, BSTR recipientAddrs, int32_t nKey, BSTR tParam);

}  // namespace quillpost
