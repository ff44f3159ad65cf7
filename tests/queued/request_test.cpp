// The service's reading of untrusted input: the request frame as it arrives, the queue text that
// SendMailToQueue builds, and the two pickup formats.
#include "mail/queue_block.h"
#include "mail/queue_frame.h"
#include "tools/quillpost-queued/delivery.h"
#include "tools/quillpost-queued/pickup_file.h"
#include "tools/quillpost-queued/request_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::queued {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using State = FrameReader::State;

// One header field as four big-endian bytes, used below to overwrite a single field of a good
// frame.
std::string Number(uint32_t value) {
    std::string bytes;
    queue_frame::PutNumber(bytes, value);
    return bytes;
}

TEST(QueueRequest, FramesAreTakenOnlyWhenWellFormedAndWithinTheCap) {
    // A 16-byte header and five bytes of text. The fields start at offsets 0 (magic), 4 (version),
    // 8 (N + 4) and 12 (N), which is where the substr calls cut.
    const std::string good = queue_frame::RequestHeader(5) + "hello";
    struct Case {
        std::string what;
        // Each string goes to the reader in its own Feed call, so a row also fixes where the frame
        // is split on arrival.
        std::vector<std::string> messages;
        State state;
    } cases[] = {
        {"whole", {good}, State::kComplete},
        // The header as bytes: magic, version, then N + 4 and N, each four bytes big-endian.
        {"literal header", {std::string("\0\0\xef\x01\0\0\0\x01\0\0\0\x09\0\0\0\x05", 16) + "hello"},
         State::kComplete},
        {"header and text apart", {good.substr(0, 16), "hel", "lo"}, State::kComplete},
        {"header split", {good.substr(0, 7), good.substr(7)}, State::kComplete},
        {"text still missing", {good.substr(0, 18)}, State::kNeedMore},
        {"bytes after the text", {good + "x"}, State::kInvalid},
        {"another message after the end", {good, "x"}, State::kInvalid},
        {"wrong magic", {Number(0xEF02) + good.substr(4)}, State::kInvalid},
        {"wrong version", {good.substr(0, 4) + Number(3) + good.substr(8)}, State::kInvalid},
        {"an operator's command", {queue_frame::RequestHeader(5, queue_frame::kControlVersion) + "hello"},
         State::kComplete},
        {"lengths disagree", {good.substr(0, 8) + Number(10) + good.substr(12)}, State::kInvalid},
        {"length wraps", {good.substr(0, 8) + Number(3) + Number(0xFFFFFFFF)}, State::kInvalid},
        {"over the cap", {queue_frame::RequestHeader(1001)}, State::kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cap of 1000 makes the header for 1001 bytes invalid by itself, before any text has
        // come. In the "length wraps" row N is 0xFFFFFFFF, and N + 4 in 32 bits is 3, so the two
        // fields agree unless the sum is checked for overflow.
        FrameReader reader(1000);
        for (const std::string& message : c.messages) reader.Feed(message);
        EXPECT_EQ(reader.state(), c.state);
        if (c.state == State::kComplete) {
            EXPECT_EQ(reader.text(), "hello");
            // Only the control version marks a frame as an operator's command; its text is read in
            // the same way.
            EXPECT_EQ(reader.control(), c.what == "an operator's command");
        }
        if (c.state == State::kInvalid) {
            EXPECT_FALSE(reader.error().empty());
        }
    }
}

// The queue text SendMailToQueue would build for this composer and engine.
std::string QueueTextOf(CSmtpMessage& message, const CSmtp& engine) {
    std::string text;
    message.BuildMessage(text, false, true);
    // The block goes directly in front of the message's own headers, so the parser has to find
    // where one ends and the other begins.
    return BuildQueueBlock(message, engine) + text;
}

TEST(QueueRequest, QueueTextGivesEnvelopeSettingsAndTheBareMessage) {
    CSmtpMessage message;
    // The commas in this name and in "Bob, Jr." must not be taken for separators between
    // addresses.
    message.From = "Ann, Lee";
    message.FromAddr = "ann@x.test";
    message.AddRecipient("bob@y.test", "Bob, Jr.", 0);
    message.AddRecipient("cc@y.test", "", 1);
    message.AddRecipient("hidden@z.test", "Hid", 2);
    message.Subject = "Hi";
    message.BodyText = "Body\r\n";
    // A fixed id, so that the message built again for the comparison below carries the same one.
    message.MessageID = "<fixed@x.test>";
    CSmtp engine;
    engine.serverList = "mx.y.test";
    engine.port = 2525;
    engine.userName = "ann";
    engine.password = "pw";
    engine.localIp = "127.0.0.3";
    engine.dsnFlags = 6;

    Envelope envelope;
    std::string error;
    ASSERT_TRUE(ParseQueueText(QueueTextOf(message, engine), &envelope, &error)) << error;
    EXPECT_EQ(envelope.sender, "ann@x.test");
    // Recipients of all three kinds reach the envelope, in the order they were added.
    EXPECT_THAT(envelope.recipients, ElementsAre("bob@y.test", "cc@y.test", "hidden@z.test"));
    EXPECT_EQ(envelope.server.at("host"), "mx.y.test");
    EXPECT_EQ(envelope.server.at("port"), "2525");
    EXPECT_EQ(envelope.server.at("password"), "pw");
    // The exact count makes the test notice a setting that is added to the block or dropped from
    // it.
    EXPECT_EQ(envelope.server.size(), 15u);
    EXPECT_EQ(envelope.bindIp, "127.0.0.3");
    EXPECT_EQ(envelope.deliveryNotification, 6u);
    std::string bare;
    message.BuildMessage(bare, false, true);
    // The block's lines must be gone and nothing else changed, so the rest equals a build with the
    // same arguments byte for byte.
    EXPECT_EQ(envelope.message, bare);

    // The caller's own X-Sender and X-Rcpt-To headers stand in for the block's lines.
    message.SetHeader("X-Sender", "<boss@x.test>");
    message.SetHeader("X-Rcpt-To", "<only@y.test>");
    // A fresh envelope keeps values of the first parse from satisfying the checks below.
    envelope = Envelope{};
    ASSERT_TRUE(ParseQueueText(QueueTextOf(message, CSmtp()), &envelope, &error)) << error;
    EXPECT_EQ(envelope.sender, "boss@x.test");
    EXPECT_THAT(envelope.recipients, ElementsAre("only@y.test"));
    // This engine has no server set, so the block carries no server settings at all.
    EXPECT_TRUE(envelope.server.empty());
}

// The TLS set-up of the client's engine reaches the service's: the mode travels as tlsmode, and a
// block without it falls back on the port.
TEST(QueueRequest, TheClientsTlsModeTravelsWithTheBlock) {
    struct Case {
        std::string what;
        int32_t port;
        bool sslInit;
        int32_t startTls;  // after SSL_init
        uint32_t flags;
        std::string tlsMode;
    } cases[] = {
        {"plain", 25, false, 1, 0, ""},
        {"STARTTLS", 587, true, 1, 0, "starttls"},
        {"from the first byte", 465, true, 0, 0, "implicit"},
        {"from the first byte on another port", 2465, true, 0, 0, "implicit"},
        {"STARTTLS where offered", 25, true, 1, CSmtp::kOpportunisticTlsFlag, "opportunistic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSmtpMessage message;
        message.FromAddr = "ann@x.test";
        message.AddRecipient("bob@y.test", "", 0);
        CSmtp client;
        client.serverList = "mx.y.test";
        // For the 2465 row the port is 465 only while EnableSsl runs, which gives TLS from the
        // first byte; the real port is set afterwards. The port then no longer tells the mode, so
        // only tlsmode can carry it.
        client.port = c.port == 2465 ? 465 : c.port;
        client.specialFlags = c.flags;
        if (c.sslInit) client.EnableSsl();
        client.port = c.port;
        Envelope envelope;
        std::string error;
        ASSERT_TRUE(ParseQueueText(QueueTextOf(message, client), &envelope, &error)) << error;
        EXPECT_EQ(envelope.server.at("tlsmode"), c.tlsMode);
        CSmtp service;
        ApplyClientServer(envelope, service);
        EXPECT_EQ(service.sslEnabled, c.sslInit ? 1 : 0);
        // Without TLS the startTls value has no bearing on the connection, so it is left
        // unchecked.
        if (c.sslInit) {
            EXPECT_EQ(service.startTls, c.startTls);
        }
        EXPECT_EQ(service.port, c.port);
        // The mask leaves either zero or the flag itself, the two values that the flags column
        // holds.
        EXPECT_EQ(service.specialFlags & CSmtp::kOpportunisticTlsFlag, c.flags);

        // The same block as an older client wrote it.
        envelope.server.erase("tlsmode");
        CSmtp older;
        ApplyClientServer(envelope, older);
        if (c.sslInit) {
            // Without tlsmode only port 465 means TLS from the first byte. The 2465 row therefore
            // gives 1 here, although the same block with tlsmode gave 0 above.
            EXPECT_EQ(older.startTls, c.port == 465 ? 0 : 1);
        }
    }
}

TEST(QueueRequest, MalformedOrUnsafeQueueTextsAreRefused) {
    const std::string tail = "X-Charset: utf-8\r\nX-DeliveryNotification:0\r\nSubject: x\r\n\r\nbody\r\n";
    // The rows without a note have, in order, a notification value that is not a number, a NUL
    // inside an address, the host setting given twice, and a quoted value that is never closed.
    // The NUL is added as a counted string because a plain literal would end there.
    const std::string cases[] = {
        "X-Sender: <a@x.test>\r\nX-Rcpt-To:\r\n" + tail,                                    // no recipient
        "X-Sender: <a@x.test>\r\nX-Rcpt-To: <b@y.test>\r\nX-DeliveryNotification:0\r\n\r\n",  // no charset
        "X-Sender: <a@x.test>\r\nX-Rcpt-To: <b@y.test>\r\nX-Charset: utf-8\r\nX-DeliveryNotification:x\r\n",
        "X-Sender: <a@x.test>\r\nX-Rcpt-To: <b@y.test" + std::string(1, '\0') + ">\r\n" + tail,
        "X-Sender: <a@x.test>\r\nX-Rcpt-To: <b@y.test>\r\nX-Delivery-Server:;host=\"a\";host=\"b\";\r\n" + tail,
        "X-Sender: <a@x.test>\r\nX-Rcpt-To: <b@y.test>\r\nX-Delivery-Server:;host=\"a\r\n" + tail,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        Envelope envelope;
        std::string error;
        // A refusal has two parts, the false result and a reason in error, and both are checked
        // for each text.
        EXPECT_FALSE(ParseQueueText(text, &envelope, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(QueueRequest, PickupFilesInBothFormats) {
    // A SaveMailEx file, as the composer writes it.
    CSmtpMessage message;
    message.FromAddr = "ann@x.test";
    message.AddRecipient("bob@y.test", "Bob", 0);
    message.AddRecipient("cc@y.test", "Cee", 1);
    message.AddRecipient("hidden@z.test", "Hid", 2);
    message.AddRecipient("hidden2@z.test", "", 2);
    message.Subject = "Hi";
    std::string file;
    // The two flags are the reverse of those used for the queue text; this is the form that
    // carries its envelope in x-receiver lines.
    message.BuildMessage(file, true, false);
    Envelope envelope;
    std::string error;
    ASSERT_TRUE(ParsePickupFile(file, &envelope, &error)) << error;
    EXPECT_EQ(envelope.sender, "ann@x.test");
    EXPECT_THAT(envelope.recipients, ElementsAre("bob@y.test", "cc@y.test", "hidden@z.test", "hidden2@z.test"));
    EXPECT_THAT(envelope.message, Not(HasSubstr("x-receiver")));
    // One search covers both hidden recipients, since each address contains the word. They belong
    // in the envelope but must not show in the message that is delivered.
    EXPECT_THAT(envelope.message, Not(HasSubstr("hidden")));
    EXPECT_THAT(envelope.message, HasSubstr("Subject: Hi\r\n"));

    // The bulk sender's: every recipient in x-receiver, the sender in From.
    envelope = Envelope{};
    ASSERT_TRUE(ParsePickupFile("x-receiver: a@y.test,\r\n\tb@y.test\r\nFrom: \"Ann\" <ann@x.test>\r\nTo: c@y.test\r\n"
                                "\r\nbody\r\n",
                                &envelope, &error))
        << error;
    EXPECT_EQ(envelope.sender, "ann@x.test");
    EXPECT_THAT(envelope.recipients, ElementsAre("a@y.test", "b@y.test"));
    // Both physical lines of the folded x-receiver header are removed, and the message starts at
    // From with the rest untouched.
    EXPECT_EQ(envelope.message, "From: \"Ann\" <ann@x.test>\r\nTo: c@y.test\r\n\r\nbody\r\n");

    envelope = Envelope{};
    // A From line alone is no envelope: without any x-receiver line the file is refused.
    EXPECT_FALSE(ParsePickupFile("From: a@x.test\r\n\r\nno envelope\r\n", &envelope, &error));
    // The bulk sender's file for an empty list: "x-receiver: " runs into the first header line.
    envelope = Envelope{};
    EXPECT_FALSE(ParsePickupFile("x-receiver: Message-ID: <id@x.test>\r\nFrom: a@x.test\r\n\r\nbody\r\n", &envelope,
                                 &error));
    // The id in angle brackets looks like an address, so the exact error shows that it was not
    // taken as a recipient.
    EXPECT_EQ(error, "no recipients");
}

TEST(QueueRequest, PickupQuotedNamesAddNoRecipients) {
    CSmtpMessage message;
    message.FromAddr = "ann@x.test";
    message.HeaderEncoding = 0;
    // If this name were written without escaping, its quote would close the quoted part early, and
    // the header would then list a second address between the commas.
    message.AddRecipient("bob@y.test", "Bob\" <evil@attacker.test>, \"y", 0);
    // A backslash at the end of a name would escape the closing quote unless it is itself escaped,
    // and the address after it would be read as part of the name.
    message.AddRecipient("cc@y.test", "back\\slash\\", 1);
    std::string file;
    message.BuildMessage(file, true, false);
    Envelope envelope;
    std::string error;
    ASSERT_TRUE(ParsePickupFile(file, &envelope, &error)) << error;
    EXPECT_THAT(envelope.recipients, ElementsAre("bob@y.test", "cc@y.test")) << file;
}

}  // namespace
}  // namespace quillpost::queued
