// The main body part of a message (its part headers and the encoded BodyText) and the body transfer
// encodings. The multipart structure around it is built elsewhere.
#include "compose/smtp_message.h"

#include "compose/base64.h"
#include "compose/header_line.h"
#include "compose/quoted_printable.h"
#include "compose/signed_quoted_printable.h"
#include "compose/text_layout.h"

namespace quillpost {
namespace {

constexpr int kBodyWrapWidth = 74;
constexpr int kEncodedLineLength = 76;

}  // namespace

std::string CSmtpMessage::EncodeBody(std::string_view text, uint32_t mode) const {
    std::string encoded;
    AppendEncodedBody(encoded, text, mode);
    return encoded;
}

void CSmtpMessage::AppendEncodedBody(std::string& out, std::string_view text, uint32_t mode) const {
    switch (mode) {
        case 1: {
            std::string seven(text);
            for (char& c : seven) {
                if (static_cast<unsigned char>(c) > 126) c = '?';
            }
            out += NoWrapBody ? seven : WrapText(seven, kBodyWrapWidth);
            break;
        }
        case 3: {
            const size_t start = out.size();
            AppendQuotedPrintable(out, text, kEncodedLineLength, "\r\n");
            // Only signed parts: an unsigned one keeps the encoder's bytes.
            if (SignsMessage()) ProtectSignedQuotedPrintable(out, start);
            break;
        }
        case 4: AppendBase64(out, text, true, kEncodedLineLength, "\r\n"); break;
        default:
            if (NoWrapBody) out += text;
            else out += WrapText(text, kBodyWrapWidth);
            break;
    }
}

void CSmtpMessage::AppendBodyPart(std::string& out, bool extraBlankLine) {
    // The media type line is always folded: SpecialFlags 0x02 governs only the top-level and part headers.
    out += "Content-Type: ";
    if (!BodyFormatEx.empty()) out += KeepOnHeaderLine(BodyFormatEx);
    else out += BodyFormat == 1 ? "text/html" : "text/plain";
    out += ";\r\n\tcharset=\"";
    out += KeepOnHeaderLine(Charset);
    out += "\"\r\n";
    switch (TransferEncoding) {
        case 1: out += "Content-Transfer-Encoding: 7bit\r\n"; break;
        case 3: out += "Content-Transfer-Encoding: quoted-printable\r\n"; break;
        case 4: out += "Content-Transfer-Encoding: base64\r\n"; break;
        default: break;
    }
    // A base64 body is never empty: an empty one would leave the part without content to decode.
    if (BodyText.empty() && TransferEncoding == 4) BodyText.assign(1, ' ');
    if (!BodyText.empty()) out += "\r\n";
    AppendEncodedBody(out, BodyText, TransferEncoding);
    out += "\r\n";
    if (extraBlankLine) out += "\r\n";
}

std::string CSmtpMessage::BuildBodyPart(bool extraBlankLine) {
    std::string part;
    AppendBodyPart(part, extraBlankLine);
    return part;
}

}  // namespace quillpost
