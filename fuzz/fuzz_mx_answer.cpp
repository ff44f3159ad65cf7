// Fuzzes ExchangersFromAnswer on any bytes as a DNS answer: exchangers only with status 0, and
// then every one of them a plain host name.
#include "smtp/mx_answer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> exchangers{"stale"};
    const uint32_t status = quillpost::ExchangersFromAnswer(data, size, exchangers);
    if ((status == 0) == exchangers.empty()) __builtin_trap();
    for (const auto& name : exchangers)
        if (!quillpost::IsExchangerName(name)) __builtin_trap();
    return 0;
}
