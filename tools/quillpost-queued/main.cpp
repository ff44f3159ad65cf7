// quillpost-queued: options, signals, and the service's life.
#include "mail/queue_frame.h"
#include "tools/quillpost-queued/queue_service.h"
#include "tools/quillpost-queued/service_log.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace quillpost::queued;

namespace {

constexpr const char* kUsage =
    "usage: quillpost-queued [--foreground] [--spool DIR] [--pickup DIR | --no-pickup] [--socket PATH]\n"
    "                        [--relay HOST[:PORT]] [--signing-dir DIR] [--workers N] [--max-size BYTES]\n"
    "                        [--retry SECONDS] [--max-age SECONDS] [--timeout SECONDS]\n"
    "                        [--request-timeout SECONDS]\n";

// Takes a whole non-negative decimal: "", "12x", "-1" and values that overflow give nullopt. errno
// is cleared first because strtoll sets it on overflow but does not reset it on success.
std::optional<long long> Number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0) return std::nullopt;
    return value;
}

// HOST[:PORT] as a server-list entry ("host port"); an IPv6 address goes in brackets.
std::string RelayEntry(std::string_view text) {
    // The text is split at a colon only when it holds exactly one: "mx.example.test:587" becomes
    // "mx.example.test 587", while a bare "::1" stays whole as a host without a port.
    std::string host(text), port;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:2525" close is 4, so the host is the three characters "::1" and the port
        // starts two places after the bracket.
        const size_t close = text.find(']');
        host = std::string(text.substr(1, close - 1));
        if (close + 1 < text.size() && text[close + 1] == ':') port = std::string(text.substr(close + 2));
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos && text.find(':') == colon) {
        host = std::string(text.substr(0, colon));
        port = std::string(text.substr(colon + 1));
    }
    return port.empty() ? host : host + " " + port;
}

}  // namespace

int main(int argc, char** argv) {
    ServiceOptions options;
    // The default is set before the options are read, so that --socket can replace it.
    options.socketPath = quillpost::queue_frame::SocketPath();
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        // --name VALUE or --name=VALUE.
        std::string_view arg = argv[i];
        std::optional<std::string> inlineValue;
        // The split is at the first "=", so later ones stay in the value.
        if (const size_t equals = arg.find('='); arg.substr(0, 2) == "--" && equals != std::string_view::npos) {
            inlineValue = std::string(arg.substr(equals + 1));
            arg = arg.substr(0, equals);
        }
        const std::string name(arg);
        // Without an inline value this moves i on to the next argument, so a branch may call it
        // only once; the argument is taken even when it begins with "--".
        const auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quillpost-queued: %s needs a value\n%s", name.c_str(), kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        // max itself is allowed, and so is 0. Options that need at least 1 raise it themselves:
        // --workers 0 runs one worker.
        const auto count = [&](long long max) -> long long {
            const std::string text = value();
            const auto number = Number(text.c_str());
            if (!number || *number > max) {
                std::fprintf(stderr, "quillpost-queued: %s takes a number, not '%s'\n", name.c_str(), text.c_str());
                std::exit(2);
            }
            return *number;
        };
        if (arg == "--foreground") foreground = true;
        else if (arg == "--spool") options.spoolFolder = value();
        else if (arg == "--pickup") options.pickupFolder = value();
        else if (arg == "--no-pickup") options.pickupFolder.clear();
        else if (arg == "--socket") options.socketPath = value();
        else if (arg == "--relay") options.delivery.relay = RelayEntry(value());
        else if (arg == "--signing-dir") options.signingFolder = value();
        else if (arg == "--workers") options.workers = static_cast<unsigned>(std::max(1LL, count(256)));
        else if (arg == "--max-size") options.maxRequestBytes = static_cast<size_t>(count(1LL << 32));
        else if (arg == "--retry") options.retryBase = std::max(1LL, count(86400));
        else if (arg == "--max-age") options.maxAge = count(365LL * 86400);
        else if (arg == "--request-timeout")
            options.requestTimeoutMs = static_cast<unsigned>(std::max(1LL, count(3600)) * 1000);
        else if (arg == "--timeout") options.delivery.timeoutMs = static_cast<uint32_t>(std::max(1LL, count(3600)) * 1000);
        else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "quillpost-queued: unknown option %s\n%s", name.c_str(), kUsage);
            return 2;
        }
    }
    // A --retry longer than the cap lifts the cap with it, so the cap is never below the base
    // interval.
    options.retryCap = std::max(options.retryCap, options.retryBase);

    // Signals are taken by sigwait below; every thread started after this inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // A blocked signal stays pending, so a SIGTERM that arrives while the service is starting is
    // still picked up by sigwait. A thread started before this call could take it with the default
    // action and end the process without Stop.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past a file-size limit fails with EFBIG and is handled like any failed write.
    std::signal(SIGXFSZ, SIG_IGN);

    if (!foreground) {
        // This has to come before the service starts, since a fork carries over only the calling
        // thread. It also changes the directory to /, so relative paths among the options are
        // resolved from there, and sends the standard streams to /dev/null, which is why the log
        // moves to syslog.
        if (::daemon(0, 0) != 0) {
            std::perror("quillpost-queued: daemon");
            return 1;
        }
        LogToSyslog();
    }
    QueueService service(options);
    // An empty string means success. In the background the parent process has already exited with
    // 0, so a failure here shows only in the log.
    if (const std::string error = service.Start(); !error.empty()) {
        Log(error);
        return 1;
    }
    if (foreground) {
        std::printf("listening on %s\n", options.socketPath.c_str());
        // Output to a pipe is buffered in full; without the flush, a program waiting for this line
        // would not see it.
        std::fflush(stdout);
    }
    int received = 0;
    // SIGHUP is taken and ignored; SIGTERM or SIGINT ends the wait. Stop then runs as ordinary
    // code on this thread, free of the limits on signal handlers.
    do sigwait(&signals, &received);
    while (received == SIGHUP);
    Log("stopping");
    service.Stop();
    return 0;
}
