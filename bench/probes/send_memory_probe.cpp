// Sends one message with a large body through a Mail object and prints the memory it took:
//   quillpost_send_memory_probe PORT MEGABYTES
// prints "rss_before_kb peak_kb": the resident size once the caller's body text exists, and the
// peak resident size of the build and the send that follow. Run by the send-memory benchmark in a
// process of its own, so that nothing else counts in the peak.
#include "component/mail_object.h"

#include <quillpost/com_ptr.h>
#include <quillpost/imail.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace quillpost;

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

Bstr Text(std::string_view ascii) { return Bstr(std::u16string(ascii.begin(), ascii.end())); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string port = argv[1];
    const size_t size = std::strtoul(argv[2], nullptr, 10) << 20;
    std::u16string body;
    body.reserve(size);
    while (body.size() < size) body += u"The quarterly numbers are in; see the attached summary for details.\r\n";
    body.resize(size);
    Bstr bodyText(body);
    body = std::u16string();

    ComPtr<IDispatch> object;
    ComPtr<IMail> mail;
    if (Failed(CreateMailObject(object.Out())) || Failed(object.As(&mail))) return 1;
    // The peak from here on: what building and sending the message takes.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS:");
    int32_t result = 1;
    mail->put_ServerAddr(Text("127.0.0.1 " + port).get());
    mail->put_FromAddr(Text("sender@bench.test").get());
    mail->put_Subject(Text("Large message").get());
    mail->AddRecipient(Text("").get(), Text("rcpt@bench.test").get(), 0, &result);
    mail->put_BodyText(bodyText.get());
    if (Failed(mail->SendMail(&result)) || result != 0) return 1;
    std::printf("%ld %ld\n", before, StatusKb("VmHWM:"));
    return 0;
}
