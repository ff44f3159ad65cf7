// The Mail object's events: each _IMailEvents method fired through the object's connection point
// on the calling thread, with its arguments as the interface passes them (OnSending and OnError
// by value, the raw-mode pair by reference to the text, so that every sink sees what the sinks
// before it left). Nothing is prepared when no sink is advised.
#include "mail/cmail.h"

#include "platform/text/text_rules.h"

namespace quillpost {
namespace {

enum MailEvent : DISPID {
    kOnClosed = 1,
    kOnSending = 2,
    kOnError = 3,
    kOnConnected = 4,
    kOnAuthenticated = 5,
    kOnSendCommand = 6,
    kOnServerRespond = 7,
};

}  // namespace

void CMail::FireClosed() {
    if (eventPoint_.HasSinks()) eventPoint_.Fire(kOnClosed, nullptr, 0);
}

void CMail::FireConnected() {
    if (eventPoint_.HasSinks()) eventPoint_.Fire(kOnConnected, nullptr, 0);
}

void CMail::FireAuthenticated() {
    if (eventPoint_.HasSinks()) eventPoint_.Fire(kOnAuthenticated, nullptr, 0);
}

void CMail::FireSending(int32_t sent, int32_t total) {
    if (!eventPoint_.HasSinks()) return;
    Variant arguments[2] = {Variant::FromLong(total), Variant::FromLong(sent)};
    eventPoint_.Fire(kOnSending, arguments, 2);
}

// The description crosses in the thread's ANSI code page.
void CMail::FireError(int32_t code, const std::string& description) {
    if (!eventPoint_.HasSinks()) return;
    Variant arguments[2] = {Variant::FromBstr(Bstr::Attach(BstrFromAnsi(description))), Variant::FromLong(code)};
    eventPoint_.Fire(kOnError, arguments, 2);
}

void CMail::FireTextEvent(DISPID id, BSTR* text) {
    if (!eventPoint_.HasSinks()) return;
    Variant argument;
    argument.vt = VT_BYREF | VT_BSTR;
    argument.pbstrVal = text;
    eventPoint_.Fire(id, &argument, 1);
    // The text is the caller's, not the argument's: nothing for the VARIANT to free.
    argument.vt = VT_EMPTY;
}

void CMail::RaiseSendCommand(BSTR* command) { FireTextEvent(kOnSendCommand, command); }

void CMail::RaiseServerRespond(BSTR* reply) { FireTextEvent(kOnServerRespond, reply); }

}  // namespace quillpost
