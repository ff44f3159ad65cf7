// QueryMx: the mail exchangers of the domain of an address, most preferred first, from the system
// resolver (libresolv with a resolver state of its own per call, so threads never share one).
// A domain without MX records that resolves as a host is its own exchanger. Keeps nothing between
// calls; connects to nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

// The domain is the text after the last "@" (the whole text without one). True when servers is not
// empty. errorCode is 0 or a Windows DNS status: 87 no address or domain, 123 a domain that is no
// DNS name, 9003 no such domain, 9501 no records, 9002 the server failed or refused, 1460 no
// answer in time, 9502 an unreadable answer, 9560 no usable exchanger name, the null-MX code, or
// 995 when stopFlag was set while waiting for the answer. timeoutMs, when not 0, bounds the wait
// for the answer as the owner's Timeout bounds every other wait.
bool QueryMx(std::string_view address, std::vector<std::string>& servers, uint32_t& errorCode,
             const std::atomic<int32_t>* stopFlag = nullptr, uint32_t timeoutMs = 0);

}  // namespace quillpost
