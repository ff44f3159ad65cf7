// Where the proxy tunnel joins the engine: once the proxy itself is connected, the tunnel to the
// server is opened by the proxy protocol. This build has no proxy tunnels: the step fails clearly.
#include "smtp/smtp_engine.h"

namespace quillpost {

bool CSmtp::OpenProxyTunnel(const std::string& /*host*/, int32_t /*port*/) {
    lastError = "proxy tunnels are not available in this build\r\n";
    return false;
}

}  // namespace quillpost
