// The sender properties: From, FromAddr and ReturnPath, each split into a display name and an
// address; which of them becomes the envelope sender is the send sequence's choice.
#include "compose/address_text.h"
#include "mail/cmail.h"
#include "mail/property_access.h"
#include "platform/text/text_util.h"

namespace quillpost {

using mail_detail::BstrChars;
using mail_detail::Cut;
using mail_detail::GiveAnsi;

HRESULT CMail::get_From(BSTR* pVal) { return GiveText(pVal, composer_.From); }
HRESULT CMail::put_From(BSTR newVal) {
    if (!newVal) return S_OK;
    const NameAddress parts = SplitNameAddress(Cut(TextIn(newVal), 250), textCodePage_, false);
    composer_.From = Trim(parts.name);
    if (composer_.FromAddr.empty()) composer_.FromAddr = parts.address;
    return S_OK;
}

HRESULT CMail::get_FromAddr(BSTR* pVal) { return GiveText(pVal, composer_.FromAddr); }
HRESULT CMail::put_FromAddr(BSTR newVal) {
    if (!newVal) return S_OK;
    const NameAddress parts = SplitNameAddress(Cut(TextIn(newVal), 250), textCodePage_, false);
    composer_.FromAddr = parts.address;
    if (parts.name != parts.address) composer_.From = parts.name;
    return S_OK;
}

HRESULT CMail::get_ReturnPath(BSTR* pVal) { return GiveAnsi(pVal, composer_.ReturnPath); }
HRESULT CMail::put_ReturnPath(BSTR newVal) {
    composer_.ReturnPath.clear();
    if (newVal && BstrChars(newVal) <= 250)
        composer_.ReturnPath = SplitNameAddress(TextIn(newVal), textCodePage_, false).address;
    return S_OK;
}

HRESULT CMail::GetSenderAddr(BSTR* pVal) { return GiveAnsi(pVal, SenderAddress()); }

}  // namespace quillpost
