// A text that holds a secret (a PFX password) and overwrites its bytes when it goes away.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <string_view>

namespace quillpost {

class WipedText {
public:
    WipedText() = default;
    explicit WipedText(std::string_view text) { Assign(text); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { Wipe(); }

    // Reserves first, so that the bytes are never left behind in a buffer the string gave up.
    void Assign(std::string_view text) {
        Wipe();
        text_.reserve(text.size());
        text_.assign(text);
    }
    void Wipe() {
        OPENSSL_cleanse(text_.data(), text_.size());
        text_.clear();
    }
    const std::string& str() const { return text_; }
    std::string& str() { return text_; }

private:
    std::string text_;
};

}  // namespace quillpost
