// Drawing the progress line: at most ten times a second while bytes go out, always when the stage
// changes and at the end; the line is padded so that a shorter one covers a longer one.
#include "tools/quillpost/progress_meter.h"

#include "tools/quillpost/script_host.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace quillpost::cli {
namespace {

// Keeps the state of one running send and redraws a single line from it. The callbacks and the
// caller's methods share the counters under mutex_, and Draw relies on its caller holding that
// lock. Start comes before the send and Finish after it; SendWithMeter ends the event subscription
// before it calls Finish. With drawing off, the counters and the failure are still kept.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

// Divides by 1024 until the value drops below 1024 or the units run out: 1536 gives "1.5 KiB",
// 1048576 gives "1.0 MiB", and 2048 GiB stays "2048.0 GiB".
std::string ByteCount(int64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

ProgressMeter::ProgressMeter(std::ostream& out, bool authenticating, bool draw)
    : out_(out), authenticating_(authenticating), draw_(draw), started_(std::chrono::steady_clock::now()) {}

int64_t ProgressMeter::total() {
    const std::lock_guard lock(mutex_);
    return total_;
}

void ProgressMeter::Start() {
    const std::lock_guard lock(mutex_);
    Draw("connecting", true);
}

HRESULT ProgressMeter::OnConnected() {
    const std::lock_guard lock(mutex_);
    Draw(authenticating_ ? "authenticating" : "sending", true);
    return S_OK;
}

HRESULT ProgressMeter::OnAuthenticated() {
    const std::lock_guard lock(mutex_);
    Draw("sending", true);
    return S_OK;
}

HRESULT ProgressMeter::OnSending(int32_t sent, int32_t total) {
    const std::lock_guard lock(mutex_);
    if (sent == 0) started_ = std::chrono::steady_clock::now();  // the rate is of the message text
    sent_ = sent;
    total_ = total;
    // The last event is forced, since the redraw limit could otherwise swallow the 100% line.
    Draw("sending", sent == total);
    return S_OK;
}

HRESULT ProgressMeter::OnError(int32_t code, BSTR description) {
    // The base class takes the failure, which Finish later returns through Take. failed_ only
    // stops Finish from drawing another stage over "failed".
    FailureRecorder::OnError(code, description);
    const std::lock_guard lock(mutex_);
    failed_ = true;
    Draw("failed", true);
    return S_OK;
}

std::optional<ProgressMeter::Failure> ProgressMeter::Finish() {
    const std::lock_guard lock(mutex_);
    // "sent" needs a known total that was reached; a send that reported no progress ends as
    // "done".
    if (!failed_) Draw(total_ > 0 && sent_ == total_ ? "sent" : "done", true);
    if (draw_) out_ << "\n" << std::flush;
    return Take();
}

void ProgressMeter::Draw(const std::string& stage, bool force) {
    if (!draw_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDrawn_ < kRedrawEvery) return;
    lastDrawn_ = now;
    std::string line = stage;
    // "authenticating" has 14 letters, so a width of 15 leaves a space after the longest stage and
    // keeps the counts in one column.
    line.resize(std::max<size_t>(line.size(), 15), ' ');
    // Guards the division by total_ before the first progress event. The percentage is cut, not
    // rounded: 999 of 1000 shows 99%.
    if (total_ > 0) {
        line += ByteCount(sent_) + " of " + ByteCount(total_) + " (" + std::to_string(sent_ * 100 / total_) + "%)";
        const double seconds = std::chrono::duration<double>(now - started_).count();
        if (seconds > 0.001) line += "  " + ByteCount(static_cast<int64_t>(static_cast<double>(sent_) / seconds)) + "/s";
    }
    const size_t width = line.size();
    if (width < drawnWidth_) line.append(drawnWidth_ - width, ' ');
    // Stores the width without padding. After lines of 40 and 30 characters the second gets 10
    // spaces, and the next needs to cover only 30.
    drawnWidth_ = width;
    out_ << "\r" << line << std::flush;
}

}  // namespace quillpost::cli
