// The benchmarks' Mail object.
#include "bench/bench_mail.h"

#include "component/mail_object.h"

#include <stdexcept>

namespace quillpost::bench {
namespace {

std::string Body(size_t size) {
    std::string body;
    while (body.size() < size) body += "The quarterly numbers are in; see the attached summary for details.\r\n";
    body.resize(size);
    return body;
}

}  // namespace

Bstr Text(std::string_view ascii) { return Bstr(std::u16string(ascii.begin(), ascii.end())); }

BenchMail::BenchMail(const std::string& host, int port, size_t bodySize) {
    ComPtr<IDispatch> object;
    if (Failed(CreateMailObject(object.Out())) || Failed(object.As(&mail_))) throw std::runtime_error("no Mail object");
    int32_t result = 0;
    mail_->put_ServerAddr(Text(host).get());
    mail_->put_ServerPort(port);
    mail_->put_ComputerName(Text("bench.test").get());
    mail_->put_FromAddr(Text("sender@bench.test").get());
    mail_->put_Subject(Text("Benchmark message").get());
    mail_->put_BodyText(Text(Body(bodySize)).get());
    mail_->AddRecipient(Text("").get(), Text("rcpt@bench.test").get(), 0, &result);
}

double BenchMail::Send(int count) const {
    int32_t result = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (Failed(mail_->SendMail(&result)) || result != 0) throw std::runtime_error("a send failed");
    }
    return SecondsSince(start);
}

}  // namespace quillpost::bench
