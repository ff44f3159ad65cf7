// Runs a session hook over 8-bit text (system ANSI code page across the BSTR boundary).
#include "smtp/session_callbacks.h"

#include "platform/text/text_rules.h"

namespace quillpost {

void RunSessionHook(SessionCallbacks::Hook hook, void* context, std::string& text) {
    if (hook == nullptr || context == nullptr) return;
    BSTR value = BstrFromAnsi(text);
    const std::u16string given(value ? value : u"", SysStringLen(value));
    // In/out convention: the hook may free the string and leave another; what is left is ours.
    hook(context, &value);
    const Bstr result = Bstr::Attach(value);
    if (result.View() == given) return;
    text = AnsiFromBstr(result.get());
}

}  // namespace quillpost
