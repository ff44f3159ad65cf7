// The plain-text alternative of an HTML body, laid out for a reader: paragraphs and blocks on lines of
// their own, list items with "* " or "1. ", headings set apart (the first two levels underlined),
// preformatted text kept, links as "text <url>", images as their alt text, tables row by row, no
// style or script text, and every other line wrapped at 76 characters. Works on UTF-8; text in another
// code page is converted there and back.
#include "compose/html_text.h"

#include "compose/html_entities.h"
#include "platform/text/code_page.h"
#include "platform/text/text_util.h"

#include <vector>

namespace quillpost {
namespace {

// Turns HTML into wrapped plain text in two stages: logical lines are collected first and wrapped
// last. The scan cuts the input at tags and hands decoded text and parsed tags to a layout object,
// where both work on the same state: the open line, its indents, the list stack, the <pre> depth
// and the open link. Ending a line moves it with its indents into a list, and joining that list
// folds surplus blank lines and wraps ordinary ones. The state is not reset after a run, so one
// object serves one document.
constexpr size_t kWrapWidth = 76;

// One logical line before wrapping. For a first-level bullet, prefix is "* " and hang is two
// spaces, so wrapped words line up under the item's first word.
struct Line {
    std::string prefix;  // indent and list marker, before the first piece
    std::string hang;    // indent of the lines a wrap adds
    std::string text;
    // Also set for rules and heading underlines. Such a line is written unwrapped, and it counts
    // as content for the blank-line rule even when its text is empty.
    bool pre = false;
};

struct Tag {
    std::string name;  // lower case, without "/"
    bool closing = false;
    std::string href;
    std::string alt;
    bool hasAlt = false;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Characters on screen: UTF-8 continuation bytes take no room of their own.
size_t Width(std::string_view text) {
    size_t width = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
    return width;
}

std::string DecodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (const std::optional<HtmlEntity> entity = ReadHtmlEntity(text.substr(i))) {
                // A no-break space becomes a plain one, so outside <pre> it collapses with its
                // neighbours like other white space.
                out += entity->codePoint == 0xA0 ? std::string(" ") : CodePointText(entity->codePoint, CP_UTF8);
                // An entity of length 5 moves i by 4 here; the loop's own step makes the fifth.
                i += entity->length - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The tag between "<" and ">": its name and the attributes the layout uses.
Tag ParseTag(std::string_view inner) {
    Tag tag;
    size_t at = 0;
    if (at < inner.size() && inner[at] == '/') {
        tag.closing = true;
        ++at;
    }
    while (at < inner.size() && !IsSpace(inner[at]) && inner[at] != '/') tag.name += inner[at++];
    tag.name = ToLowerAscii(tag.name);
    // Each round consumes at least one character: a name can be empty only before "=" or at the
    // end of the tag, so malformed attributes cannot stall the loop.
    while (at < inner.size()) {
        while (at < inner.size() && (IsSpace(inner[at]) || inner[at] == '/')) ++at;
        std::string name;
        while (at < inner.size() && !IsSpace(inner[at]) && inner[at] != '=' && inner[at] != '/') name += inner[at++];
        while (at < inner.size() && IsSpace(inner[at])) ++at;
        std::string value;
        if (at < inner.size() && inner[at] == '=') {
            ++at;
            while (at < inner.size() && IsSpace(inner[at])) ++at;
            if (at < inner.size() && (inner[at] == '"' || inner[at] == '\'')) {
                const char quote = inner[at++];
                // Without a closing quote the value runs to the end of the tag. at may then lie
                // one past the end, which the loop conditions accept.
                const size_t end = std::min(inner.find(quote, at), inner.size());
                value = inner.substr(at, end - at);
                at = end + 1;
            } else {
                while (at < inner.size() && !IsSpace(inner[at])) value += inner[at++];
            }
        }
        name = ToLowerAscii(name);
        if (name == "href") tag.href = Trim(DecodeEntities(value));
        if (name == "alt") {
            tag.alt = DecodeEntities(value);
            tag.hasAlt = true;
        }
    }
    return tag;
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (const std::string_view each : names)
        if (name == each) return true;
    return false;
}

class TextLayout {
public:
    std::string Render(std::string_view html) {
        for (size_t i = 0; i < html.size();) {
            if (html[i] != '<') {
                const size_t next = std::min(html.find('<', i), html.size());
                // Decoding comes after the cut at "<", so "&lt;b&gt;" yields the literal text
                // "<b>" and not a tag.
                Text(DecodeEntities(html.substr(i, next - i)));
                i = next;
                continue;
            }
            if (html.substr(i, 4) == "<!--") {
                const size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            const size_t end = html.find('>', i);
            if (end == std::string_view::npos) break;  // an unclosed tag runs to the end
            const Tag tag = ParseTag(html.substr(i + 1, end - i - 1));
            i = end + 1;
            if (!tag.closing && OneOf(tag.name, {"script", "style", "title", "template"})) {
                i = SkipElement(html, i, tag.name);
                continue;
            }
            Element(tag);
        }
        // Text after the last block tag is still in line_ and would be lost without this.
        EndLine();
        return Join();
    }

private:
    // Past the element's closing tag: the content of script and style is no text.
    static size_t SkipElement(std::string_view html, size_t from, const std::string& name) {
        // Compared without the ">", so "</SCRIPT >" ends a script too. If no closing tag follows,
        // the rest of the document is dropped.
        const std::string closing = "</" + name;
        for (size_t at = from; (at = html.find("</", at)) != std::string_view::npos; at += 2) {
            if (EqualsIgnoreCase(html.substr(at, closing.size()), closing)) {
                const size_t end = html.find('>', at);
                return end == std::string_view::npos ? html.size() : end + 1;
            }
        }
        return html.size();
    }

    // Outside <pre>, white space is only noted in space_ and written once a visible character
    // follows. Runs therefore shrink to one space, even across inline tags, and spaces at either
    // end of a line vanish.
    void Text(std::string_view text) {
        for (const char c : text) {
            if (pre_ > 0) {
                // A line break right after <pre> is not part of its text.
                const bool first = preStart_;
                preStart_ = false;
                if (c == '\n' && first) continue;
                if (c == '\r') {
                    // Puts the flag back so that CR LF after <pre> counts as one break: the CR is
                    // dropped and the LF still finds first true.
                    preStart_ = first;
                    continue;
                }
                if (c == '\n') EndLine(true);
                else Put(std::string_view(&c, 1));
                continue;
            }
            if (IsSpace(c)) {
                space_ = !line_.empty();
                continue;
            }
            if (space_) Put(" ");
            space_ = false;
            Put(std::string_view(&c, 1));
        }
    }

    void Put(std::string_view text) {
        line_ += text;
        // A space pending before the link lands here too, as it is written along with the link's
        // first character; Link trims it off.
        if (inLink_) linkText_ += text;
    }

    // Ends the line being written; an empty one only when forced (a <br> or an empty line of <pre>).
    void EndLine(bool force = false) {
        space_ = false;
        if (line_.empty() && !force) return;
        // The <pre> state is taken when the line ends, so a caller must end the line before it
        // changes pre_.
        lines_.push_back({prefix_, hang_, line_, pre_ > 0});
        line_.clear();
        // The marker belongs to the item's first line; text after a <br> goes on under the hanging
        // indent.
        prefix_ = hang_;
    }

    void BlankLine() {
        EndLine();
        // "</p><p>" asks for a blank line twice; the look at the last line keeps it to one.
        if (!lines_.empty() && !lines_.back().text.empty()) lines_.push_back({});
    }

    void SetIndent() {
        // Depth 1 gives no indent, depth 2 two spaces, depth 3 four.
        hang_ = std::string(lists_.size() > 1 ? 2 * (lists_.size() - 1) : 0, ' ');
        prefix_ = hang_;
    }

    // Maps a tag to line breaks, indents and markers. Inline tags such as <b> match no branch, so
    // their text flows on in the open line.
    void Element(const Tag& tag) {
        const std::string& name = tag.name;
        const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
        if (name == "br") {
            EndLine(true);
        } else if (OneOf(name, {"p", "pre"}) || heading) {
            // Has to run before BlankLine, which would end the line that is to be measured.
            if (heading && tag.closing) Underline(name[1]);
            BlankLine();
            if (name == "pre") {
                // Follows BlankLine so that text before <pre> is stored as ordinary and the last
                // line before </pre> as preformatted. A stray </pre> leaves the depth at 0.
                pre_ = tag.closing ? (pre_ > 0 ? pre_ - 1 : 0) : pre_ + 1;
                preStart_ = !tag.closing;
            }
        } else if (name == "ul" || name == "ol") {
            EndLine();
            if (tag.closing && !lists_.empty()) lists_.pop_back();
            else if (!tag.closing) lists_.push_back({name == "ol", 1});
            SetIndent();
            // Leaving the outermost list sets it apart from what follows; a nested list stays
            // tight within its item.
            if (lists_.empty()) BlankLine();
        } else if (name == "li") {
            EndLine();
            // Takes back the indent the previous item widened; otherwise items would drift to the
            // right.
            SetIndent();
            if (!tag.closing) {
                std::string marker = "* ";
                // The count lives on the stack, so an outer list resumes its numbers after a
                // nested one.
                if (!lists_.empty() && lists_.back().ordered) marker = std::to_string(lists_.back().next++) + ". ";
                prefix_ = hang_ + marker;
                // In a second-level list a "* " item gets the prefix "  * " and a hanging indent
                // of four spaces.
                hang_ += std::string(marker.size(), ' ');
            }
        } else if (name == "tr" || name == "table") {
            EndLine();
            cell_ = 0;
        } else if ((name == "td" || name == "th") && !tag.closing) {
            if (cell_++ > 0 && !line_.empty()) Put(" | ");
            // Drops white space the source has before the cell, which would otherwise follow the
            // separator as a second space.
            space_ = false;
        } else if (name == "hr") {
            EndLine();
            lines_.push_back({std::string(), std::string(), std::string(kWrapWidth, '-'), true});
        } else if (name == "a") {
            Link(tag);
        } else if (name == "img" && tag.hasAlt) {
            Text(tag.alt);
        } else if (OneOf(name, {"div", "blockquote", "center", "section", "article", "header", "footer", "nav",
                                "aside", "address", "form", "fieldset", "dl", "dt", "dd", "figure", "figcaption",
                                "main", "caption", "body", "html"})) {
            EndLine();
        }
    }

    void Underline(char level) {
        if (line_.empty() || level > '2') return;
        // Measured before EndLine clears line_. A four-letter <h2> gets four dashes, even if an
        // accented letter takes two bytes.
        const size_t width = Width(line_);
        EndLine();
        lines_.push_back({prefix_, hang_, std::string(width, level == '1' ? '=' : '-'), true});
    }

    // The target follows the link's text unless the text says it already.
    void Link(const Tag& tag) {
        if (!tag.closing) {
            inLink_ = true;
            linkText_.clear();
            href_ = tag.href;
            return;
        }
        if (!inLink_) return;
        inLink_ = false;
        const std::string text = Trim(linkText_);
        // A mail address shown as the link's text matches its own mailto: target and is not
        // repeated.
        const bool shown = text == href_ || "mailto:" + text == href_;
        if (href_.empty() || href_[0] == '#' || StartsWithIgnoreCase(href_, "javascript:") || shown) return;
        if (!line_.empty()) Put(" ");
        Put("<" + href_ + ">");
    }

    static void Wrap(const Line& line, std::string& out) {
        if (line.pre) {
            out += line.prefix + line.text;
            return;
        }
        std::string current = line.prefix;
        size_t width = Width(current);
        bool empty = true;
        for (size_t at = 0; at <= line.text.size();) {
            const size_t space = std::min(line.text.find(' ', at), line.text.size());
            const std::string_view word = std::string_view(line.text).substr(at, space - at);
            at = space + 1;
            if (word.empty()) continue;
            // With 70 columns taken, a word of 5 still fits (70 + 1 + 5 = 76) and one of 6 moves
            // to the next line. A word wider than the limit stays whole, and the test of empty
            // keeps it beside its list marker.
            if (!empty && width + 1 + Width(word) > kWrapWidth) {
                out += current + "\r\n";
                current = line.hang;
                width = Width(current);
                empty = true;
            }
            if (!empty) {
                current += ' ';
                ++width;
            }
            current += word;
            width += Width(word);
            empty = false;
        }
        out += current;
    }

    std::string Join() const {
        std::string out;
        bool blank = true;  // no blank lines at the start, nor two in a row
        for (const Line& line : lines_) {
            const bool empty = line.text.empty() && !line.pre;
            if (empty && blank) continue;
            if (!out.empty()) out += "\r\n";
            if (!empty) Wrap(line, out);
            blank = empty;
        }
        while (out.ends_with("\r\n")) out.resize(out.size() - 2);
        return out;
    }

    struct List {
        bool ordered;
        int next;
    };

    std::vector<Line> lines_;
    std::string line_;
    std::string prefix_;
    std::string hang_;
    std::vector<List> lists_;
    bool space_ = false;
    // A depth rather than a flag, so an inner </pre> does not end the outer block.
    int pre_ = 0;
    bool preStart_ = false;
    int cell_ = 0;
    bool inLink_ = false;
    std::string linkText_;
    std::string href_;
};

}  // namespace

std::string RenderHtmlAsText(std::string_view html, uint32_t codePage) {
    if (codePage == CP_UTF8) return TextLayout().Render(html);
    const std::string text = TextLayout().Render(FromUtf16(ToUtf16(html, codePage), CP_UTF8));
    return FromUtf16(ToUtf16(text, CP_UTF8), codePage);
}

}  // namespace quillpost
