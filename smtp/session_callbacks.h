// The two hooks through which the SMTP engine reports to its owner: every command before it is
// sent and every complete reply. The owner may replace the text; the engine frees what it gets back.
// Does not decide when hooks are installed (the owner's raw mode does).
#pragma once

#include <quillpost/automation.h>

#include <string>

namespace quillpost {

struct SessionCallbacks {
    using Hook = void (*)(void* context, BSTR* text);

    Hook onServerRespond = nullptr;  // every complete reply
    Hook onSendCommand = nullptr;    // every command (and message text) before it is sent
    void* context = nullptr;         // first argument of both hooks; the owning Mail object
};

// Runs one hook over 8-bit text when both the hook and the context are set: the text crosses as a
// BSTR in the system ANSI code page and the hook's result replaces it. A result equal to what the
// hook was given leaves the original bytes in place (the round trip through UTF-16 is not lossless
// for every byte sequence).
void RunSessionHook(SessionCallbacks::Hook hook, void* context, std::string& text);

}  // namespace quillpost
