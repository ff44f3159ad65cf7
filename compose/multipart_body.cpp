// The multipart body below the top-level Content-Type: the alternative, related and mixed levels
// around the main body part, the calendar part, the stored inline and attachment parts, and the
// closing boundary. Each boundary is checked against every part it encloses and varied until it
// occurs in none, so that no part text can end its level early, whatever the part holds.
#include "compose/smtp_message.h"

#include "compose/header_line.h"

#include <initializer_list>

namespace quillpost {
namespace {

// Writes no line break in front of itself, so the text before it must already end with CR LF or
// the delimiter would not start a line.
void Delimiter(std::string& out, const std::string& boundary) {
    out += "--";
    out += boundary;
    out += "\r\n";
}

// The extra CR LF leaves a blank line after a nested level, so the delimiter of the level around
// it starts on a fresh line.
void Close(std::string& out, const std::string& boundary) {
    out += "--";
    out += boundary;
    out += "--\r\n\r\n";
}

// A mode other than 1, 3 or 4 adds no header line, and MIME readers then assume 7bit.
void TransferEncodingLine(std::string& out, uint32_t mode) {
    switch (mode) {
        case 1: out += "Content-Transfer-Encoding: 7bit\r\n"; break;
        case 3: out += "Content-Transfer-Encoding: quoted-printable\r\n"; break;
        case 4: out += "Content-Transfer-Encoding: base64\r\n"; break;
        default: break;
    }
}

// Matches the bare boundary anywhere in the text, not just after "--" at a line start. That is
// stricter than MIME needs and also rejects a boundary that is merely the beginning of a longer
// one.
bool OccursIn(const std::string& boundary, std::string_view text) {
    return text.find(boundary) != std::string_view::npos;
}

}  // namespace

// The AltBody condition must stay the same as the one in BuildAlternativePart. Calendar content
// alone does not make a message multipart.
bool CSmtpMessage::IsMultipart() const {
    return !Attachments.empty() || !Inlines.empty() || (BodyFormat != 0 && !AltBody.empty());
}

std::string CSmtpMessage::BuildAlternativePart() {
    if (BodyFormat == 0 || AltBody.empty()) return {};
    std::string part = "Content-Type: text/plain;\r\n\tcharset=\"" + KeepOnHeaderLine(Charset) + "\"\r\n";
    const uint32_t encoding = TransferEncodingFor(AltBody);
    TransferEncodingLine(part, encoding);
    part += "\r\n";
    AppendEncodedBody(part, AltBody, encoding);
    part += "\r\n\r\n";
    return part;
}

std::string CSmtpMessage::BuildCalendarPart() {
    if (CalendarContent.empty() || CalendarMethod.empty()) return {};
    std::string part = "Content-Type: text/calendar; method=" + KeepOnHeaderLine(CalendarMethod) +
                       ";\r\n\tcharset=\"" + KeepOnHeaderLine(Charset) + "\"\r\n";
    const uint32_t encoding = TransferEncodingFor(CalendarContent);
    TransferEncodingLine(part, encoding);
    part += "\r\n";
    AppendEncodedBody(part, CalendarContent, encoding);
    part += "\r\n";
    return part;
}

// An estimate, not a bound: the third boundary, for example, can appear five times (its header,
// three delimiters and the closing line) but is counted three times.
size_t CSmtpMessage::MultipartSize(const MultipartLayout& layout) const {
    size_t size = layout.main.size() + layout.alternative.size() + layout.calendar.size() + 512;
    size += 3 * (layout.top.size() + layout.second.size() + layout.third.size());
    for (const auto* list : {&Inlines, &Attachments})
        for (const EncodedPart& part : *list) size += part.text.size() + layout.top.size() + 4;
    return size;
}

// The parts are built before the boundaries because the search needs their final text. Inlines and
// Attachments must not change between this call and BuildMultipartBody, or the check no longer
// covers what is written.
CSmtpMessage::MultipartLayout CSmtpMessage::LayOutMultipart() {
    MultipartLayout layout;
    layout.main = BuildBodyPart(true);
    layout.alternative = BuildAlternativePart();
    // The calendar part is written only inside an alternative level, so without one it is not
    // built.
    if (!layout.alternative.empty()) layout.calendar = BuildCalendarPart();

    const auto unique = [&](std::string base) {
        const auto occurs = [&](const std::string& boundary) {
            for (const std::string* piece : {&layout.main, &layout.alternative, &layout.calendar})
                if (OccursIn(boundary, *piece)) return true;
            for (const auto* list : {&Inlines, &Attachments})
                for (const EncodedPart& part : *list)
                    if (OccursIn(boundary, part.text)) return true;
            return false;
        };
        std::string boundary = base;
        // Each try starts again from the base, so suffixes do not pile up: if "X" occurs in a
        // part, "X_1" is tried, then "X_2".
        for (int variant = 1; occurs(boundary); ++variant) boundary = base + "_" + std::to_string(variant);
        return boundary;
    };
    layout.top = unique(Boundary('A'));
    layout.second = unique(Boundary('B'));
    layout.third = unique(Boundary('C'));
    return layout;
}

void CSmtpMessage::BuildMultipartBody(std::string& out, const MultipartLayout& layout) const {
    const bool alt = !layout.alternative.empty();
    const bool inl = !Inlines.empty();
    const bool att = !Attachments.empty();
    const std::string& top = layout.top;

    // The alternative level: the text part, the main part and the calendar part under one boundary.
    const auto alternativeBlock = [&](const std::string& boundary) {
        // Plain text comes first because MIME orders alternatives from plainest to richest, and
        // readers show the last one they support.
        Delimiter(out, boundary);
        out += layout.alternative;
        Delimiter(out, boundary);
        out += layout.main;
        if (!layout.calendar.empty()) {
            Delimiter(out, boundary);
            out += layout.calendar;
        }
    };
    const auto nestedAlternative = [&](const std::string& boundary) {
        // The first two line breaks end the header block; the third is an empty preamble line
        // before the first delimiter.
        out += "Content-Type: multipart/alternative;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n\r\n";
        alternativeBlock(boundary);
        Close(out, boundary);
    };
    const auto inlines = [&](const std::string& boundary) {
        for (const EncodedPart& part : Inlines) {
            Delimiter(out, boundary);
            out += part.text;
        }
    };

    if (alt && !inl && !att) {
        alternativeBlock(top);  // the top level is the alternative level itself
    } else if (alt && inl && att) {
        // Three levels: top holds a related part (second), which holds the alternative part
        // (third) followed by the inlines. The attachments follow under top once both inner levels
        // are closed.
        Delimiter(out, top);
        out += "Content-Type: multipart/related;\r\n\tboundary=\"" + layout.second +
               "\";\r\n\ttype=\"multipart/alternative\"\r\n\r\n";
        Delimiter(out, layout.second);
        nestedAlternative(layout.third);
        inlines(layout.second);
        Close(out, layout.second);
    } else if (alt) {
        Delimiter(out, top);
        // With either inlines or attachments, but not both, no related level is written: the
        // alternative part and the other parts sit side by side under top.
        nestedAlternative(layout.second);
        if (inl) inlines(top);
    } else if (inl && att) {
        Delimiter(out, top);
        out += "Content-Type: multipart/related;\r\n\tboundary=\"" + layout.second + "\"\r\n\r\n";
        Delimiter(out, layout.second);
        out += layout.main;
        inlines(layout.second);
        Close(out, layout.second);
    } else {
        // Also covers a layout with no extra parts, which gives one main part between the top
        // delimiter and the closing line.
        Delimiter(out, top);
        out += layout.main;
        if (inl) inlines(top);
    }
    for (const EncodedPart& part : Attachments) {
        Delimiter(out, top);
        out += part.text;
    }
    out += "--";
    out += top;
    out += "--\r\n";
}

}  // namespace quillpost
