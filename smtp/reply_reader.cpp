// Reading replies: ReadReply collects received bytes until a terminator has arrived, with the
// time-out counted from the last data and the stop flag read every slice; ScanMultiLine judges an
// accumulated multi-line reply. Neither knows which command the reply answers.
#include "platform/text/text_util.h"
#include "smtp/connection_layer.h"
#include "smtp/session_wait.h"
#include "smtp/smtp_engine.h"

#include <cctype>

namespace quillpost {
namespace {

constexpr size_t kMaxReply = 2048;

}  // namespace

bool CSmtp::ReadReply(std::string& output, std::string_view terminator) {
    output.clear();
    const int64_t limit = timeoutMs / 1000;
    int64_t lastData = WholeSecondsNow();
    char buffer[kMaxReply];
    while (WholeSecondsNow() - lastData <= limit) {
        if (Stopped()) {
            lastError = "terminated!";
            return false;
        }
        ConnectionLayer* channel = Channel();
        if (channel == nullptr) return false;
        // Blocks for one slice at most and returns as soon as data arrives.
        const ConnectionLayer::Wait wait = channel->AwaitReadable(kWaitSliceMs);
        if (wait == ConnectionLayer::Wait::kFailed) return false;
        if (wait != ConnectionLayer::Wait::kReady) continue;

        const int64_t received = channel->Read(buffer, sizeof buffer);
        if (received <= 0) {
            if (Stopped()) {
                lastError = "terminated!";
                return false;
            }
            if (tlsActive == 1) Log(received < 0 ? "VEXILRecv failed\r\n" : "VEXILRecv failed null data\r\n");
            return false;
        }
        const std::string_view data(buffer, static_cast<size_t>(received));
        for (int64_t i = 0; i < received; ++i) {
            if (buffer[i] != '\0') continue;
            buffer[i] = ' ';
            Log("Warnning: null found\r\n");
        }
        output.append(data);
        lastData = WholeSecondsNow();
        Log(data);
        if (output.size() > kMaxReply) return false;
        if (output.find(terminator) != std::string::npos) {
            RunSessionHook(callbacks.onServerRespond, callbacks.context, output);
            return true;
        }
    }
    lastError = "socket timeout(exact)";
    return false;
}

bool CSmtp::ReplyCodeIs(std::string_view reply, std::string_view code) {
    if (!reply.starts_with(code)) return false;
    return reply.size() == code.size() || !std::isdigit(static_cast<unsigned char>(reply[code.size()]));
}

// A line ends at a line feed; the next begins after every CR and LF that follow. A line whose line
// feed has not arrived yet is not judged: the reply goes on. pos is where judging resumes, so the
// lines already passed are not read again when more text arrives.
CSmtp::MultiLine CSmtp::ScanMultiLine(std::string_view text, std::string_view code, size_t& pos) {
    const std::string finalMark = std::string(code) + " ";
    const std::string moreMark = std::string(code) + "-";
    while (pos < text.size()) {
        const size_t lineFeed = text.find('\n', pos);
        if (lineFeed == std::string_view::npos) return MultiLine::kMore;
        const std::string_view line = text.substr(pos, lineFeed - pos);
        if (StartsWithIgnoreCase(line, finalMark)) return MultiLine::kFinal;
        if (!StartsWithIgnoreCase(line, moreMark)) return MultiLine::kRefused;
        const size_t next = text.find_first_not_of("\r\n", lineFeed);
        pos = next == std::string_view::npos ? text.size() : next;
    }
    return MultiLine::kMore;
}

}  // namespace quillpost
