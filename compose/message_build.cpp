// BuildMessage: the composer's header steps over the persistent header table, the Date value, the
// top-level boundary and media type, the Outlook priority block, the single-part body, and the points
// where signing and encryption apply. The multipart body and the signers are separate pieces.
#include "compose/smtp_message.h"

#include "compose/address_text.h"
#include "platform/text/international_domain.h"
#include "compose/date_text.h"
#include "compose/header_line.h"
#include "compose/header_text.h"
#include "platform/system/large_buffer.h"
#include "platform/system/log_file.h"
#include "platform/system/system_info.h"
#include "platform/text/text_util.h"

#include <cstdio>

namespace quillpost {
namespace {

// Turns the message's fields into one finished mail text. BuildMessage first updates the Headers
// table, then writes it out in table order, adds the body, and applies signing, encryption, the
// priority block and the DomainKeys signature in that order, each on the text left by the step
// before. Headers outlives a build, so entries that may not apply this time are dropped before
// they are set again. A build also changes other members, among them AltBody, Mailer, DisplayTo
// and MessageTime. BuildHeaderBlock runs a whole build and keeps just its header.
constexpr std::string_view kSigningDirective = "X-DK-File";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
// Its first CR LF ends the Content-Type line and its second is the empty line that closes the
// header. MIME readers ignore the sentence before the first boundary.
constexpr std::string_view kPreamble = "\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n";

// With asciiDomain, a domain outside ASCII is written as its A-label, for a transport that cannot
// carry UTF-8 headers.
std::string AngleAddress(std::string_view address, bool asciiDomain) {
    std::string text;
    text.reserve(address.size() + 2);
    text += '<';
    if (asciiDomain && !IsAsciiText(address)) text += AddressWithAsciiDomain(address);
    else text += address;
    text += '>';
    return text;
}

// "phrase <address>", or "<address>" alone for an empty phrase.
std::string Mailbox(std::string_view phrase, std::string_view address, bool asciiDomain) {
    std::string text(phrase);
    if (!text.empty()) text += ' ';
    return text + AngleAddress(address, asciiDomain);
}

// Recipients joined with ",\r\n\t", each a mailbox with the display name phraseOf gives.
template <typename PhraseOf>
std::string JoinRecipients(const std::vector<Recipient>& list, PhraseOf phraseOf, bool asciiDomain) {
    std::string value;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) value += ",\r\n\t";
        value += Mailbox(phraseOf(list[i]), list[i].address, asciiDomain);
    }
    return value;
}

}  // namespace

// A caller's Date is taken as it is, with the current zone offset: it is not converted between zones.
std::string CSmtpMessage::MessageDateText() {
    SYSTEMTIME time{};
    // Values below 1.0, such as 0, and values the conversion refuses fall back to the current
    // local time.
    if (!(Date >= 1.0 && VariantTimeToSystemTime(Date, &time))) time = LocalTimeNow();
    MessageTime = time;
    ZoneOffset = ZoneOffsetNow();
    return FormatRfc2822Date(MessageTime, ZoneOffset);
}

bool CSmtpMessage::OutlookStyle() const {
    return (SpecialFlags & (special_flags::kOutlookImo | special_flags::kOutlookExpress)) != 0;
}

// The level letter keeps nested boundaries apart: level 'A' at tick count 5000 gives
// "----=NextMime00A_001_5000D", the last D being literal. Because the tick count moves on, header
// and body must share one result; BuildMessage passes the layout's boundary to TopMediaType and
// the same layout to the body writer.
std::string CSmtpMessage::Boundary(char level) const {
    char text[64];
    if (OutlookStyle()) std::snprintf(text, sizeof text, "----=_NextPart_00%c_0010_01C61059.E8A3A3D0", level);
    else std::snprintf(text, sizeof text, "----=NextMime00%c_001_%dD", level, TickCount());
    return text;
}

// Names the outermost container only: attachments win over inline parts, and those over a
// plain-text alternative. Empty means that none of the three applies.
std::string CSmtpMessage::TopMediaType(const std::string& boundary) const {
    const std::string_view separator = (SpecialFlags & special_flags::kParametersUnfolded) ? "; " : ";\r\n\t";
    const std::string parameter = std::string(separator) + "boundary=\"" + boundary + "\"";
    const bool alternative = BodyFormat != 0 && !AltBody.empty();
    if (!Attachments.empty()) return "multipart/mixed" + parameter;
    if (!Inlines.empty()) {
        std::string type = "multipart/related" + parameter;
        // In multipart/related the type parameter gives the media type of the root part, here the
        // alternative pair of bodies.
        if (alternative) type += ";\r\n\ttype=\"multipart/alternative\"";
        return type;
    }
    if (alternative) return "multipart/alternative" + parameter;
    return {};
}

// Priorities 1 and 2 are written as 1, 4 and 5 as 5, and everything else, 0 included, as 3. When
// both style flags are set, the kOutlookImo form wins because it is tested first. Each line ends
// in CR LF, so the block can be inserted between header lines.
std::string CSmtpMessage::PriorityBlock() const {
    const bool high = Priority == 1 || Priority == 2;
    const bool low = Priority == 4 || Priority == 5;
    if (SpecialFlags & special_flags::kOutlookImo) {
        std::string block = high  ? "X-Priority: 1 (Highest)\r\nX-MSMail-Priority: High\r\n"
                            : low ? "X-Priority: 5 (Lowest)\r\nX-MSMail-Priority: Low\r\n"
                                  : "X-Priority: 3 (Normal)\r\nX-MSMail-Priority: Normal\r\n";
        block += "X-Mailer: Microsoft Outlook IMO, Build 9.0.2416 (9.0.2911.0)\r\n";
        block += high ? "Importance: High\r\n" : low ? "Importance: Low\r\n" : "Importance: Normal\r\n";
        block += "X-MimeOLE: Produced By Microsoft MimeOLE V6.00.2739.300\r\n";
        return block;
    }
    std::string block = high  ? "X-Priority: 1\r\nX-MSMail-Priority: High\r\n"
                        : low ? "X-Priority: 5\r\nX-MSMail-Priority: Low\r\n"
                              : "X-Priority: 3\r\nX-MSMail-Priority: Normal\r\n";
    block += "X-Mailer: Microsoft Outlook Express 6.00.2900.2180\r\n";
    block += "X-MIMEOLE: Produced By Microsoft MimeOLE V6.00.2900.2180\r\n";
    return block;
}

bool CSmtpMessage::BuildMessage(std::string& out, bool withEnvelopeHeaders, bool keepSigningDirective) {
    if (!raw_Content.empty()) {
        out += raw_Content;
        return true;
    }
    if (!out.empty()) {
        // The priority block and the signer work on the message alone, so a message is built on its own
        // and then appended.
        std::string message;
        const bool built = BuildMessage(message, withEnvelopeHeaders, keepSigningDirective);
        out += message;
        return built;
    }
    const bool outlookStyle = OutlookStyle();
    if ((SpecialFlags & special_flags::kAltBodyFromHtml) && BodyFormat == 1 && AltBody.empty()) {
        AltBody = RenderHtmlAsText(BodyText, CodePage);
    }
    const HeaderTextOptions options = HeaderOptions();
    // The composer's own values come from message fields: none of them may add a header line.
    const auto setOwn = [&](std::string_view name, std::string_view value) {
        Headers.Set(name, KeepOnHeaderLine(value));
    };
    // A display name is always a phrase of its own, so that no quote or comma in it can add an address.
    const auto phrase = [&](std::string_view name) { return EncodeDisplayName(options, OnOneLine(name)); };
    // To and Cc name a recipient only when the name says more than the address.
    const auto shownName = [&](const Recipient& r) {
        return r.name.empty() || EqualsIgnoreCase(r.name, r.address) ? std::string() : phrase(r.name);
    };

    const std::string& sender = !ReturnPath.empty() ? ReturnPath : !FromAddr.empty() ? FromAddr : From;
    Headers.Drop("x-sender");
    if (withEnvelopeHeaders) setOwn("x-sender", sender);

    if (!ReplyTo.empty()) {
        const NameAddress reply = SplitNameAddress(ReplyTo, CodePage, false);
        setOwn("Reply-To", Mailbox(EqualsIgnoreCase(reply.name, reply.address) ? std::string() : phrase(reply.name),
                                   reply.address, AsciiAddressDomains));
    }
    if (outlookStyle) Mailer = "Outlook";
    setOwn("Message-ID", MessageID.empty() ? GenerateMessageId() : MessageID);
    if (ReadReceipt && !FromAddr.empty()) setOwn("Disposition-Notification-To", AngleAddress(FromAddr, AsciiAddressDomains));

    const std::string dateText = MessageDateText();
    if (SpecialFlags & special_flags::kDateBeforeFrom) setOwn("Date", dateText);

    if (Anonymous) {
        setOwn("From", "Unspecified Sender");
    } else {
        setOwn("From", Mailbox(phrase(From), FromAddr, AsciiAddressDomains));
    }

    if (ToList.empty()) Headers.Drop("To");
    else setOwn("To", JoinRecipients(ToList, shownName, AsciiAddressDomains));
    DisplayTo = Trim(DisplayTo);
    if (!DisplayTo.empty()) setOwn("To", DisplayTo);

    if (CcList.empty()) Headers.Drop("Cc");
    else setOwn("Cc", JoinRecipients(CcList, shownName, AsciiAddressDomains));

    Headers.Drop("x-receiver");
    // The Bcc recipients for the envelope: names unencoded, never compared with the address.
    if (withEnvelopeHeaders && !BccList.empty()) {
        setOwn("x-receiver", JoinRecipients(BccList, [](const Recipient& r) {
                   return r.name.empty() ? std::string() : QuotedString(OnOneLine(r.name));
               }, false));
    }

    setOwn("Subject", EncodeHeaderText(options, Subject));
    if (!(SpecialFlags & special_flags::kDateBeforeFrom)) setOwn("Date", dateText);

    Headers.Drop("X-Priority");
    // Without a mailer text no X-Priority header is written either.
    if (!outlookStyle && !(SpecialFlags & special_flags::kNoXPriority) && !Mailer.empty()) {
        const bool known = Priority == 1 || Priority == 2 || Priority == 4 || Priority == 5;
        setOwn("X-Priority", std::to_string(known ? Priority : 3));
    }
    Headers.Drop("X-Mailer");
    if (!outlookStyle && !Mailer.empty()) setOwn("X-Mailer", Mailer);
    setOwn("MIME-Version", "1.0");

    const std::string priorityBlock = outlookStyle ? PriorityBlock() : std::string();
    const bool multipart = IsMultipart();
    const MultipartLayout layout = multipart ? LayOutMultipart() : MultipartLayout();
    const std::string mediaType = multipart ? TopMediaType(layout.top) : std::string();

    size_t headerSize = priorityBlock.size() + mediaType.size() + kPreamble.size();
    for (const HeaderTable::Entry& entry : Headers) headerSize += entry.name.size() + entry.value.size() + 4;
    const size_t bodySize = multipart ? MultipartSize(layout) : BodyText.size() + BodyText.size() / 2 + 256;
    ReserveLarge(out, headerSize + bodySize);

    std::string settingsFile;
    bool signingRequested = false;
    for (const HeaderTable::Entry& entry : Headers) {
        if (!keepSigningDirective && StartsWithIgnoreCase(entry.name, kSigningDirective)) {
            settingsFile = entry.value;
            signingRequested = true;
            continue;
        }
        out += entry.name;
        out += ": ";
        out += entry.value;
        out += "\r\n";
    }

    // A signed message carries its body as the first part of multipart/signed; an encrypted one
    // carries the whole text, header lines included, as its enveloped content.
    const size_t headerEnd = out.size();
    const bool signing = SignsMessage();
    std::string entity;
    std::string& body = signing ? entity : out;
    if (!multipart) {
        AppendBodyPart(body, false);
    } else {
        body += "Content-Type: ";
        body += mediaType;
        body += kPreamble;
        BuildMultipartBody(body, layout);
    }
    if (signing) WrapSigned(out, entity);
    if (EncryptsMessage()) WrapEnveloped(out, headerEnd);

    if (outlookStyle) {
        const size_t end = out.find(kHeaderEnd);
        if (end != std::string::npos) out.insert(end + 2, priorityBlock);
    }

    if (signingRequested) {
        int failureCode = 0;
        if (!SignDomainKeys(out, settingsFile, failureCode)) {
            char text[64];
            std::snprintf(text, sizeof text, "%d Failed to sign DK signature\r\n", failureCode);
            LastErrorText = text;
            WriteLogText(LogPath, LastErrorText);
            return false;
        }
    }
    return true;
}

// The cut falls before the last header line's CR LF, so the block ends without a line break. The
// work is done on a local string, which leaves earlier text in out alone; text with no empty line
// is appended whole.
void CSmtpMessage::BuildHeaderBlock(std::string& out, bool withEnvelopeHeaders) {
    std::string message;
    BuildMessage(message, withEnvelopeHeaders, false);
    const size_t end = message.find(kHeaderEnd);
    if (end != std::string::npos) message.resize(end);
    out += message;
}

}  // namespace quillpost
