// Reading the exchangers out of a DNS answer to an MX query: the MX records of the answer section,
// ordered by preference (equal preferences keep their answer order), each name checked before it
// may become a host to connect to. Knows nothing of sockets or of the resolver that got the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillpost {

// Fills exchangers and returns 0, or returns the DNS status that explains why there are none:
// 9501 no MX record in the answer, 9502 a message that cannot be parsed, 9560 no exchanger name
// usable as a host, or the null-MX code (the domain takes no mail).
uint32_t ExchangersFromAnswer(const unsigned char* message, size_t length, std::vector<std::string>& exchangers);

// A host name an exchanger may have: 1 to 253 characters of letters, digits, "-", "_" and ".".
bool IsExchangerName(const std::string& name);

}  // namespace quillpost
