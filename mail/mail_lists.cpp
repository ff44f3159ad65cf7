// The recipient and header members of the Mail object: adding, clearing and listing recipients,
// the envelope sender's address, the custom header table and the mailer name. The lists and the
// table are the composer's.
#include "compose/address_text.h"
#include "compose/header_line.h"
#include "mail/cmail.h"
#include "mail/property_access.h"

namespace quillpost {

using mail_detail::Cut;
using mail_detail::GiveAnsi;

namespace {

constexpr uint32_t kCcLeftOut = 0x20;

}  // namespace

HRESULT CMail::AddRecipient(BSTR strName, BSTR strAddress, int32_t Flags, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    std::string name = TextIn(strName);
    std::string address = TextIn(strAddress);
    if (name.empty()) {
        NameAddress parts = SplitNameAddress(address, textCodePage_, false);
        if (parts.name != parts.address) name = std::move(parts.name);
        address = std::move(parts.address);
    }
    const bool added = !address.empty() && name.size() <= 250 && address.size() <= 250 &&
                       composer_.AddRecipient(address, name, Flags);
    *pVal = added ? 0 : 1;
    return S_OK;
}

HRESULT CMail::AddRecipientEx(BSTR AddressList, int32_t Flags, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = AddressList ? composer_.AddRecipientList(TextIn(AddressList), Flags) : 0;
    return S_OK;
}

HRESULT CMail::ClearRecipient() {
    for (const int kind : {kRecipientTo, kRecipientCc, kRecipientBcc}) composer_.ClearRecipients(kind);
    return S_OK;
}

HRESULT CMail::GetAllRecipients(BSTR* pVal) {
    const bool withCc = (composer_.SpecialFlags & kCcLeftOut) == 0;
    std::string all;
    for (const auto* list : {&composer_.ToList, withCc ? &composer_.CcList : nullptr, &composer_.BccList}) {
        if (!list) continue;
        for (const Recipient& recipient : *list) all.append(recipient.address).push_back(';');
    }
    return GiveAnsi(pVal, all);
}

HRESULT CMail::get_Recipients(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    const size_t count = composer_.ToList.size() + composer_.CcList.size() + composer_.BccList.size();
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
    if (!array) return E_OUTOFMEMORY;
    int32_t index = 0;
    for (const auto* list : {&composer_.ToList, &composer_.CcList, &composer_.BccList}) {
        for (const Recipient& recipient : *list) {
            const Variant element = Variant::FromBstr(Bstr::Attach(BstrFromAnsi(recipient.address)));
            if (Failed(SafeArrayPutElement(array, &index, &element))) {
                SafeArrayDestroy(array);
                return E_OUTOFMEMORY;
            }
            ++index;
        }
    }
    pVal->vt = VT_ARRAY | VT_VARIANT;
    pVal->parray = array;
    return S_OK;
}

HRESULT CMail::AddHeader(BSTR strHeader, BSTR strValue, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (!strHeader || !strValue) return S_OK;
    const std::string name = TextIn(strHeader);
    if (name.size() >= 251 || !IsHeaderName(name)) return S_OK;
    // The caller's value is held to the rules the composer keeps for its own fields: a line break
    // that is not a fold would start a header line of its own (a Bcc, say).
    std::optional<std::string> value = FoldLongLines(name, KeepOnHeaderLine(TextIn(strValue)));
    if (!value) return S_OK;
    composer_.SetHeader(name, std::move(*value));
    *pVal = 0;
    return S_OK;
}

HRESULT CMail::ClearHeader() {
    composer_.ClearHeaders();
    return S_OK;
}

HRESULT CMail::ClearHeaderEx(BSTR HeaderName) {
    if (HeaderName) composer_.RemoveHeader(AnsiFromBstr(HeaderName));
    return S_OK;
}

HRESULT CMail::SetMailer(BSTR Mailer) {
    composer_.Mailer = std::string(Cut(AnsiFromBstr(Mailer), 200));
    return S_OK;
}

}  // namespace quillpost
