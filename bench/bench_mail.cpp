// The benchmarks' Mail object.
#include "bench/bench_mail.h"

#include "component/mail_object.h"

#include <sched.h>

#include <filesystem>
#include <stdexcept>

namespace quillpost::bench {
namespace {

// Whole 69-byte lines are added until the size is reached, then the excess is cut: for 100 bytes,
// two lines make 138 and the second ends partway through.
std::string Body(size_t size) {
    std::string body;
    while (body.size() < size) body += "The quarterly numbers are in; see the attached summary for details.\r\n";
    body.resize(size);
    return body;
}

// One task (a thread id, 0 for the calling thread) on one core.
void Pin(int task, int core) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (sched_setaffinity(task, sizeof one, &one) != 0) throw std::runtime_error("could not pin a task");
}

}  // namespace

// Widens each char to one UTF-16 unit without decoding, so only ASCII text comes out right.
Bstr Text(std::string_view ascii) { return Bstr(std::u16string(ascii.begin(), ascii.end())); }

ServersAndSendersApart::ServersAndSendersApart(const std::vector<int>& serverPids) {
    CPU_ZERO(&allowed_);
    if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) throw std::runtime_error("no affinity");
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &allowed_)) cores.push_back(core);
    // serverCore_ stays -1 on this path, which makes JoinServers do nothing.
    if (cores.size() < 2) {
        placement_ = "one core";
        return;
    }
    serverCore_ = cores[0];
    // Linux sets affinity per thread, not per process, so every entry under /proc/<pid>/task is
    // pinned by its own id.
    for (const int pid : serverPids) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
            Pin(std::stoi(task.path().filename().string()), cores[0]);
    }
    // Threads started after this inherit the mask. With cores 2, 3 and 5 allowed, servers get 2
    // and senders 3 and 5, shown as "3-5": the label gives only the first and last.
    cpu_set_t others = allowed_;
    CPU_CLR(cores[0], &others);
    if (sched_setaffinity(0, sizeof others, &others) != 0) throw std::runtime_error("could not move the senders");
    placement_ = "servers on core " + std::to_string(cores[0]) + ", senders on cores " + std::to_string(cores[1]) +
                 "-" + std::to_string(cores.back());
}

// Restores only the thread that runs the destructor, so destroy the object on the thread that made
// it. The servers stay pinned.
ServersAndSendersApart::~ServersAndSendersApart() { sched_setaffinity(0, sizeof allowed_, &allowed_); }

void ServersAndSendersApart::JoinServers() const {
    if (serverCore_ >= 0) Pin(0, serverCore_);
}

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
        // A send counts only if both the call's status and the result it writes report success;
        // one failure discards the whole timing.
        if (Failed(mail_->SendMail(&result)) || result != 0) throw std::runtime_error("a send failed");
    }
    return SecondsSince(start);
}

}  // namespace quillpost::bench
