// Late-bound calls on one automation object, by member name: every call goes through
// GetIDsOfNames and Invoke, as a script host makes it. Arguments are passed as text (VT_BSTR) and
// left to Invoke to coerce. Failures become UsageError (the call itself was wrong: unknown name,
// wrong argument count or type) or AutomationError (the member raised an error).
#pragma once

#include <quillpost/com.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::cli {

class ScriptHost {
public:
    explicit ScriptHost(IDispatch* object) : object_(object) {}

    void Put(std::string_view name, std::string_view utf8Value);
    // Put for a value the caller gives up: it is freed once converted, before the call, so that a
    // body of many megabytes is not held twice while the object takes it in.
    void PutText(std::string_view name, std::string&& utf8Value);
    Variant Get(std::string_view name);
    // A method call; the result is VT_EMPTY for a method without a result.
    Variant Call(std::string_view name, const std::vector<std::string>& utf8Arguments);

    // Shorthands for a client that knows the member's result type.
    int32_t CallLong(std::string_view name, const std::vector<std::string>& utf8Arguments = {});
    std::string CallText(std::string_view name, const std::vector<std::string>& utf8Arguments = {});
    // A property read as text, whatever its type.
    std::string GetText(std::string_view name);

private:
    DISPID Resolve(std::string_view name);
    // The arguments are only looked at: a body of many megabytes is not copied on its way.
    Variant Invoke(std::string_view name, uint16_t flags, std::span<const std::string_view> utf8Arguments);
    // The arguments are in Invoke's order, last first.
    Variant InvokeWith(std::string_view name, uint16_t flags, std::vector<Variant>& arguments);

    IDispatch* object_;
};

// Waits until the object's _Idle reads 1: an asynchronous send has ended.
void WaitUntilIdle(ScriptHost& host);

// Command-line text (UTF-8) to a BSTR and back; invalid UTF-8 on the way in is a usage error.
Bstr BstrFromArgument(std::string_view utf8);
std::string Utf8FromWide(std::u16string_view text);

}  // namespace quillpost::cli
