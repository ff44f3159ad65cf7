// `quillpost send`: composes one message on a Mail object from the options and sends it, or prints
// it (--dry-run). A client of the object's dispatch interface like any script.
#pragma once

#include <quillpost/com.h>

#include <string>
#include <vector>

namespace quillpost::cli {

class ScriptHost;
struct SendOptions;

// Returns the exit status; throws UsageError and AutomationError.
int RunSend(const std::vector<std::string>& arguments, IDispatch* mail);

// Sends the message the object holds with the delivery options (server, login, proxy, TLS); failures
// are explained on stderr. Returns the exit status.
int Deliver(ScriptHost& host, IDispatch* mail, const SendOptions& options);

// The delivery options (server, port, time-out, login, proxy, TLS) put on the object.
void ConfigureDelivery(ScriptHost& host, const SendOptions& options);
// Signs what the object builds with the DomainKeys/DKIM settings file; refuses a file whose secrets
// other users can read.
void UseDkim(ScriptHost& host, const std::string& settingsFile);

// What a send error code (GetLastError) says about the stage that failed.
const char* SendStageMeaning(int32_t code);

}  // namespace quillpost::cli
