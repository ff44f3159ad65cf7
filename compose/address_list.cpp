// Reading address lists by the RFC 5322 grammar: a tokenizer for atoms, quoted strings, domain
// literals, comments and the specials, then one pass that cuts the tokens into groups and mailboxes.
// Obsolete forms are read as RFC 5322 section 4.4 lists them: white space and comments inside an
// address, routes in angle brackets, empty list elements, phrases with dots. Nothing recurses, so a
// hostile field costs time in proportion to its length.
#include "compose/address_list.h"

#include "compose/header_text.h"

#include <cstring>

namespace quillpost {
namespace {

enum class Kind { Atom, Quoted, Literal, Comment, Special };

struct Token {
    Kind kind;
    std::string text;  // a quoted string or comment without its delimiters and escapes
    bool spaced;       // white space or a comment stands before it
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsSpecial(char c) { return c != '\0' && std::strchr("<>@,;:.", c) != nullptr; }
bool EndsAtom(char c) { return IsBlank(c) || IsSpecial(c) || c == '(' || c == '"' || c == '['; }

// The delimited text from text[at] (the opening character) to its closing one, unescaped, with
// the line breaks of folding removed; at moves past the closing character.
std::string Delimited(std::string_view text, size_t& at, char open, char close) {
    std::string body;
    int depth = 1;
    for (++at; at < text.size(); ++at) {
        char c = text[at];
        if (c == '\\' && at + 1 < text.size()) {
            c = text[++at];
        } else if (c == close && --depth == 0) {
            ++at;
            break;
        } else if (c == open && open != close) {
            ++depth;
        }
        if (c != '\r' && c != '\n') body += c;
    }
    return body;
}

std::vector<Token> Tokenize(std::string_view text) {
    std::vector<Token> tokens;
    bool spaced = false;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (IsBlank(c)) {
            spaced = true;
            ++at;
        } else if (c == '(') {
            tokens.push_back({Kind::Comment, Delimited(text, at, '(', ')'), spaced});
            spaced = true;
        } else if (c == '"') {
            tokens.push_back({Kind::Quoted, Delimited(text, at, '"', '"'), spaced});
            spaced = false;
        } else if (c == '[') {
            const size_t close = text.find(']', at);
            const size_t end = close == std::string_view::npos ? text.size() : close + 1;
            std::string literal;
            for (const char l : text.substr(at, end - at))
                if (!IsBlank(l)) literal += l;
            tokens.push_back({Kind::Literal, std::move(literal), spaced});
            at = end;
            spaced = false;
        } else if (IsSpecial(c)) {
            tokens.push_back({Kind::Special, std::string(1, c), spaced});
            ++at;
            spaced = false;
        } else {
            const size_t start = at;
            while (at < text.size() && !EndsAtom(text[at])) ++at;
            tokens.push_back({Kind::Atom, std::string(text.substr(start, at - start)), spaced});
            spaced = false;
        }
    }
    return tokens;
}

bool Is(const Token& token, char special) { return token.kind == Kind::Special && token.text[0] == special; }

bool IsAtext(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr || static_cast<unsigned char>(c) >= 0x80;
}

// A local part from a quoted string: as a dot-atom when it is one, else quoted again.
std::string LocalPart(const std::string& text) {
    bool dotAtom = !text.empty() && text.front() != '.' && text.back() != '.' && text.find("..") == std::string::npos;
    for (const char c : text) dotAtom = dotAtom && (IsAtext(c) || c == '.');
    if (dotAtom) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The bare address (local part, "@", domain) from its tokens: white space and comments between them
// are dropped.
std::string BareAddress(const std::vector<Token>& tokens, size_t from, size_t to) {
    std::string address;
    for (size_t i = from; i < to; ++i) {
        const Token& t = tokens[i];
        if (t.kind == Kind::Quoted) address += LocalPart(t.text);
        else if (t.kind == Kind::Atom || t.kind == Kind::Literal || Is(t, '.') || Is(t, '@')) address += t.text;
    }
    return address;
}

// A display name: its words joined by one space where the message had white space between them.
std::string Phrase(const std::vector<Token>& tokens, size_t from, size_t to, uint32_t codePage) {
    std::string phrase;
    bool spaced = false;
    for (size_t i = from; i < to; ++i) {
        const Token& t = tokens[i];
        spaced = spaced || t.spaced;
        if (t.kind == Kind::Comment) continue;
        if (spaced && !phrase.empty()) phrase += ' ';
        phrase += t.text;
        spaced = false;
    }
    return DecodeHeaderText(phrase, codePage);
}

// The first comment after the last token of the address, as the name of an address that has none.
std::string TrailingComment(const std::vector<Token>& tokens, size_t from, size_t to, uint32_t codePage) {
    size_t last = to;
    for (size_t i = from; i < to; ++i)
        if (tokens[i].kind != Kind::Comment) last = i;
    for (size_t i = last == to ? from : last + 1; i < to; ++i)
        if (tokens[i].kind == Kind::Comment) return DecodeHeaderText(tokens[i].text, codePage);
    return {};
}

MailboxAddress Mailbox(const std::vector<Token>& tokens, size_t from, size_t to, uint32_t codePage) {
    size_t open = from;
    while (open < to && !Is(tokens[open], '<')) ++open;
    if (open == to) return {TrailingComment(tokens, from, to, codePage), BareAddress(tokens, from, to)};
    size_t close = open + 1;
    while (close < to && !Is(tokens[close], '>')) ++close;
    // An obsolete route ("<@relay,@relay2:user@host>") ends at its last ":".
    size_t start = open + 1;
    for (size_t i = open + 1; i < close; ++i)
        if (Is(tokens[i], ':')) start = i + 1;
    MailboxAddress mailbox{Phrase(tokens, from, open, codePage), BareAddress(tokens, start, close)};
    if (mailbox.name.empty() && close < to) mailbox.name = TrailingComment(tokens, close + 1, to, codePage);
    return mailbox;
}

}  // namespace

std::vector<MailboxAddress> ParseAddressList(std::string_view text, uint32_t codePage) {
    const std::vector<Token> tokens = Tokenize(text);
    std::vector<MailboxAddress> list;
    for (size_t from = 0; from < tokens.size();) {
        // One list element: up to a ",", or a ";" that ends a group, outside angle brackets; a ":"
        // there ends a group's display name, which names no address.
        size_t end = from;
        bool angle = false;
        for (; end < tokens.size(); ++end) {
            const Token& t = tokens[end];
            if (Is(t, '<')) angle = true;
            else if (Is(t, '>')) angle = false;
            else if (!angle && (Is(t, ',') || Is(t, ';') || Is(t, ':'))) break;
        }
        if (end == tokens.size() || !Is(tokens[end], ':')) {
            MailboxAddress mailbox = Mailbox(tokens, from, end, codePage);
            if (!mailbox.address.empty() || !mailbox.name.empty()) list.push_back(std::move(mailbox));
        }
        from = end + 1;
    }
    return list;
}

}  // namespace quillpost
