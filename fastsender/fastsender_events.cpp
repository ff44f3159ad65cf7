// The FastSender's events: each _IFastSenderEvents method fired on the worker's thread through the
// object's connection point, under the event lock, so that one event of the whole object is in
// progress at a time and LockEvent holds them all back. With no sink advised and the lock free an
// event is nothing at all: no arguments are made and no lock is taken, so that workers without a
// listener never wait for each other; a caller's LockEvent still stalls them. A sink that fails or
// throws does not affect the job.
#include "fastsender/cfastsender.h"

#include "platform/text/text_rules.h"

namespace quillpost {
namespace {

enum FastSenderEvent : DISPID {
    kOnSent = 1,
    kOnConnected = 2,
    kOnAuthenticated = 3,
    kOnSending = 4,
};

Variant Text(std::string_view text) { return Variant::FromBstr(Bstr::Attach(BstrFromAnsi(text))); }
Variant Copy(const Bstr& text) { return Variant::FromBstr(text); }

}  // namespace

bool CFastSender::FireUnderLock(DISPID id, VARIANT* arguments, uint32_t count) {
    if (!eventLock_.LockUnlessAbandoned()) return false;
    try {
        if (eventPoint_.HasSinks()) eventPoint_.Fire(id, arguments, count);
    } catch (...) {
    }
    eventLock_.Unlock();
    return true;
}

bool CFastSender::NobodyListens() const noexcept { return !eventPoint_.HasSinks() && !eventLock_.Held(); }

bool CFastSender::FireSent(int32_t lRet, const std::string& description, const SendJob& job) {
    if (NobodyListens()) return true;
    Variant arguments[6] = {Text(job.recipients), Text(job.senderAddr), Copy(job.tParam),
                            Variant::FromLong(job.nKey), Text(description), Variant::FromLong(lRet)};
    return FireUnderLock(kOnSent, arguments, 6);
}

bool CFastSender::FireConnected(const SendJob& job) {
    if (NobodyListens()) return true;
    Variant arguments[2] = {Copy(job.tParam), Variant::FromLong(job.nKey)};
    return FireUnderLock(kOnConnected, arguments, 2);
}

bool CFastSender::FireAuthenticated(const SendJob& job) {
    if (NobodyListens()) return true;
    Variant arguments[2] = {Copy(job.tParam), Variant::FromLong(job.nKey)};
    return FireUnderLock(kOnAuthenticated, arguments, 2);
}

bool CFastSender::FireSending(int32_t sent, int32_t total, const SendJob& job) {
    if (NobodyListens()) return true;
    Variant arguments[4] = {Copy(job.tParam), Variant::FromLong(job.nKey), Variant::FromLong(total),
                            Variant::FromLong(sent)};
    return FireUnderLock(kOnSending, arguments, 4);
}

}  // namespace quillpost
