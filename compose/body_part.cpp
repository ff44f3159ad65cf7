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
            if (NoWrapBody) out += seven;
            else AppendWrappedText(out, seven, kBodyWrapWidth);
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
            else AppendWrappedText(out, text, kBodyWrapWidth);
            break;
    }
}

uint32_t CSmtpMessage::TransferEncodingFor(std::string_view text) const {
    constexpr size_t kLongestLine = 998;  // RFC 5322 2.1.1
    if (!NoWrapBody || (TransferEncoding != 1 && TransferEncoding != 2)) return TransferEncoding;
    // Unwrapped text keeps its lines; one too long for any 7bit or 8bit part is carried by
    // quoted-printable instead, whose soft breaks give the line back unchanged.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        if (end - at > kLongestLine) return 3;
        at = end + 1;
    }
    return TransferEncoding;
}

void CSmtpMessage::AppendBodyPart(std::string& out, bool extraBlankLine) {
    // The media type line is always folded: SpecialFlags 0x02 governs only the top-level and part headers.
    out += "Content-Type: ";
    if (!BodyFormatEx.empty()) out += KeepOnHeaderLine(BodyFormatEx);
    else out += BodyFormat == 1 ? "text/html" : "text/plain";
    out += ";\r\n\tcharset=\"";
    out += KeepOnHeaderLine(Charset);
    out += "\"\r\n";
    const uint32_t encoding = TransferEncodingFor(BodyText);
    switch (encoding) {
        case 1: out += "Content-Transfer-Encoding: 7bit\r\n"; break;
        case 3: out += "Content-Transfer-Encoding: quoted-printable\r\n"; break;
        case 4: out += "Content-Transfer-Encoding: base64\r\n"; break;
        default: break;
    }
    // A base64 body is never empty: an empty one would leave the part without content to decode.
    if (BodyText.empty() && TransferEncoding == 4) BodyText.assign(1, ' ');
    if (!BodyText.empty()) out += "\r\n";
    AppendEncodedBody(out, BodyText, encoding);
    out += "\r\n";
    if (extraBlankLine) out += "\r\n";
}

std::string CSmtpMessage::BuildBodyPart(bool extraBlankLine) {
    std::string part;
    AppendBodyPart(part, extraBlankLine);
    return part;
}

}  // namespace quillpost
