// The message-content properties of the Mail object: what each write accepts, maps or ignores,
// and the rule its text crosses by. The values live in the composer; Charset also sets the
// object's text code page. raw_Content is read in mail_output.cpp.
#include "compose/charset_table.h"
#include "compose/text_layout.h"
#include "mail/cmail.h"
#include "mail/property_access.h"
#include "security/certificate_collection.h"
#include "platform/text/text_util.h"

namespace quillpost {

using mail_detail::BstrChars;
using mail_detail::Cut;
using mail_detail::Give;
using mail_detail::GiveAnsi;

HRESULT CMail::get_BodyFormat(int32_t* pVal) { return Give(pVal, static_cast<int32_t>(composer_.BodyFormat)); }
HRESULT CMail::put_BodyFormat(int32_t newVal) {
    // Any nonzero value is stored as 1, so writing 5 reads back as 1.
    composer_.BodyFormat = newVal != 0 ? 1 : 0;
    return S_OK;
}

HRESULT CMail::get_BodyText(BSTR* pVal) { return GiveText(pVal, composer_.BodyText); }
HRESULT CMail::put_BodyText(BSTR newVal) {
    // Null leaves the body as it was, unlike put_Subject, where null clears. Emptying the body
    // takes an empty, non-null string.
    if (newVal) composer_.BodyText = NormalizeLineBreaks(TextIn(newVal));
    return S_OK;
}

HRESULT CMail::get_AltBody(BSTR* pVal) { return GiveText(pVal, composer_.AltBody); }
HRESULT CMail::put_AltBody(BSTR newVal) {
    if (newVal) composer_.AltBody = NormalizeLineBreaks(TextIn(newVal));
    return S_OK;
}

HRESULT CMail::get_Charset(BSTR* pVal) { return GiveAnsi(pVal, composer_.Charset); }
HRESULT CMail::put_Charset(BSTR newVal) {
    if (!newVal) return S_OK;
    const std::string name = AnsiFromBstr(newVal);
    // An empty name or one above 50 bytes is ignored, and the current charset and code page stay
    // in force.
    if (name.empty() || name.size() > 50) return S_OK;
    // "unicode" (UTF-16) among them: a charset the 8-bit text cannot carry becomes UTF-8.
    MessageCharset charset = ChooseMessageCharset(name);
    // The label stored is the one ChooseMessageCharset settled on, so reading Charset can give a
    // different name from the one written.
    composer_.Charset = std::move(charset.label);
    composer_.CodePage = charset.codePage;
    // The label, the composer's code page and the object's text code page must change together.
    // Texts already stored are not converted again here, so Charset belongs before the body and
    // subject.
    textCodePage_ = composer_.CodePage;
    return S_OK;
}

HRESULT CMail::get_Subject(BSTR* pVal) { return GiveText(pVal, composer_.Subject); }
HRESULT CMail::put_Subject(BSTR newVal) {
    composer_.Subject = newVal ? TextIn(newVal) : std::string();
    return S_OK;
}

HRESULT CMail::get_BodyFormatEx(BSTR* pVal) { return GiveAnsi(pVal, composer_.BodyFormatEx); }
HRESULT CMail::put_BodyFormatEx(BSTR newVal) {
    if (!newVal) {
        composer_.BodyFormatEx.clear();
    } else if (BstrChars(newVal) < 129) {
        composer_.BodyFormatEx = AnsiFromBstr(newVal);
    }
    return S_OK;
}

HRESULT CMail::get_NoWrapBody(int32_t* pVal) { return Give(pVal, composer_.NoWrapBody ? 1 : 0); }
HRESULT CMail::put_NoWrapBody(int32_t newVal) {
    // Only positive values switch wrapping off: -1, the usual automation "true", counts as false
    // here.
    composer_.NoWrapBody = newVal > 0;
    return S_OK;
}

HRESULT CMail::get_TransferEncoding(int32_t* pVal) {
    return Give(pVal, static_cast<int32_t>(composer_.TransferEncoding));
}
HRESULT CMail::put_TransferEncoding(int32_t newVal) {
    // Anything outside 1 to 3 becomes 4, so 0 and 9 both read back as 4.
    composer_.TransferEncoding = (newVal >= 1 && newVal <= 3) ? static_cast<uint32_t>(newVal) : 4;
    return S_OK;
}

HRESULT CMail::get_HeaderEncoding(int32_t* pVal) { return Give(pVal, static_cast<int32_t>(composer_.HeaderEncoding)); }
HRESULT CMail::put_HeaderEncoding(int32_t newVal) {
    // Out-of-range values are ignored here and the previous setting stays, where
    // put_TransferEncoding would replace it with a default.
    if (newVal >= 0 && newVal <= 2) composer_.HeaderEncoding = static_cast<uint32_t>(newVal);
    return S_OK;
}

HRESULT CMail::get_Priority(int32_t* pVal) { return Give(pVal, static_cast<int32_t>(composer_.Priority)); }
HRESULT CMail::put_Priority(int32_t newVal) {
    // No range check is made here. A negative number becomes a very large unsigned one, and
    // SetPriority decides what to do with it.
    composer_.SetPriority(static_cast<uint32_t>(newVal));
    return S_OK;
}

HRESULT CMail::get_Date(DATE* pVal) { return Give(pVal, composer_.Date); }
HRESULT CMail::put_Date(DATE newVal) {
    // A DATE counts days from 30 December 1899, so zero, negative values and times without a day
    // are ignored and the earlier date stays.
    if (newVal >= 1.0) composer_.Date = newVal;
    return S_OK;
}

// Reading gives the Message-ID the header table holds (the last build's, or one set by AddHeader),
// not the value written for the next build.
HRESULT CMail::get_MessageID(BSTR* pVal) { return GiveAnsi(pVal, composer_.GetHeaderValue("Message-ID")); }
HRESULT CMail::put_MessageID(BSTR newVal) {
    // Clearing comes first, so a null or a value of 251 or more characters leaves no ID at all,
    // where put_DisplayTo would keep its old value when given one too long.
    composer_.MessageID.clear();
    if (newVal && BstrChars(newVal) < 251) composer_.MessageID = AnsiFromBstr(newVal);
    return S_OK;
}

HRESULT CMail::get_ReadReceipt(VARIANT_BOOL* pVal) {
    return Give(pVal, composer_.ReadReceipt ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CMail::put_ReadReceipt(VARIANT_BOOL newVal) {
    // Only VARIANT_TRUE, which is -1, turns the receipt on; a plain 1 turns it off.
    composer_.ReadReceipt = newVal == VARIANT_TRUE;
    return S_OK;
}

HRESULT CMail::get_DisplayTo(BSTR* pVal) { return GiveAnsi(pVal, composer_.DisplayTo); }
HRESULT CMail::put_DisplayTo(BSTR newVal) {
    if (!newVal) {
        composer_.DisplayTo.clear();
    } else if (BstrChars(newVal) < 251) {
        composer_.DisplayTo = AnsiFromBstr(newVal);
    }
    return S_OK;
}

HRESULT CMail::get_ReplyTo(BSTR* pVal) { return GiveAnsi(pVal, composer_.ReplyTo); }
HRESULT CMail::put_ReplyTo(BSTR newVal) {
    // A long value is shortened, not refused. Cut runs before Trim, so leading blanks use up part
    // of the 250.
    composer_.ReplyTo = newVal ? Trim(Cut(AnsiFromBstr(newVal), 250)) : std::string();
    return S_OK;
}

HRESULT CMail::get_Anonymous(int32_t* pVal) { return Give(pVal, composer_.Anonymous ? 1 : 0); }
HRESULT CMail::put_Anonymous(int32_t newVal) {
    // Only exactly 1 turns this on; 2 or -1 turns it off.
    composer_.Anonymous = newVal == 1;
    return S_OK;
}

HRESULT CMail::get_SpecialFlags(int32_t* pVal) { return Give(pVal, static_cast<int32_t>(composer_.SpecialFlags)); }
HRESULT CMail::put_SpecialFlags(int32_t newVal) {
    // The composer and the engine each hold a copy, and both must be written or building and
    // sending would follow different flags. The casts keep all 32 bits, so -1 reads back as -1.
    composer_.SpecialFlags = static_cast<uint32_t>(newVal);
    engine_.specialFlags = static_cast<uint32_t>(newVal);
    return S_OK;
}

HRESULT CMail::put_raw_Content(BSTR newVal) {
    // Null clears the field. Reading raw_Content does not return this field directly: it goes
    // through GetEmailContent, which builds the message.
    composer_.raw_Content = newVal ? AnsiFromBstr(newVal) : std::string();
    return S_OK;
}

HRESULT CMail::get_EncryptionAlgorithm(int32_t* pVal) {
    return Give(pVal, static_cast<int32_t>(composer_.EncryptionAlgorithm));
}
HRESULT CMail::put_EncryptionAlgorithm(int32_t newVal) {
    composer_.EncryptionAlgorithm = static_cast<uint32_t>(StoredEncryptionAlgorithm(newVal));
    return S_OK;
}

HRESULT CMail::get_DK_PublicKey(BSTR* pVal) { return GiveAnsi(pVal, composer_.DK_PublicKey); }

}  // namespace quillpost
