// CSmtp, the SMTP client engine: delivery settings, at most one connection, and one operation per
// step of an SMTP transaction. Every step returns success or failure and leaves the reason in
// lastError; the order of the steps belongs to the owner (the Mail object or a bulk-sender worker).
// The engine does not compose messages and does not look up mail exchangers.
#pragma once

#include "smtp/dane.h"
#include "smtp/session_callbacks.h"
#include "smtp/smtp_socket.h"
#include "smtp/socket_layer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

class ConnectionLayer;
class DotStuffer;
class TlsChannel;  // the TLS channel of a connection (smtp/tls_channel.h)

class CSmtp {
public:
    CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;
    virtual ~CSmtp();

    // Connects to the first entry of serverList that answers, with proxy tunnel, TLS and greeting.
    bool ConnectServers();
    // One entry: "host" or "host port".
    bool ConnectServer(const std::string& entry);
    // EHLO or HELO; records the server's AUTH mechanism in serverAuth.
    bool SayHello();
    // AUTH with the mechanism of authType, or of serverAuth when authType is -1; nothing without
    // a user name. With kBearerTokenFlag the password is an OAuth 2.0 access token.
    bool Authenticate();
    bool MailFrom(const std::string& address);
    // RCPT TO with the delivery-status parameters of dsnFlags.
    bool RcptTo(const std::string& address);

    // Whether this session pipelines (RFC 2920): kPipeliningFlag is set and the last EHLO reply
    // offered PIPELINING.
    bool Pipelining() const noexcept;
    enum class GroupFailure { kNone, kSender, kRecipient, kData };
    // For a pipelining session: MAIL FROM, every RCPT TO and, with openData, DATA in one write,
    // the replies judged in order; the step that failed leaves lastError as MailFrom, RcptTo and
    // SendData would. After the 354, SendData sends only the text and the end mark, followed in
    // the same write by this send's RSET when resetAfterData; Reset then only reads its reply.
    // The owner closes the connection on any failure, so a text is never sent after a refusal.
    // whileServerAnswers runs once the group is out, before its replies are read: the owner's
    // work there overlaps the round trip.
    GroupFailure SendEnvelopeGroup(const std::string& sender, const std::vector<std::string>& recipients,
                                   bool openData, bool resetAfterData,
                                   const std::function<void()>& whileServerAnswers = {});
    // Puts the trace header in front of the text when directDelivery is 1.
    void InsertReceivedHeader(std::string& text);
    // DATA, the dot-stuffed text, the end mark, the final reply.
    bool SendData(std::string_view text);
    // The same with the text asked of text() once DATA is out, while the server answers it (at
    // once after a pipelined group's 354), so that the owner's build overlaps that round trip;
    // what text() returns must live until SendData returns, and what it throws leaves SendData.
    bool SendData(const std::function<std::string_view()>& text);
    bool Reset();
    // QUIT; closes the socket on "221".
    bool Quit();

    // Shuts the socket down in both directions and closes it; nothing when it is already closed.
    static void CloseSocket(SmtpSocket& socket);

    // Reads one reply: everything received until the terminator has arrived somewhere in it.
    bool ReadReply(std::string& output, std::string_view terminator);
    // Whether a reply begins with the three-digit code: a refusal that mentions "250" or "354"
    // further on ("554 5.7.1 rejected (id 32507)") is still a refusal.
    static bool ReplyCodeIs(std::string_view reply, std::string_view code);
    // Sends one command or block of text through the hook, the log and TLS when active.
    bool SendCommand(std::string_view text);
    // For an owner that streams the message text itself with progress (after DATA's 354): the text
    // dot-stuffed in pieces of at most 8194 bytes, then the end mark, through TLS when active;
    // betweenPieces(bytes of the text sent) runs after every piece but the last and may throw to
    // stop; beforeEndMark runs just before the piece that carries the end mark goes out. No hook
    // (the owner offers the whole text to it once); the log gets the text once, as SendData logs
    // it. After a pipelined group's 354 the group's RSET goes behind the end mark, as with
    // SendData. The final reply is the owner's to read, with ReadDataReply.
    bool StreamData(std::string_view text, const std::function<void(size_t sent)>& betweenPieces,
                    const std::function<void()>& beforeEndMark = {});
    // The reply to a text sent by StreamData; after a pipelined group, a reply that arrived with
    // it (the RSET's) waits for Reset.
    bool ReadDataReply(std::string& reply);
    // No hook, no log, through TLS once it is up: all bytes, in pieces of at most 8194 bytes on
    // the socket.
    bool SendAll(const char* bytes, size_t length);
    // One send, through TLS once it is up (where the piece goes whole): the number of bytes sent,
    // or -1 when the socket is closed, the send fails or the socket takes nothing for the time-out.
    int64_t SendOnce(const char* bytes, size_t length);

    bool EnableSsl();
    void DisableSsl();

    // Resolves host and connects to its addresses in resolver order, each attempt ending after
    // timeoutSeconds; a failed bound attempt is retried once without the bind.
    static bool OpenConnection(SmtpSocket& socket, const std::string& host, int32_t port, uint32_t timeoutSeconds);
    // The same with non-blocking attempts that watch the stop flag and end after timeoutSeconds.
    static bool OpenConnectionAbortable(SmtpSocket& socket, const std::string& host, int32_t port,
                                        const std::atomic<int32_t>* stopFlag, uint32_t timeoutSeconds);

    // Settings and state; the owner writes the settings directly.
    std::string proxyServer;
    std::string proxyUser;
    std::string proxyPassword;
    int32_t proxyProtocol = 1;  // 0 SOCKS4, 1 SOCKS5, 2 HTTP CONNECT
    int32_t proxyPort = 1080;
    std::string serverList;  // ";"-separated entries, each "host" or "host port"
    std::string lastError;
    std::string localIp;
    int32_t port = 25;
    int32_t directDelivery = 0;
    std::string userName;
    std::string password;
    std::string logPath;  // UTF-8
    int32_t logLevel = 1;  // above 0: the message text is kept out of the log
    uint32_t timeoutMs = 60000;
    // A wait for the server first polls without sleeping, yielding the processor at every turn,
    // for up to this many microseconds while the wait before it ended that soon (a server on the
    // same machine or next to it); 0 sleeps at once. A thread asleep on every reply has a local
    // server pay for waking it, which can cost that server more than the reply itself.
    uint32_t spinWaitUs = 0;
    SmtpSocket socket;
    std::string computerName;  // "localip" asks for the local address
    int32_t wrapAddresses = 1;
    uint32_t dsnFlags = 0;  // 0x01 EHLO, 0x02 SUCCESS, 0x04 FAILURE, 0x08 DELAY, 0x10 NEVER
    // The owner's stop flag, set from another thread; non-zero means stop.
    const std::atomic<int32_t>* terminateFlag = nullptr;
    std::string currentHost;
    int32_t abortableConnect = 0;
    uint32_t specialFlags = 0;  // the engine looks at 0x800 (RSET in place of HELO/EHLO) and the k...Flag bits below
    SessionCallbacks callbacks;
    int32_t sslEnabled = 0;
    int32_t startTls = 1;
    int32_t tlsActive = 0;
    int32_t ignoreCertError = 0;
    std::unique_ptr<TlsChannel> tlsChannel;
    int32_t authType = -1;  // -1 automatic, 0 LOGIN, 1 NTLM, 2 CRAM-MD5, 3 PLAIN, 4 MSN
    int32_t serverAuth = 0;
    // The bearer-token mechanism, set with serverAuth: XOAUTH2 unless only OAUTHBEARER is offered.
    enum class BearerMechanism { kXOAuth2, kOAuthBearer };
    BearerMechanism serverBearer = BearerMechanism::kXOAuth2;

    // Set by the owner before SayHello for the message about to go: an envelope address whose local
    // part is outside ASCII (MAIL FROM then asks for SMTPUTF8, and fails where it is not offered),
    // and message text with 8-bit bytes (BODY=8BITMIME where offered). Either makes the session EHLO.
    bool internationalEnvelope = false;
    bool eightBitText = false;
    static bool NeedsSmtpUtf8(std::string_view sender, const std::vector<std::string>& recipients);
    // Set by the owner for one exchanger that DANE applies to (with sslEnabled and startTls 1): the
    // certificate is checked against these TLSA records whatever ignoreCertError says; none
    // usable means TLS without a check. A server without STARTTLS fails.
    std::optional<std::vector<TlsaRecord>> daneRecords;
    // What the last EHLO reply offered.
    bool OffersSmtpUtf8() const noexcept { return serverSmtpUtf8_; }
    bool Offers8BitMime() const noexcept { return server8BitMime_; }
    // Whether the current transaction's MAIL FROM asked for SMTPUTF8.
    bool SmtpUtf8Transaction() const noexcept { return smtpUtf8Transaction_; }

    // Bit of specialFlags: pipelining where the server offers it (an EHLO session).
    static constexpr uint32_t kPipeliningFlag = 0x00020000;
    // Bit of specialFlags: password holds an OAuth 2.0 access token (AUTH XOAUTH2 or OAUTHBEARER).
    static constexpr uint32_t kBearerTokenFlag = 0x00040000;
    // Bit of specialFlags, with EnableSsl in STARTTLS mode: opportunistic STARTTLS. TLS when the
    // EHLO reply offers STARTTLS, plain text when it does not; a refused STARTTLS or a certificate
    // that fails its check still fails the connect. On the plain connection a reusable secret
    // (LOGIN, PLAIN, a bearer token) is never sent; CRAM-MD5 and NTLM are.
    static constexpr uint32_t kOpportunisticTlsFlag = 0x00200000;

private:
    bool Stopped() const noexcept;
    void Log(std::string_view text) const;

    // The verdict on an accumulated multi-line reply, judged from pos on: "<code> " ends it,
    // "<code>-" continues it.
    enum class MultiLine { kFinal, kMore, kRefused };
    static MultiLine ScanMultiLine(std::string_view text, std::string_view code, size_t& pos);
    bool ReadGreeting(const std::string& entry);
    bool SendAndRead(std::string_view command, std::string& reply);

    // How message text is dot-stuffed on its way out: not at all (commands), the whole text, or
    // the text followed by an end mark that stays as it is.
    enum class Stuffing { kNone, kText };
    // maskedLog, when given, is what the log receives in place of the text.
    bool SendText(std::string_view text, Stuffing stuffing, std::optional<std::string_view> maskedLog = {});
    // The stuffed text, the end mark and tail (commands that follow it) in one write. The hook
    // sees the text with its end mark as one block, and the tail on its own.
    bool SendTextThenEndMark(std::string_view text, std::string_view tail);
    bool SendStuffedPieces(std::string_view text);
    // Writes to the connection's top layer and logs what went out (or maskedLog in its place);
    // "[SSL]" goes before the first piece of a text under TLS.
    bool WriteLogged(std::string_view bytes, bool first, std::optional<std::string_view> maskedLog = {});
    // lastError after a failed write: "terminated!" or "socket timeout(exact)" when that was why.
    void NoteWriteFailure();
    // A line that carries credentials: sent and hooked as it is, logged as logPrefix and a mask.
    bool SendCredentials(std::string_view line, std::string_view logPrefix = {});

    // The commands append to commands; false with lastError when the address may not go in.
    bool AppendMailFrom(const std::string& address, std::string& commands);
    // The address as the envelope carries it to this server; false with lastError when it cannot go.
    bool EnvelopeForm(const std::string& address, std::string& form);
    bool AppendRcptTo(const std::string& address, std::string& commands);
    // The verdicts on their replies, leaving lastError.
    bool MailFromAccepted(std::string_view reply);
    bool RcptToAccepted(std::string_view reply, const std::string& address);
    // The next whole reply of a pipelined group: what arrived beyond it waits for the next call.
    bool ReadQueuedReply(std::string& reply);

    std::string HeloName() const;
    std::string TraceHostName() const;

    // The connection's top layer: the TLS channel while tlsActive is 1 (none when it is missing),
    // the socket otherwise.
    ConnectionLayer* Channel();
    bool SetupTls(const std::string& entry);
    // Drops the TLS layer of the connection; the channel of a new connection starts afresh.
    void DropTlsLayer();

    // The seam of the proxy tunnel.
    bool OpenProxyTunnel(const std::string& host, int32_t port);

    // Authentication (the mechanisms are in their own files).
    void ParseAuthCapabilities(std::string_view ehloReply);
    // The mechanism Authenticate runs: authType, else the offered one (a challenge mechanism first
    // on a connection without TLS).
    int32_t ChosenMechanism() const;
    // Whether this session runs in plain text after an opportunistic STARTTLS found none.
    bool ClearTextByChoice() const noexcept;
    bool AuthenticateLogin();
    bool AuthenticatePlain();
    bool AuthenticateCramMd5();
    bool AuthenticateNtlm(std::string_view package);
    bool AuthenticateBearer();

    SocketLayer socketLayer_{socket, terminateFlag, timeoutMs, spinWaitUs};

    bool serverPipelining_ = false;
    bool serverSmtpUtf8_ = false;
    bool server8BitMime_ = false;
    bool smtpUtf8Transaction_ = false;  // this transaction's MAIL FROM said SMTPUTF8
    bool serverStartTls_ = false;  // the last EHLO reply offered STARTTLS
    uint32_t offeredMechanisms_ = 0;  // bit (1 << n) for each mechanism number n the EHLO reply names
    bool dataOpened_ = false;      // the group's DATA has had its 354
    bool resetAfterData_ = false;  // SendData sends RSET behind the end mark
    bool resetSent_ = false;       // Reset only reads the reply
    bool streamedInGroup_ = false; // StreamData sent the text of a pipelined group
    std::string queuedReplies_;    // replies received ahead of the one being judged
    std::string sendBuffer_;       // reused for each message text, so a send allocates nothing for it
};

}  // namespace quillpost
