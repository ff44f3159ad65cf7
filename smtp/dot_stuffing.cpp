// One-pass dot-stuffing of outgoing message text.
#include "smtp/dot_stuffing.h"

namespace quillpost {

// The line-start flag outlives the call, so a line split between chunks is judged by where it
// really began: "a\n" then ".b" gives "a\n..b", while "a" then ".b" stays "a.b". An empty chunk
// changes nothing.
void DotStuffer::Append(std::string_view chunk, std::string& out) {
    size_t pos = 0;
    while (pos < chunk.size()) {
        if (atLineStart_ && chunk[pos] == '.') out.push_back('.');
        const size_t lineFeed = chunk.find('\n', pos);
        const size_t end = lineFeed == std::string_view::npos ? chunk.size() : lineFeed + 1;
        out.append(chunk.substr(pos, end - pos));
        atLineStart_ = lineFeed != std::string_view::npos;
        pos = end;
    }
}

std::string DotStuffer::Stuff(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 16);
    DotStuffer stuffer;
    stuffer.Append(text, out);
    return out;
}

}  // namespace quillpost
