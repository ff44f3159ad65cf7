// The dot-stuffing stage of the DATA transfer: every line that begins with "." leaves with one more
// "." so that no line of the text can be read as the end mark. Works on the bytes on their way out,
// chunk by chunk, in one pass; it does not add the end mark and does not touch line ends.
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

class DotStuffer {
public:
    // Appends the stuffed form of the next chunk of text to out. A line begins at the start of the
    // text and after every line feed.
    void Append(std::string_view chunk, std::string& out);
    // The stuffed form of one whole text.
    static std::string Stuff(std::string_view text);

private:
    bool atLineStart_ = true;
};

}  // namespace quillpost
