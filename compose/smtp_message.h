// CSmtpMessage, the message composer: the message fields a Mail object fills, the persistent header
// table, and BuildMessage, which turns them into the complete RFC 822 / MIME text. It owns the header
// block, the Message-ID, the Date value, the address, priority and mailer headers, the body parts, the
// stored attachment and inline parts with the multipart structure around them, and the HTML import.
// It does not convert automation values (the Mail object stores 8-bit text in CodePage here), and the
// codecs it calls (encoded-words, base64, quoted-printable, wrapping, dates) live beside it, as do
// resource reading (resource_read.h) and media types (media_type.h).
#pragma once

#include "compose/header_table.h"
#include "compose/header_text.h"
#include "compose/html_text.h"

#include <quillpost/automation.h>
#include <quillpost/com_ptr.h>
#include <quillpost/icertificate.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

// SpecialFlags bits the composer reads.
namespace special_flags {
constexpr uint32_t kAltBodyFromHtml = 0x01;     // an HTML body without AltBody gets a plain-text rendering
constexpr uint32_t kParametersUnfolded = 0x02;  // Content-Type parameters follow "; " on the first line
constexpr uint32_t kNoXPriority = 0x10;
constexpr uint32_t kOutlookExpress = 0x40;      // OutlookStyle, Outlook Express priority block
constexpr uint32_t kOutlookImo = 0x80;          // OutlookStyle, Outlook IMO priority block (wins over 0x40)
constexpr uint32_t kWebLinksKept = 0x04;     // HTML import leaves "http://" images as links
constexpr uint32_t kDateBeforeFrom = 0x100;
// HTML import trusts its HTML: references may leave the base folder and URLs may name local hosts.
constexpr uint32_t kTrustedHtml = 0x00010000;
}  // namespace special_flags

class CSmtpMessage {
public:
    // Charset from the system ANSI code page ("utf-8" for 0); CodePage from Charset.
    CSmtpMessage();
    virtual ~CSmtpMessage();
    CSmtpMessage(const CSmtpMessage&) = default;
    CSmtpMessage& operator=(const CSmtpMessage&) = default;

    // A level other than 1, 2, 4 or 5 is stored as 3; a level other than 3 gives an empty Mailer
    // the text "SMTP COMPONENT".
    void SetPriority(uint32_t level);
    // Trims both texts; false (nothing stored) for an empty address. Kind 1 Cc, 2 Bcc, any other To.
    bool AddRecipient(std::string_view address, std::string_view name, int kind);
    void ClearRecipients(int kind);
    // AddRecipientEx: every entry of a list text goes to AddRecipient with this kind; the result
    // counts the entries handed over.
    int AddRecipientList(std::string_view text, int kind);

    void SetHeader(std::string_view name, std::string value);  // replaces the exact-name entry, appends
    void RemoveHeader(std::string_view name);
    void ClearHeaders();
    std::string GetHeaderValue(std::string_view name) const;  // empty when there is none

    // Appends the complete message to out. False only when DomainKeys/DKIM signing fails; out then
    // holds the whole unsigned message and LastErrorText says why. Throws ComposeError for failures
    // no message text may leave (a body that cannot be built).
    bool BuildMessage(std::string& out, bool withEnvelopeHeaders, bool keepSigningDirective);
    // BuildMessage's text up to, not including, the first CR LF CR LF (all of it when there is none).
    void BuildHeaderBlock(std::string& out, bool withEnvelopeHeaders);
    std::string GenerateMessageId();
    // The main body part: its Content-Type and Content-Transfer-Encoding lines, the empty line, the
    // encoded body, CR LF, and with extraBlankLine one more CR LF.
    std::string BuildBodyPart(bool extraBlankLine);
    // Applies a TransferEncoding value: 1 7bit, 3 quoted-printable, 4 base64, other values wrap only.
    // TransferEncoding, or 3 where NoWrapBody would leave a line of text over 998 bytes in a 7bit
    // or 8bit part.
    uint32_t TransferEncodingFor(std::string_view text) const;
    std::string EncodeBody(std::string_view text, uint32_t mode) const;
    void AppendEncodedBody(std::string& out, std::string_view text, uint32_t mode) const;  // EncodeBody's text, appended
    // The pieces of a multipart body and its boundaries, each varied until it occurs in no part.
    struct MultipartLayout {
        std::string top, second, third;       // boundaries of the levels
        std::string main, alternative, calendar;
    };
    bool IsMultipart() const;
    // An HTML body with AltBody: the text/plain alternative part; empty otherwise.
    std::string BuildAlternativePart();
    // CalendarContent with CalendarMethod, both non-empty: the text/calendar part; empty otherwise.
    std::string BuildCalendarPart();
    MultipartLayout LayOutMultipart();
    size_t MultipartSize(const MultipartLayout& layout) const;  // an upper bound of the body's length
    // Appends everything below the top-level Content-Type of a multipart message, from the first
    // delimiter line to the closing one.
    void BuildMultipartBody(std::string& out, const MultipartLayout& layout) const;

    // Stored parts. A part is encoded once, when it is added; name is UTF-8. Always true.
    bool AddEncodedPart(std::string_view name, std::string_view bytes, std::string_view contentId,
                        std::string_view mediaType);
    // A file path or an http(s) URL; false with LastErrorText when it cannot be read.
    bool AddAttachmentFromSource(const std::string& source, std::string_view name, std::string_view mediaType);
    // The new part's Content-ID; empty with LastErrorText on failure. allowLocalHosts false keeps a
    // URL source from reaching loopback and link-local addresses.
    std::string AddInlineFromSource(const std::string& source, std::string_view name, bool allowLocalHosts = true);
    std::string AddInlineFromData(std::string_view name, std::string_view bytes);
    // Every regular file directly in folder; the number attached.
    int AddAttachmentsFromFolder(const std::string& folder);
    void ClearAttachments() { Attachments.clear(); }
    void ClearInlines() { Inlines.clear(); }
    // Unique among the stored inline parts; lengthSource is the source or name it is made for.
    std::string GenerateContentId(std::string_view lengthSource);

    // HTML conversion and import.
    void ConvertHTML(int mode) { BodyText = ConvertHtmlToText(BodyText, mode, CodePage); }
    // Makes html the HTML body, embedding the images it references (relative to base) as inline parts.
    bool ImportHtmlBody(std::string_view html, std::string base, bool baseIsFolder, bool keepWebLinks);
    bool ImportBodyFromSource(const std::string& source);  // BodyText becomes the source's bytes
    bool ImportHtmlFromSource(const std::string& source);
    // SpecialFlags 0x40 or 0x80: the Outlook priority block and boundaries, and the Mailer "Outlook".
    bool OutlookStyle() const;
    // A boundary of nesting level 'A' (top), 'B' or 'C': "NextPart" and constant under OutlookStyle,
    // else "NextMime" with the millisecond uptime counter.
    std::string Boundary(char level) const;
    // The top-level media type with its boundary parameter; empty for a single-part message.
    std::string TopMediaType(const std::string& boundary) const;
    // What EncodeHeaderText needs; valid while this composer and its Charset are unchanged.
    HeaderTextOptions HeaderOptions() const { return {HeaderEncoding, Charset, CodePage}; }
    // The message content a Mail object's Reset empties; settings and sender fields stay.
    void Reset();

    // S/MIME: the signer (signs when it has a private key) and the recipients (encrypt when one has a
    // certificate). The Mail object makes both; a composer without them neither signs nor encrypts.
    ComPtr<ICertificate> SignerCert;
    ComPtr<ICertificateCollection> RecipientsCerts;

    std::vector<EncodedPart> Attachments;
    std::vector<EncodedPart> Inlines;  // parts with a Content-ID
    DATE Date = 0.0;                   // fixed message date, used when >= 1.0
    std::string DK_PublicKey;          // left by the DomainKeys/DKIM settings loader
    bool NoWrapBody = false;
    // Set by a send to a server that cannot take UTF-8 headers: address domains go as A-labels.
    bool AsciiAddressDomains = false;
    std::string Subject;
    std::string BodyText;  // line breaks CR LF
    std::string AltBody;   // plain-text alternative of an HTML body, line breaks CR LF
    std::string ReplyTo;
    std::string Charset;
    std::string Mailer;
    std::string MessageID;  // caller-given; empty means generate
    std::string CalendarContent;
    std::string CalendarMethod;
    int BodyFormat = 0;  // 0 text, 1 HTML
    std::string BodyFormatEx;
    std::string raw_Content;  // when non-empty, the whole output
    bool ReadReceipt = false;
    uint32_t CodePage = 0;
    std::vector<Recipient> ToList;
    std::vector<Recipient> CcList;
    std::vector<Recipient> BccList;
    std::string From;      // sender display name
    std::string FromAddr;  // sender address
    std::string DisplayTo;
    std::string ReturnPath;
    std::string ComputerName;
    uint32_t Priority = 3;
    bool Anonymous = false;
    uint32_t TransferEncoding = 3;  // 1 7bit, 2 8-bit without header, 3 quoted-printable, 4 base64
    uint32_t HeaderEncoding = 1;    // 0 none, 1 "B" encoded-words, 2 "Q" encoded-words
    uint32_t EncryptionAlgorithm = 5;  // AES-256-CBC; the numbers are security/certificate_collection.h's
    uint32_t SpecialFlags = 1;
    int MessageIdCounter = 0;  // 0..999
    std::string LastErrorText;
    HeaderTable Headers;
    SYSTEMTIME MessageTime{};  // time of the last build; all zero before
    int ZoneOffset = 0;        // of MessageTime, signed decimal HHMM
    int ContentIdCounter = 0;  // 0..999
    std::string LogPath;       // UTF-8; empty means no log
    uint32_t ResourceTimeoutMs = 60000;  // URL downloads: connecting, and the longest stall

    // DomainKeys/DKIM signing of a finished message with a settings file (security/domain_keys_signing.cpp);
    // BuildMessage calls it with the file a header named, the queue service with one of its own. True
    // also when the settings let the message go unsigned; false, with failureCode, only when a
    // signature could not be made. When the message stays unsigned, *unsignedReason (when given)
    // gets the log line that says why.
    bool SignDomainKeys(std::string& message, const std::string& settingsFile, int& failureCode,
                        std::string* unsignedReason = nullptr);

private:
    std::vector<Recipient>& ListOf(int kind);
    std::string MessageDateText();
    std::string PriorityBlock() const;
    void AppendBodyPart(std::string& out, bool extraBlankLine);
    // A file (its failure text tagged with tag) or an http(s) URL.
    bool ReadSource(const std::string& source, std::string_view tag, bool allowLocalHosts, std::string& bytes);
    // Whether an HTML reference may be read: always for trusted HTML, else only inside baseFolder
    // (LastErrorText says why not). readPath is what to read: a file reference with its links resolved.
    bool MayEmbed(const std::string& source, const std::string& baseFolder, std::string& readPath);
    // S/MIME steps of the build: whether they apply, the multipart/signed wrapping of the body entity
    // appended to out, and the enveloped form that replaces the whole message (its header lines end
    // at headerEnd). A signature or encryption that fails throws ComposeError with the reason.
    bool SignsMessage() const;
    bool EncryptsMessage() const;
    void WrapSigned(std::string& out, const std::string& entity);
    void WrapEnveloped(std::string& message, size_t headerEnd);
};

}  // namespace quillpost
