// HTML to text, reference resolution, and HTML import with its images embedded once each, kept inside
// the base folder and away from local hosts unless the HTML is trusted; read back by Python's email.
#include "compose/base64.h"
#include "compose/html_text.h"
#include "compose/smtp_message.h"
#include "platform/text/text_util.h"
#include "tests/compose/message_test_support.h"
#include "tests/compose/mime_readers.h"
#include "tests/peers/http_server.h"
#include "tests/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

TEST(HtmlToText, TagsEntitiesAndLineBreaks) {
    const struct {
        const char* html;
        int mode;
        const char* text;
    } cases[] = {
        {"a<br>b</p>c&nbsp;d", 0, "a\r\nb\r\nc d"},
        {"a<br>b</p>c&nbsp;d", 1, "abc d"},
        {"x &amp; y &lt;z&gt; &quot; &eacute;&#233;&#xE9; &euro; &bogus; & z", 0,
         "x & y <z> \" \xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x82\xAC &bogus; & z"},
        {"<table><tr><td>1</td><td>2</td></tr></table>", 0, "1 2 \r\n"},
        {"a<BR/>b<HR>c</P>", 0, "a\r\nb\r\nc\r\n"},
        {"<style>p{}</style>a<SCRIPT type=x>if (a<b) x();</script>b", 0, "ab"},
        {"<h1>T</h1>text<ul><li>one<li>two</ul><table><tr><td>x</td></tr><tr><td>y</td></tr></table>", 0,
         "T\r\ntext\r\none\r\ntwo\r\nx \r\ny \r\n"},
        {"<h1>T</h1>text<li>one", 1, "Ttextone"},
        {"line\r\nkept", 0, "line\r\nkept"},
        {"&lt", 0, "&lt"},     // an entity cut off by the end stays
        {"a<b", 0, "a"},       // an unclosed tag is dropped to the end
        {"<>x<p>y", 0, "xy"},  // tags too short to end in a break name
        {"1 > 0", 0, "1 > 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertHtmlToText(c.html, c.mode), c.text) << c.html << " mode " << c.mode;
}

TEST(HtmlReference, ResolvedAgainstTheBase) {
    const struct {
        const char* base;
        const char* reference;
        const char* full;
    } cases[] = {
        {"/srv/page/", "img/a.png", "/srv/page/img/a.png"},
        {"/srv/page/index.html", "img\\a.png", "/srv/page/img/a.png"},
        {"/srv/page/", "/abs/a.png", "/abs/a.png"},
        {"/srv/page/", "cid:x", "cid:x"},
        {"/srv/page/", "\\\\server\\share\\a.png", "\\\\server\\share\\a.png"},
        {"", "a.png", "a.png"},
        {"http://h.test/dir/page.html", "img/a.png", "http://h.test/dir/img/a.png"},
        {"http://h.test/dir/page.html", "/root.png", "http://h.test/root.png"},
        {"http://h.test", "/root.png", "http://h.test/root.png"},
        {"http://h.test/dir/", "https://cdn.test/x.png", "https://cdn.test/x.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveReference(c.base, c.reference), c.full) << c.base << " + " << c.reference;
}

class HtmlImport : public ::testing::Test {
protected:
    HtmlImport() {
        std::filesystem::create_directories(site() / "images");
        WriteFile(site() / "images" / "Logo.PNG", "LOGO-UPPER");
        WriteFile(site() / "images" / "logo.png", "logo-lower");
        WriteFile(site() / "back.gif", "BACKGROUND");
        WriteFile(site() / "a & b.gif", "AMPERSAND");
        WriteFile(root_.path() / "secret.txt", "SECRET");
        std::filesystem::create_symlink(root_.path() / "secret.txt", site() / "inside-link.png");
    }
    std::filesystem::path site() const { return root_.path() / "site"; }

    // Every embedded part's bytes by its cid, and the HTML text, as Python's email reads them.
    static std::map<std::string, std::string> EmbeddedBytes(const MimeReading& reading) {
        std::map<std::string, std::string> bytes;
        for (const MimeLeaf& leaf : reading.leaves)
            if (leaf.cid != "-") bytes[leaf.cid] = leaf.sha256;
        return bytes;
    }

    TempDir root_;
};

TEST_F(HtmlImport, EveryImageEmbeddedOnceByItsExactPath) {
    CSmtpMessage message = Utf8Composer();
    message.SpecialFlags = 0;
    const std::string html =
        "<html><body background=back.gif>\n"
        "<img src=\"images/Logo.PNG\"><img alt=x src=images/logo.png width=3>"
        "<IMG SRC = \"images/Logo.PNG\"><img src=\"a%20&amp;%20b.gif\">"
        "<img src=\"missing.png\"><img\nsrc=back.gif\nwidth=1></body></html>";
    ASSERT_TRUE(message.ImportHtmlBody(html, site().string(), true, false));
    EXPECT_EQ(message.BodyFormat, 1);
    ASSERT_EQ(message.Inlines.size(), 4u);
    EXPECT_THAT(message.Inlines[1].text, HasSubstr("name=\"logo.png\""));
    EXPECT_THAT(message.Inlines[2].text, HasSubstr("name=\"logo.png\""));
    EXPECT_THAT(message.BodyText, HasSubstr("<img src=\"missing.png\">"));
    EXPECT_THAT(message.BodyText, HasSubstr("\r\n"));  // line breaks normalised

    const MimeReading python = ReadWithPython(Build(message));
    EXPECT_EQ(python.tree, "multipart/related(text/html,image/gif,image/png,image/png,image/gif)");
    std::map<std::string, std::string> embedded = EmbeddedBytes(python);
    const std::string htmlText = python.leaves[0].text;
    std::vector<std::string> references;
    for (size_t at = 0; (at = htmlText.find("cid:", at)) != std::string::npos; at += 4)
        references.push_back(htmlText.substr(at + 4, htmlText.find('\\', at) - at - 4));
    ASSERT_EQ(references.size(), 6u) << htmlText;
    EXPECT_EQ(references[1], references[3]);  // the same file twice: one part, one cid
    EXPECT_EQ(references[5], references[0]);  // an unquoted value ends at a line break
    EXPECT_EQ(embedded[references[0]], Sha256Hex("BACKGROUND"));
    EXPECT_EQ(embedded[references[1]], Sha256Hex("LOGO-UPPER"));
    EXPECT_EQ(embedded[references[2]], Sha256Hex("logo-lower"));
    EXPECT_EQ(embedded[references[4]], Sha256Hex("AMPERSAND"));
    EXPECT_THAT(htmlText, HasSubstr("<img alt=x src=\\\"cid:" + references[2] + "\\\" width=3>"));
}

// Untrusted HTML reads nothing outside its folder; trusted HTML may.
TEST_F(HtmlImport, ReferencesLeavingTheBaseFolder) {
    const std::string outside = (root_.path() / "secret.txt").string();
    const std::string html = "<img src=\"../secret.txt\"><img src=\"" + outside + "\"><img src=\"file://" + outside +
                             "\"><img src=\"inside-link.png\"><img src=\"/proc/self/environ\">";
    CSmtpMessage untrusted = Utf8Composer();
    ASSERT_TRUE(untrusted.ImportHtmlBody(html, site().string(), true, false));
    EXPECT_TRUE(untrusted.Inlines.empty());
    EXPECT_THAT(untrusted.BodyText, HasSubstr("<img src=\"../secret.txt\">"));
    EXPECT_THAT(untrusted.LastErrorText, HasSubstr("[ImportHtml]"));

    CSmtpMessage trusted = Utf8Composer();
    trusted.SpecialFlags = 0x00010000;
    ASSERT_TRUE(trusted.ImportHtmlBody(html, site().string(), true, false));
    EXPECT_EQ(trusted.Inlines.size(), 3u);  // one file by three paths and by the link; /proc is no regular file
    EXPECT_THAT(trusted.BodyText, Not(HasSubstr("secret.txt\"")));
}

// Single, double and no quotes name images alike; so do background attributes and the url()s of
// style attributes; one URL written with the scheme in capitals is the same image.
TEST_F(HtmlImport, QuotesStylesAndSchemes) {
    WriteFile(site() / "x.png", "X-IMAGE");
    WriteFile(site() / "y.png", "Y-IMAGE");
    HttpServer server(site());
    const std::string web = "127.0.0.1:" + std::to_string(server.port()) + "/y.png";
    CSmtpMessage message = Utf8Composer();
    message.SpecialFlags = 0x00010000;  // the page's web images come from loopback
    const std::string html = "<img src='x.png'><img src=\"x.png\"><img src=x.png>"
                             "<td background='back.gif' style=\"color: red; background: url('y.png')\">"
                             "<div style='background-image:url(x.png)'></div>"
                             "<img src=\"http://" + web + "\"><img src=\"HTTP://" + web + "\">";
    ASSERT_TRUE(message.ImportHtmlBody(html, site().string(), true, false));
    EXPECT_EQ(message.Inlines.size(), 4u);  // x.png, back.gif, y.png and the web image
    EXPECT_THAT(message.BodyText, Not(HasSubstr("x.png")));
    EXPECT_THAT(message.BodyText, Not(HasSubstr("y.png")));
    EXPECT_THAT(message.BodyText, Not(HasSubstr("\"'")));
    EXPECT_THAT(message.BodyText, MatchesRegex("<img src='cid:[^'\"]+'><img src=\"cid:[^'\"]+\"><img src=\"cid:[^'\"]+\">"
                                               "<td background='cid:[^'\"]+' style=\"color: red; background: "
                                               "url\\('cid:[^'\"]+'\\)\"><div style='background-image:url\\(cid:[^'\"]+\\)'>"
                                               "</div><img src=\"cid:[^'\"]+\"><img src=\"cid:[^'\"]+\">"));
    const MimeReading python = ReadWithPython(Build(message));
    std::map<std::string, std::string> embedded = EmbeddedBytes(python);
    EXPECT_EQ(embedded.size(), 4u);
    EXPECT_EQ(python.defects, "");
}

// Scans stop at the end of the text, wherever it cuts an attribute or a tag.
TEST_F(HtmlImport, TextsCutAnywhere) {
    const std::string html = "<p><img src=\"images/logo.png\" alt=\"x\"></p>";
    for (size_t cut = 0; cut <= html.size(); ++cut) {
        CSmtpMessage message = Utf8Composer();
        const std::string part = html.substr(0, cut);
        ASSERT_TRUE(message.ImportHtmlBody(part, site().string(), true, false));
        const auto unquoted = [](std::string text) { return ReplaceAll(std::move(text), "\"", ""); };
        // A value that names no readable file is written back as it was, in quotes.
        if (message.Inlines.empty()) {
            EXPECT_EQ(unquoted(message.BodyText), unquoted(part)) << cut;
        } else {
            EXPECT_THAT(message.BodyText, HasSubstr("src=\"cid:")) << cut;
        }
    }
}

TEST_F(HtmlImport, WebImagesDownloadedOrKept) {
    HttpServer server(site());
    const std::string url = server.Url("/images/logo.png");
    const std::string html = "<img src=\"" + url + "\"><img src=images/Logo.PNG>";
    CSmtpMessage local = Utf8Composer();
    ASSERT_TRUE(local.ImportHtmlBody(html, site().string(), true, false));
    EXPECT_EQ(local.Inlines.size(), 1u);  // a loopback host is not fetched for untrusted HTML
    EXPECT_THAT(local.BodyText, HasSubstr(url));

    CSmtpMessage trusted = Utf8Composer();
    trusted.SpecialFlags = 0x00010000;
    ASSERT_TRUE(trusted.ImportHtmlBody(html, site().string(), true, false));
    EXPECT_EQ(trusted.Inlines.size(), 2u);
    EXPECT_THAT(trusted.BodyText, Not(HasSubstr(url)));

    CSmtpMessage kept = Utf8Composer();
    kept.SpecialFlags = 0x00010000;
    ASSERT_TRUE(kept.ImportHtmlBody(html, site().string(), true, true));
    EXPECT_EQ(kept.Inlines.size(), 1u);
    EXPECT_THAT(kept.BodyText, HasSubstr("<img src=\"" + url + "\">"));

    // A page from the server: its images resolve against the page's folder.
    WriteFile(site() / "page.html", "<img src=\"images/logo.png\">");
    CSmtpMessage page = Utf8Composer();
    page.SpecialFlags = 0x00010000;
    ASSERT_TRUE(page.ImportHtmlFromSource(server.Url("/page.html")));
    ASSERT_EQ(page.Inlines.size(), 1u);
    EXPECT_THAT(page.Inlines[0].text, HasSubstr(EncodeBase64("logo-lower")));
}

TEST_F(HtmlImport, BodiesFromFilesAndUrls) {
    WriteFile(site() / "body.txt", "raw <b>body</b>\n");
    CSmtpMessage message = Utf8Composer();
    ASSERT_TRUE(message.ImportBodyFromSource((site() / "body.txt").string()));
    EXPECT_EQ(message.BodyText, "raw <b>body</b>\n");
    EXPECT_EQ(message.BodyFormat, 0);
    EXPECT_FALSE(message.ImportBodyFromSource((site() / "none.txt").string()));
    EXPECT_THAT(message.LastErrorText, HasSubstr("NativeErrorCode: 2 [ReadFileToString]"));
    EXPECT_EQ(message.BodyText, "raw <b>body</b>\n");

    WriteFile(site() / "page.html", "<img src=images/logo.png>");
    ASSERT_TRUE(message.ImportHtmlFromSource((site() / "page.html").string()));
    EXPECT_EQ(message.Inlines.size(), 1u);
    EXPECT_EQ(message.BodyFormat, 1);
}

}  // namespace
}  // namespace quillpost::test
