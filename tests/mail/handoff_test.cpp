// The message handed on instead of sent: SaveMailEx into a pickup folder, read back by Python's
// email package, and SendMailToQueue against a scripted queue service that records the exact
// frames and plays the service absent, busy, silent, short and refusing.
#include "mail/queue_frame.h"
#include "tests/mail/mail_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/queue_peer.h"
#include "tests/platform/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds the baseline message of these tests. The Message-ID and the date are fixed, so building
// it twice gives the same bytes, which the comparisons of whole files and whole queue texts below
// rely on. It has one To recipient and no server address, so a test that needs a delivery server
// must set one itself.
ComPtr<TestMail> Letter() {
    auto mail = NewMail();
    Write(mail, &IMail::put_From, "Alice");
    Write(mail, &IMail::put_FromAddr, "alice@x.test");
    Write(mail, &IMail::put_Subject, "Report");
    Write(mail, &IMail::put_BodyText, "Line one\nLine two\n");
    Write(mail, &IMail::put_MessageID, "<fixed.5@x.test>");
    mail->put_Date(46000.5);
    AddTo(mail, "Bob", "bob@y.test");
    return mail;
}

// Directory iteration has no defined order, so the paths are sorted before a test picks them by
// index. Subfolders are listed but not entered.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The HRESULT and the result are separate answers: refusals come back as S_OK with result 1.
// Starting at -1 keeps a call that never writes the result from passing as 0.
int32_t SaveEx(const ComPtr<TestMail>& mail, const std::string& folder) {
    int32_t result = -1;
    EXPECT_EQ(mail->SaveMailEx(MakeBstr(folder).get(), &result), S_OK);
    return result;
}

TEST(MailHandoff, SaveMailExWritesWholeFilesWithTheirEnvelopeUnderNamesOfTheirOwn) {
    TempDir dir;
    auto mail = Letter();
    // The last argument of AddTo chooses the list: 1 is Cc, 2 is Bcc, and leaving it out means To.
    // With one recipient in each list, the script's output shows which of them reach the envelope
    // and which the visible fields.
    AddTo(mail, "Carol", "carol@y.test", 1);
    AddTo(mail, "Dan", "dan@z.test", 2);
    ASSERT_EQ(SaveEx(mail, dir.path().string()), 0);
    ASSERT_EQ(SaveEx(mail, dir.path().string()), 0);
    const auto files = FilesIn(dir.path());
    ASSERT_EQ(files.size(), 2u);  // no temporary file left beside them
    EXPECT_NE(files[0], files[1]);
    for (const auto& file : files) {
        EXPECT_EQ(file.extension(), ".eml");
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions. Only the owner may read
        // the file, which matters because its envelope names the Bcc recipient.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Equal bytes also show that the first save left nothing behind in the mail that changes the
    // second one.
    EXPECT_EQ(ReadFile(files[0]), ReadFile(files[1]));

    const auto script = dir.path() / "read.py";
    // The script prints the envelope and the visible fields on one line, joined by bars, so a
    // single ReadLine compares them all. Dan, the Bcc recipient, must turn up as x-receiver and in
    // neither To nor Cc.
    WriteFile(script,
              "import email, sys\n"
              "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
              "print('|'.join([m['x-sender'], m['x-receiver'], m['To'], m['Cc'], m['Subject']]))\n");
    PeerProcess python({kSystemPython, script.string(), files[0].string()});
    EXPECT_EQ(python.ReadLine(std::chrono::seconds(20)),
              "alice@x.test|\"Dan\" <dan@z.test>|\"Bob\" <bob@y.test>|\"Carol\" <carol@y.test>|Report");
    // SaveMail right after writes no envelope headers.
    EXPECT_THAT(Read(mail, &IMail::GetEmailContent), Not(HasSubstr("x-sender")));
}

TEST(MailHandoff, SaveMailExRefusesBadPathsAndEnvelopesBeforeWritingAnything) {
    TempDir dir;
    const std::string folder = dir.path().string();
    struct Case {
        std::string what;
        std::optional<std::string> path;
        std::function<void(const ComPtr<TestMail>&)> change;
        std::string description;
    } cases[] = {
        {"null path", std::nullopt, nullptr, "The parameter is incorrect.\r\nNativeErrorCode: 87 [PickupPath]\r\n"},
        {"long path", "/" + std::string(4095, 'p'), nullptr,
         "The filename or extension is too long.\r\nNativeErrorCode: 206 [PickupPath]\r\n"},
        {"missing folder", folder + "/missing", nullptr,
         "The system cannot find the path specified.\r\nNativeErrorCode: 3 [SaveMailEx]\r\n"},
        {"Bcc name with a quote", folder,
         [](const ComPtr<TestMail>& mail) { AddTo(mail, "Eve\" <eve@evil.test>", "dan@z.test", 2); },
         "The parameter is incorrect.\r\nNativeErrorCode: 87 [SaveMailEx]\r\n"},
        {"address with a line break", folder,
         [](const ComPtr<TestMail>& mail) { mail->Composer().BccList.push_back({"", "a@b.test\r\nx-receiver: <c@d>"}); },
         "The parameter is incorrect.\r\nNativeErrorCode: 87 [SaveMailEx]\r\n"},
        {"sender with a NUL", folder,
         [](const ComPtr<TestMail>& mail) { mail->Composer().FromAddr = std::string("a@b.test\0x", 10); },
         "The parameter is incorrect.\r\nNativeErrorCode: 87 [SaveMailEx]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mail = Letter();
        if (c.change) c.change(mail);
        int32_t result = -1;
        ASSERT_EQ(mail->SaveMailEx(c.path ? MakeBstr(*c.path).get() : nullptr, &result), S_OK);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(LastText(mail), c.description);
        EXPECT_TRUE(FilesIn(dir.path()).empty());
    }
}

// The exchange with a scripted service: the result and the description of SendMailToQueue.
struct QueueOutcome {
    int32_t result = -1;
    std::string description;
};

// The environment variable tells SendMailToQueue which socket to use. The ScopedEnv object lives
// until the function returns, so it covers the whole call. The description is read straight away,
// before another call on the same mail can replace it.
QueueOutcome HandOff(const ComPtr<TestMail>& mail, const std::string& socketPath) {
    ScopedEnv socket("QUILLPOST_QUEUE_SOCKET", socketPath.c_str());
    QueueOutcome outcome;
    EXPECT_EQ(mail->SendMailToQueue(&outcome.result), S_OK);
    outcome.description = LastText(mail);
    return outcome;
}

// Drops the fixed-size header and returns the queue block with the message after it. For a request
// shorter than the header the expectation fails and substr then throws, so no test goes on with a
// wrong text.
std::string QueueText(const QueueRequest& request) {
    EXPECT_GE(request.bytes.size(), queue_frame::kRequestHeaderSize);
    return request.bytes.substr(queue_frame::kRequestHeaderSize);
}

TEST(MailHandoff, SendMailToQueueWritesTheFrameAndItsQueueBlock) {
    QueuePeer peer("accept");
    auto mail = Letter();
    AddTo(mail, "BOB@y.test", "bob@Y.test");
    AddTo(mail, "Dan", "dan@z.test", 2);
    Write(mail, &IMail::put_ServerAddr, "smtp.x.test");
    Write(mail, &IMail::put_UserName, "ann");
    Write(mail, &IMail::put_Password, "secret");
    Write(mail, &IMail::put_AuthType, 2);
    Write(mail, &IMail::put_LocalIP, "127.0.0.2");
    Write(mail, &IMail::put_DeliveryNotification, 6);
    Write(mail, &IMail::put_Charset, "utf-8");
    const std::string message = Read(mail, &IMail::GetEmailContent);

    const QueueOutcome outcome = HandOff(mail, peer.socketPath());
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.description, "");
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string text = QueueText(requests[0]);
    // The header read by hand, not by the writer's own helpers: magic and version at 0 and 4, then
    // the bytes after offset 12 and the text length, big-endian at 8 and 12.
    const std::string& frame = requests[0].bytes;
    const auto bigEndianAt = [&](size_t offset) {
        return uint32_t{static_cast<unsigned char>(frame[offset])} << 24 |
               uint32_t{static_cast<unsigned char>(frame[offset + 1])} << 16 |
               uint32_t{static_cast<unsigned char>(frame[offset + 2])} << 8 |
               uint32_t{static_cast<unsigned char>(frame[offset + 3])};
    };
    EXPECT_EQ(frame.substr(0, 8), std::string("\0\0\xef\x01\0\0\0\x01", 8));
    EXPECT_GT(text.size(), 0xFFu) << "a length of more than one byte shows the byte order";
    EXPECT_EQ(bigEndianAt(8), text.size() + 4);
    EXPECT_EQ(bigEndianAt(12), text.size());
    EXPECT_EQ(text,
              "X-Sender: \"Alice\" <alice@x.test>\r\n"
              "X-Rcpt-To: \"Bob\" <bob@y.test>,\r\n\t<bob@Y.test>,\r\n\t\"Dan\" <dan@z.test>\r\n"
              "X-Delivery-Server:;host=\"smtp.x.test\";\r\n\tport=\"25\";\r\n\tuser=\"ann\";\r\n\t"
              "password=\"secret\";\r\n\tmailfrom=\"\";\r\n\thelodomain=\"\";\r\n\tehlo=\"0\";\r\n\t"
              "connecttype=\"0\";\r\n\tauthType=\"3\";\r\n\tsocksProxyServer=\"\";\r\n\tsocksProxyPort=\"1080\";\r\n\t"
              "socksProxyUser=\"\";\r\n\tsocksProxyPassword=\"\";\r\n\tproxyProtocol=\"1\";\r\n\t"
              "tlsmode=\"\";\r\n"
              "X-Charset: utf-8\r\n"
              "X-DeliveryNotification:6\r\n"
              "X-Bind-IP: 127.0.0.2\r\n" +
                  message);
}

TEST(MailHandoff, QueueBlockLines) {
    // Each case compares only the start of the block. Where the expected text runs straight from
    // the recipients to X-Charset, it also proves that no X-Delivery-Server line lies between. It
    // stops before the charset value, which Letter does not set.
    struct Case {
        std::string what;
        std::function<void(const ComPtr<TestMail>&)> change;
        std::string blockStart;
    } cases[] = {
        {"no server: no delivery-server line", nullptr,
         "X-Sender: \"Alice\" <alice@x.test>\r\nX-Rcpt-To: \"Bob\" <bob@y.test>\r\nX-Charset: "},
        {"smarthost: an empty host",
         [](const ComPtr<TestMail>& mail) { Write(mail, &IMail::put_ServerAddr, "SmartHost"); },
         "X-Sender: \"Alice\" <alice@x.test>\r\nX-Rcpt-To: \"Bob\" <bob@y.test>\r\nX-Delivery-Server:;host=\"\";\r\n"},
        {"caller's X-Sender: no sender line",
         [](const ComPtr<TestMail>& mail) {
             int32_t added = 0;
             mail->AddHeader(MakeBstr("X-Sender").get(), MakeBstr("boss@x.test").get(), &added);
         },
         "X-Rcpt-To: \"Bob\" <bob@y.test>\r\nX-Charset: "},
        {"no recipients",
         [](const ComPtr<TestMail>& mail) { mail->ClearRecipient(); },
         "X-Sender: \"Alice\" <alice@x.test>\r\nX-Rcpt-To:\r\nX-Charset: "},
        {"no From name",
         [](const ComPtr<TestMail>& mail) { Write(mail, &IMail::put_From, ""); },
         "X-Sender: <alice@x.test>\r\n"},
    };
    // One peer serves every case and keeps all requests in order, so the newest belongs to the
    // current case. The check after the loop takes index 2, the case with the caller's own
    // X-Sender, and so depends on the order of the table.
    QueuePeer peer("accept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mail = Letter();
        if (c.change) c.change(mail);
        EXPECT_EQ(HandOff(mail, peer.socketPath()).result, 0);
        const auto requests = peer.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_THAT(QueueText(requests.back()), StartsWith(c.blockStart));
    }
    // The caller's header stays in the message.
    EXPECT_THAT(QueueText(peer.Requests()[2]), HasSubstr("\r\nX-Sender: boss@x.test\r\n"));
}

TEST(MailHandoff, LongQueueTextGoesInPiecesOfAtMost8194Bytes) {
    QueuePeer peer("accept");
    auto mail = Letter();
    Write(mail, &IMail::put_BodyText, std::string(20000, 'a'));
    ASSERT_EQ(HandOff(mail, peer.socketPath()).result, 0);
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const size_t textSize = QueueText(requests[0]).size();
    // Guards the subtraction below, which is unsigned and would wrap around for a shorter text.
    // The expected sizes are the 16-byte header sent by itself, two full pieces and the rest, so
    // the text must be longer than 16388 bytes and at most 24582.
    ASSERT_GT(textSize, 2 * queue_frame::kPieceSize);
    EXPECT_THAT(requests[0].messageSizes,
                ElementsAre(16u, 8194u, 8194u, textSize - 2 * queue_frame::kPieceSize));
}

// Builds the description expected from a failed hand-off. Native(232, "The pipe is being closed.")
// gives that sentence, a line break, "NativeErrorCode: 232 [SendMailToQueue]" and a final line
// break.
std::string Native(int code, const char* text) {
    return std::string(text) + "\r\nNativeErrorCode: " + std::to_string(code) + " [SendMailToQueue]\r\n";
}

TEST(MailHandoff, ServiceThatDoesNotTakeTheRequestIsAFailure) {
    struct Case {
        std::string mode;
        int32_t result;
        std::string description;
    } cases[] = {
        {"split", 0, ""},  // the payload comes in further messages and is drained
        {"busy-then-accept", 0, ""},
        {"close", 1, Native(232, "The pipe is being closed.")},
        {"short", 1, Native(13, "The data is invalid.")},
        {"oversize", 1, Native(234, "More data is available.")},
        {"silent", 1, Native(1460, "This operation returned because the timeout period expired.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QueuePeer peer(c.mode);
        auto mail = Letter();
        // Bounds the wait for the silent peer, whose case expects the timeout error 1460.
        Write(mail, &IMail::put_Timeout, 1);
        const QueueOutcome outcome = HandOff(mail, peer.socketPath());
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.description, c.description);
        // Holds for the failing modes too: once a request has gone out it is not sent again, since
        // a second copy could queue the message twice.
        EXPECT_EQ(peer.Requests().size(), 1u);
    }
}

TEST(MailHandoff, AbsentRefusingAndBusyServices) {
    TempDir dir;
    auto mail = Letter();
    const std::string notFound = Native(2, "The system cannot find the file specified.");
    EXPECT_EQ(HandOff(mail, (dir.path() / "none.sock").string()).description, notFound);

    // A socket file nobody listens on any more.
    const std::string stale = (dir.path() / "stale.sock").string();
    {
        // Binding creates the socket file and closing the descriptor leaves it on disk. With no
        // listener, a connection is refused although the path exists, and the caller must see the
        // same error 2 as for a missing file.
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    QueueOutcome outcome = HandOff(mail, stale);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.description, notFound);

    QueuePeer busy("busy");
    const auto start = std::chrono::steady_clock::now();
    outcome = HandOff(mail, busy.socketPath());
    // A busy service is tried again for at least 9.5 seconds before the call gives up with error
    // 231. The steady clock keeps changes of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.description, Native(231, "All pipe instances are busy."));
}

TEST(MailHandoff, UnsafeEnvelopeValuesNeverReachTheService) {
    QueuePeer peer("accept");
    // Each value would close its quotes or start a new line if copied into the block as it is. The
    // server value, for example, would add a second host entry, and the sender value a second
    // X-Rcpt-To field.
    struct Case {
        std::string what;
        std::function<void(const ComPtr<TestMail>&)> change;
    } cases[] = {
        {"quote in a To name", [](const ComPtr<TestMail>& mail) { AddTo(mail, "x\" <evil@e.test>", "y@e.test"); }},
        {"line break in the server",
         [](const ComPtr<TestMail>& mail) { Write(mail, &IMail::put_ServerAddr, "a.test\";\r\n\thost=\"evil.test"); }},
        {"quote in the password", [](const ComPtr<TestMail>& mail) {
             // The password is written only as part of the delivery-server line, and that line
             // exists only when a server is set.
             Write(mail, &IMail::put_ServerAddr, "a.test");
             Write(mail, &IMail::put_Password, "pa\"ss");
         }},
        {"line break in the sender", [](const ComPtr<TestMail>& mail) { mail->Composer().FromAddr = "a@b\r\nX-Rcpt-To: <c@d>"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mail = Letter();
        c.change(mail);
        const QueueOutcome outcome = HandOff(mail, peer.socketPath());
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.description, Native(87, "The parameter is incorrect."));
    }
    // Checked once after the loop, because the peer is shared: a single request from any case
    // fails it.
    EXPECT_TRUE(peer.Requests().empty());
}

}  // namespace
}  // namespace quillpost::test
