// A Mail object set up for the delivery benchmarks: a server, a sender, one recipient and a plain
// body of a given size; Send runs SendMail a number of times and gives the seconds it took.
#pragma once

#include <quillpost/com_ptr.h>
#include <quillpost/imail.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace quillpost::bench {

using Clock = std::chrono::steady_clock;
inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Bstr Text(std::string_view ascii);

// Sets a Mail object up as BenchMail does.
void PrepareMail(IMail* mail, const std::string& host, int port, size_t bodySize);

class BenchMail {
public:
    // Throws std::runtime_error when no Mail object can be made.
    BenchMail(const std::string& host, int port, size_t bodySize);
    IMail* operator->() const { return mail_.get(); }
    // Seconds for count sends; throws when one is refused.
    double Send(int count) const;

private:
    ComPtr<IMail> mail_;
};

}  // namespace quillpost::bench
