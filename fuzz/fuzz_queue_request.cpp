// The queue service's request reader against arbitrary client bytes: the input is cut into
// messages (each piece's length from one leading byte), fed to the frame reader with a small cap,
// and a complete queue text goes through the queue-text parser; the whole input is also read as a
// pickup file and as X-Delivery-Server items. Nothing may crash, and a refusal must say why.
#include "tools/quillpost-queued/pickup_file.h"
#include "tools/quillpost-queued/request_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quillpost::queued;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    FrameReader reader(1 << 16);
    for (size_t pos = 0; pos < input.size() && reader.state() == FrameReader::State::kNeedMore;) {
        const size_t length = std::min<size_t>(static_cast<unsigned char>(input[pos]) + 1, input.size() - pos - 1);
        reader.Feed(input.substr(pos + 1, length));
        pos += 1 + length;
    }
    if (reader.state() == FrameReader::State::kInvalid && reader.error().empty()) std::abort();
    if (reader.state() == FrameReader::State::kComplete) {
        Envelope envelope;
        std::string error;
        if (!ParseQueueText(reader.text(), &envelope, &error) && error.empty()) std::abort();
    }

    Envelope envelope;
    std::string error;
    if (ParseQueueText(std::string(input), &envelope, &error)) {
        // What is taken never carries a value that could add a line, a recipient or a server.
        for (const std::string& recipient : envelope.recipients)
            if (!IsCleanValue(recipient) || recipient.empty()) std::abort();
        if (!IsCleanValue(envelope.sender)) std::abort();
    }
    Envelope pickup;
    if (ParsePickupFile(std::string(input), &pickup, &error))
        for (const std::string& recipient : pickup.recipients)
            if (!IsCleanValue(recipient)) std::abort();
    std::map<std::string, std::string> items;
    ParseServerItems(input, &items);
    return 0;
}
