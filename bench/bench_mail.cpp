// The benchmarks' Mail object.
#include "bench/bench_mail.h"

#include "component/mail_object.h"

#include <stdexcept>

namespace quillpost::bench {
namespace {

// Whole 69-byte lines are added until the size is reached, then the excess is cut. For 10240 bytes
// that is 149 lines (10281 bytes) cut back, so the text ends mid-line without a CR LF.
std::string Body(size_t size) {
    std::string body;
    while (body.size() < size) body += "The quarterly numbers are in; see the attached summary for details.\r\n";
    body.resize(size);
    return body;
}

}  // namespace

// Widens one char to one UTF-16 unit without decoding, so the input must be ASCII; a multi-byte
// UTF-8 letter would become several wrong units.
Bstr Text(std::string_view ascii) { return Bstr(std::u16string(ascii.begin(), ascii.end())); }

void PrepareMail(IMail* mail, const std::string& host, int port, size_t bodySize) {
    int32_t result = 0;
    mail->put_ServerAddr(Text(host).get());
    mail->put_ServerPort(port);
    mail->put_ComputerName(Text("bench.test").get());
    mail->put_FromAddr(Text("sender@bench.test").get());
    mail->put_Subject(Text("Benchmark message").get());
    mail->put_BodyText(Text(Body(bodySize)).get());
    mail->AddRecipient(Text("").get(), Text("rcpt@bench.test").get(), 0, &result);
}

BenchMail::BenchMail(const std::string& host, int port, size_t bodySize) {
    ComPtr<IDispatch> object;
    if (Failed(CreateMailObject(object.Out())) || Failed(object.As(&mail_))) throw std::runtime_error("no Mail object");
    PrepareMail(mail_.get(), host, port, bodySize);
}

double BenchMail::Send(int count) const {
    int32_t result = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        // Both the HRESULT and the result must report success, so a returned time covers accepted
        // sends only.
        if (Failed(mail_->SendMail(&result)) || result != 0) throw std::runtime_error("a send failed");
    }
    return SecondsSince(start);
}

}  // namespace quillpost::bench
