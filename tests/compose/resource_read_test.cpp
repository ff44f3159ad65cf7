// Media types by file name, URL escaping, whole-file reads and URL downloads from a real HTTP server
// on loopback (tests/peers/http_peer.py), including the answers no download may pass off as content.
#include "compose/media_type.h"
#include "compose/resource_read.h"
#include "compose/smtp_message.h"
#include "tests/compose/message_test_support.h"
#include "tests/peers/http_server.h"
#include "tests/peers/private_network.h"
#include "tests/peers/test_pki.h"
#include "tests/peers/tls_front.h"
#include "tests/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks how names map to media types, which sources count as URLs, and that file reads and
// downloads either deliver the exact bytes or fail with an error text. The Download fixture owns a
// temporary directory and an HTTP server over it; its tests fetch through FetchUrl with limits
// chosen for each case. Failure cases usually preset the output to "untouched", to show that a
// failed read leaves the caller's string alone. Separate tests add a private network, for
// addresses that untrusted downloads may not reach, and a TLS front, for certificates. The last
// test sends the same kinds of source through the composer.
TEST(MediaType, BuiltInTableWithoutATypesFile) {
    const ScopedEnv none("QUILLPOST_MIME_TYPES", "");
    // The extension is matched without regard to case, and only the last one counts:
    // archive.tar.gz is looked up as gz. A name with no extension or an unknown one falls back to
    // application/octet-stream.
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"Applet.CLASS", "application/java"}, {"photo.jpeg", "image/jpeg"}, {"archive.tar.gz", "application/x-gzip"},
        {"README", "application/octet-stream"}, {"data.unknownext", "application/octet-stream"},
        {"", "application/octet-stream"}, {"world.wrl", "x-world/x-vrml"}, {"x.hqx", "application/mac-binhex40"},
    };
    for (const auto& c : cases) EXPECT_EQ(ContentTypeForName(c.name), c.type) << c.name;
}

TEST(MediaType, TypesFileWinsOverTheTable) {
    TempDir dir;
    // A line gives a type and then its extensions, separated by spaces or tabs, and # starts a
    // comment even after an entry. The class extension is also in the built-in table with another
    // type, so the answer for A.class shows which source wins.
    WriteFile(dir.path() / "mime.types", "# comment line\n"
                                         "application/x-custom-java  class jclass\n"
                                         "text/x-mine\tmine # trailing comment\n");
    const ScopedEnv file("QUILLPOST_MIME_TYPES", (dir.path() / "mime.types").c_str());
    EXPECT_EQ(ContentTypeForName("A.class"), "application/x-custom-java");
    EXPECT_EQ(ContentTypeForName("b.MINE"), "text/x-mine");
    EXPECT_EQ(ContentTypeForName("c.png"), "image/png");  // not in the file: the table answers
}

// Escaping applies only after the last slash, so the space in "dir x" stays. A segment that
// already holds %20 is left whole, including its other space, since escaping it again would turn
// %20 into %2520. Non-ASCII characters are escaped byte by byte, and 0x7F is escaped too.
TEST(UrlPath, LastSegmentEscapedOnce) {
    EXPECT_EQ(EncodeUrlPath("http://h/dir/a b.gif"), "http://h/dir/a%20b.gif");
    EXPECT_EQ(EncodeUrlPath("http://h/dir x/\xC3\xA4\x7F.gif"), "http://h/dir x/%C3%A4%7F.gif");
    EXPECT_EQ(EncodeUrlPath("http://h/dir/a%20b c.gif"), "http://h/dir/a%20b c.gif");
    EXPECT_EQ(EncodeUrlPath("http://h/dir/"), "http://h/dir/");
    EXPECT_EQ(EncodeUrlPath("no slash here"), "no slash here");
}

TEST(UrlSource, OnlyHttpAndHttpsSchemes) {
    for (const char* url : {"http://h/x", "HTTP://h/x", "https://h/x", "HtTpS://h"}) EXPECT_TRUE(IsUrlSource(url)) << url;
    for (const char* path : {"httpd.conf", "http", "https:/x", "file:///etc/hosts", "ftp://h/x", "/srv/http://x"})
        EXPECT_FALSE(IsUrlSource(path)) << path;
}

TEST(ReadWholeFile, ExactBytesOfARegularFile) {
    TempDir dir;
    // The explicit length is needed because the content holds a null byte, at which a plain
    // literal would end.
    const std::string content("a\0b\r\n\xFF", 6);
    WriteFile(dir.path() / "httpd.conf", content);
    std::string bytes, error;
    ASSERT_TRUE(ReadFileToString((dir.path() / "httpd.conf").string(), "[T]", bytes, error)) << error;
    EXPECT_EQ(bytes, content);
    WriteFile(dir.path() / "empty", "");
    // An empty file is a success with no bytes, not an error. The string still holds the earlier
    // content here, so the check also shows that a read replaces it.
    EXPECT_TRUE(ReadFileToString((dir.path() / "empty").string(), "[T]", bytes, error));
    EXPECT_EQ(bytes, "");
}

// None of these may be read: a FIFO would block, a device or a kernel file runs on or shows state.
// A symbolic link is followed to what it names and judged by that.
TEST(ReadWholeFile, RefusesEverythingButRegularFiles) {
    TempDir dir;
    WriteFile(dir.path() / "target", "secret");
    std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link");
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.path() / "fifo", dir.path() / "fifo-link");
    std::string linked, linkError;
    EXPECT_TRUE(ReadFileToString((dir.path() / "link").string(), "[T]", linked, linkError)) << linkError;
    EXPECT_EQ(linked, "secret");
    // A missing path gives code 2, and anything that exists but is not acceptable gives code 5.
    // /proc/self/status reports itself as a regular file of size zero, just as an empty file does,
    // so type and size alone cannot separate it from the empty file accepted in the test above.
    const struct {
        std::string path;
        const char* code;
    } cases[] = {
        {(dir.path() / "missing").string(), "NativeErrorCode: 2 [T]"},
        {(dir.path() / "fifo-link").string(), "NativeErrorCode: 5 [T]"},
        {(dir.path() / "fifo").string(), "NativeErrorCode: 5 [T]"},
        {dir.path().string(), "NativeErrorCode: 5 [T]"},
        {"/dev/zero", "NativeErrorCode: 5 [T]"},
        {"/proc/self/status", "NativeErrorCode: 5 [T]"},
    };
    for (const auto& c : cases) {
        std::string bytes = "untouched", error;
        EXPECT_FALSE(ReadFileToString(c.path, "[T]", bytes, error)) << c.path;
        EXPECT_THAT(error, HasSubstr(c.code)) << c.path;
        EXPECT_EQ(bytes, "untouched");
    }
}

class Download : public ::testing::Test {
protected:
    Download() : server_(root_.path()) { WriteFile(root_.path() / "logo.png", std::string("\x89PNG\0\x01", 6)); }
    bool Fetch(const std::string& url, std::string& bytes, std::string& error, FetchLimits limits = {}) {
        return FetchUrl(url, limits, bytes, error);
    }
    // Must stay declared before server_: members are constructed in this order and the server
    // takes this directory's path. Destruction runs the other way, so the server goes while the
    // directory still exists.
    TempDir root_;
    HttpServer server_;
};

TEST_F(Download, WholeBodyOfA200Answer) {
    // The old error text is there to show that a successful fetch clears it.
    std::string bytes, error = "old";
    ASSERT_TRUE(Fetch(server_.Url("/logo.png"), bytes, error)) << error;
    EXPECT_EQ(bytes, std::string("\x89PNG\0\x01", 6));
    EXPECT_EQ(error, "");
    // Capitals in the scheme, a space in the last segment, and a redirect.
    WriteFile(root_.path() / "a b.txt", "spaced");
    ASSERT_TRUE(Fetch("HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/a b.txt", bytes, error)) << error;
    EXPECT_EQ(bytes, "spaced");
    ASSERT_TRUE(Fetch(server_.Url("/redirect?to=/logo.png"), bytes, error)) << error;
    EXPECT_EQ(bytes.size(), 6u);
}

// What a download must not pass off as content: each fails, and says why.
TEST_F(Download, FailuresAreNeverContent) {
    // Tight limits keep the slow and endless cases short: one second for the first, and 1 << 20 =
    // 1048576 bytes for the second, the figure its error message must name.
    FetchLimits quick;
    quick.timeoutMs = 1000;
    FetchLimits small;
    small.maxBytes = 1 << 20;
    // An error status is reported by its number, even though such an answer may carry a body. An
    // empty or incomplete body fails while it is being read, which the [InternetReadFile] tag
    // records.
    const struct {
        std::string path;
        FetchLimits limits;
        const char* says;
    } cases[] = {
        {"/status/404", {}, "HTTP status 404"},
        {"/status/500", {}, "HTTP status 500"},
        {"/missing.png", {}, "HTTP status 404"},
        {"/empty", {}, "[InternetReadFile]"},
        {"/short", {}, "[InternetReadFile]"},
        {"/slow", quick, "NativeErrorCode: 12002"},
        {"/endless", small, "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        std::string bytes = "untouched", error;
        EXPECT_FALSE(Fetch(server_.Url(c.path), bytes, error, c.limits)) << c.path;
        EXPECT_THAT(error, HasSubstr(c.says)) << c.path;
        EXPECT_EQ(bytes, "untouched") << c.path;
    }
    std::string bytes, error;
    // This failure comes before there is any answer, so it is tagged with the opening step instead
    // of the reading step.
    ClosedPort closed;
    EXPECT_FALSE(Fetch("http://127.0.0.1:" + std::to_string(closed.port()) + "/x", bytes, error));
    EXPECT_THAT(error, HasSubstr("NativeErrorCode: 12029 [InternetOpenUrlA]"));
}

TEST_F(Download, LocalHostsRefusedWhenAsked) {
    FetchLimits publicOnly;
    publicOnly.allowLocalHosts = false;
    std::string bytes, error;
    // The second URL is the IPv4 loopback address written as an IPv4-mapped IPv6 address. A check
    // that compared only against ::1 on the IPv6 side would miss it.
    for (const std::string& url : {server_.Url("/logo.png"), "http://[::ffff:127.0.0.1]:" + std::to_string(server_.port()) + "/logo.png"}) {
        EXPECT_FALSE(Fetch(url, bytes, error, publicOnly)) << url;
        EXPECT_THAT(error, HasSubstr("not a public one")) << url;
    }
}

// In a network of its own, a server listens on a stand-in public address and on private ones of
// every kind; untrusted downloads reach only the public one, by address, by name and by redirect.
TEST(DownloadPrivateNetworks, RefusedAfterResolutionAndOnRedirects) {
    // Comes first because the steps below add addresses to lo and mount over /etc/hosts, which
    // belongs in the separate network and not on the machine running the tests.
    EnterPrivateNetwork();
    const char* const kPublic = "198.51.100.7";
    const std::vector<std::string> privateHosts = {"10.1.2.3", "172.20.0.1", "192.168.7.7", "100.64.1.1", "[fd12::1]",
                                                   "[::ffff:10.1.2.3]", "intranet.test"};
    for (const char* address : {"198.51.100.7/32", "10.1.2.3/32", "172.20.0.1/32", "192.168.7.7/32", "100.64.1.1/32"})
        ASSERT_EQ(std::system(("ip addr add " + std::string(address) + " dev lo").c_str()), 0) << address;
    // With nodad the address skips duplicate address detection and can be used at once.
    ASSERT_EQ(std::system("ip -6 addr add fd12::1/128 dev lo nodad"), 0);
    TempDir dir;
    WriteFile(dir.path() / "hosts", "127.0.0.1 localhost\n10.1.2.3 intranet.test\n198.51.100.7 public.test\n");
    // The bind mount lays the test's host list over /etc/hosts, so both names resolve without a
    // DNS server and without changing the file underneath.
    ASSERT_EQ(mount((dir.path() / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
    WriteFile(dir.path() / "logo.png", "PNG");
    // One listener on :: has to serve IPv4 and IPv6 clients, as the hosts below include both.
    HttpServer server(dir.path(), "::");
    const std::string port = std::to_string(server.port());
    const auto url = [&](const std::string& host, const std::string& path) { return "http://" + host + ":" + port + path; };

    FetchLimits trusted;
    FetchLimits untrusted;
    untrusted.allowLocalHosts = false;
    for (const std::string& host : privateHosts) {
        std::string bytes, error;
        // The trusted fetch proves that the server can be reached at this address. Without it, the
        // refusal that follows could simply be a failed connection.
        EXPECT_TRUE(FetchUrl(url(host, "/logo.png"), trusted, bytes, error)) << host << ": " << error;
        bytes = "untouched";
        EXPECT_FALSE(FetchUrl(url(host, "/logo.png"), untrusted, bytes, error)) << host;
        EXPECT_THAT(error, HasSubstr("not a public one")) << host;
        EXPECT_EQ(bytes, "untouched");
    }
    for (const std::string& host : {std::string(kPublic), std::string("public.test")}) {
        std::string bytes, error;
        EXPECT_TRUE(FetchUrl(url(host, "/logo.png"), untrusted, bytes, error)) << host << ": " << error;
        EXPECT_EQ(bytes, "PNG");
        // The first host is allowed and only the redirect target is private, so the address check
        // has to be repeated for each hop; checking the original URL alone would let this through.
        EXPECT_FALSE(FetchUrl(url(host, "/redirect?to=" + url("10.1.2.3", "/logo.png")), untrusted, bytes, error));
        EXPECT_THAT(error, HasSubstr("not a public one")) << host;
    }
    umount2("/etc/hosts", MNT_DETACH);
}

// An https source is checked as any TLS peer is: a certificate the trust store does not vouch for,
// or one for another name, is never downloaded from.
TEST_F(Download, HttpsCertificatesAreChecked) {
    const TestPki& pki = TestPki::Shared();
    // OpenSSL takes its default trusted certificates from the file this variable names, which is
    // how the test authority comes to be accepted. The guard has to outlive the loop.
    const ScopedEnv trust("SSL_CERT_FILE", pki.caFile().c_str());
    const struct {
        ServerCertificate certificate;
        bool fetched;
    } cases[] = {{ServerCertificate::kLocalhost, true}, {ServerCertificate::kUnknownCa, false},
                 {ServerCertificate::kWrongName, false}, {ServerCertificate::kExpired, false}};
    for (const auto& c : cases) {
        // Each case puts a new TLS front before the same HTTP server, so the certificate is the
        // only thing that differs between a fetch that works and one that fails.
        TlsFront front(server_.port(), pki.certFile(c.certificate), pki.keyFile(c.certificate), {});
        std::string bytes, error;
        const bool fetched = Fetch("https://127.0.0.1:" + std::to_string(front.port()) + "/logo.png", bytes, error);
        EXPECT_EQ(fetched, c.fetched) << error;
        if (!c.fetched) {
            EXPECT_THAT(error, HasSubstr("[InternetOpenUrlA]"));
        }
    }
}

// Attachments from the composer: URL and file sources, and the errors they leave.
TEST_F(Download, AttachmentSourcesAndTheirErrors) {
    CSmtpMessage message = Utf8Composer();
    EXPECT_TRUE(message.AddAttachmentFromSource(server_.Url("/logo.png"), "logo.png", {}));
    EXPECT_FALSE(message.AddAttachmentFromSource(server_.Url("/status/404"), "x.png", {}));
    EXPECT_THAT(message.LastErrorText, HasSubstr("HTTP status 404"));
    EXPECT_FALSE(message.AddAttachmentFromSource((root_.path() / "nothing").string(), "n", {}));
    EXPECT_THAT(message.LastErrorText,
                HasSubstr("The system cannot find the file specified.\r\nNativeErrorCode: 2 [AddAttachment]\r\n"));
    // IsUrlSource accepts only http and https, so this is not downloaded, and the scheme is not
    // stripped to reach the path either: the call fails although logo.png exists.
    EXPECT_FALSE(message.AddAttachmentFromSource("file://" + (root_.path() / "logo.png").string(), "f", {}));
    // Of the four sources only the first may leave a part behind. The assertion also guards the
    // access to Attachments[0] below.
    ASSERT_EQ(message.Attachments.size(), 1u);
    EXPECT_THAT(message.Attachments[0].text, StartsWith("Content-Type: image/png;\r\n\tname=\"logo.png\"\r\n"));
}

}  // namespace
}  // namespace quillpost::test
