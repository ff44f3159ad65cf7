// A SessionCallbacks owner for tests: records every text the hooks see and swaps the texts named
// in its tables.
#pragma once

#include "smtp/session_callbacks.h"
#include "smtp/smtp_engine.h"
#include "tests/test_support.h"

#include <map>
#include <string>
#include <vector>

namespace quillpost::test {

// Records every text a hook sees and swaps the texts named in its table.
struct HookRecorder {
    std::vector<std::string> commands;
    std::vector<std::string> replies;
    std::map<std::string, std::string> commandSwaps;
    std::map<std::string, std::string> replySwaps;

    static void Swap(BSTR* text, std::vector<std::string>& seen, const std::map<std::string, std::string>& swaps) {
        seen.push_back(Utf8(*text));
        const auto found = swaps.find(seen.back());
        if (found == swaps.end()) return;
        SysFreeString(*text);
        *text = MakeBstr(found->second).Detach();
    }
    static void OnCommand(void* context, BSTR* text) {
        auto* self = static_cast<HookRecorder*>(context);
        Swap(text, self->commands, self->commandSwaps);
    }
    static void OnReply(void* context, BSTR* text) {
        auto* self = static_cast<HookRecorder*>(context);
        Swap(text, self->replies, self->replySwaps);
    }
    void Install(CSmtp& smtp) { smtp.callbacks = {&OnReply, &OnCommand, this}; }
};

}  // namespace quillpost::test
