// CMail, the Mail object: IMail over one message composer and one SMTP engine, both owned by value.
// Its members store values into the composer, the engine or its own fields, run the send sequence,
// and hand the built message out as a file, text or bytes. It answers IMail, IDispatch and
// ISupportErrorInfo, and IConnectionPointContainer with one point for _IMailEvents; late binding
// (GetIDsOfNames, Invoke, type information) is left to the class that the component layer derives
// from it, which knows the member table. An asynchronous send runs the send sequence on a worker
// thread (async_worker.cpp) and reports through the events (mail_events.cpp).
#pragma once

#include "compose/smtp_message.h"
#include "mail/guarded_text.h"
#include "platform/automation/com_error_info.h"
#include "platform/automation/com_object.h"
#include "platform/automation/connection_point.h"
#include "smtp/smtp_engine.h"

#include <quillpost/imail.h>
#include <quillpost/mail_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

namespace quillpost {

class ThreadMessageQueue;
class WorkerThread;

class CMail : public ComObject<CMail, IMail, SupportErrorInfoImpl<IMail>, ConnectionPointContainerImpl> {
public:
    // Send error codes: the stage that failed (GetLastError).
    enum SendStage : int32_t {
        kNoError = -1,
        kConnect = 0,
        kHello = 1,
        kAuthentication = 2,
        kSender = 3,
        kRecipients = 4,
        kData = 5,
        kReset = 6,
        kExchangerLookup = 7,
        kMessageBuild = 11,  // asynchronous sending only
    };
    static constexpr uint32_t kNoWorker = 0xFFFFFFFF;

    CMail();
    virtual ~CMail();

    // Message content.
    HRESULT get_BodyFormat(int32_t* pVal) override;
    HRESULT put_BodyFormat(int32_t newVal) override;
    HRESULT get_BodyText(BSTR* pVal) override;
    HRESULT put_BodyText(BSTR newVal) override;
    HRESULT get_AltBody(BSTR* pVal) override;
    HRESULT put_AltBody(BSTR newVal) override;
    HRESULT get_Charset(BSTR* pVal) override;
    HRESULT put_Charset(BSTR newVal) override;
    HRESULT get_Subject(BSTR* pVal) override;
    HRESULT put_Subject(BSTR newVal) override;
    HRESULT get_BodyFormatEx(BSTR* pVal) override;
    HRESULT put_BodyFormatEx(BSTR newVal) override;
    HRESULT get_NoWrapBody(int32_t* pVal) override;
    HRESULT put_NoWrapBody(int32_t newVal) override;
    HRESULT get_TransferEncoding(int32_t* pVal) override;
    HRESULT put_TransferEncoding(int32_t newVal) override;
    HRESULT get_HeaderEncoding(int32_t* pVal) override;
    HRESULT put_HeaderEncoding(int32_t newVal) override;
    HRESULT get_Priority(int32_t* pVal) override;
    HRESULT put_Priority(int32_t newVal) override;
    HRESULT get_Date(DATE* pVal) override;
    HRESULT put_Date(DATE newVal) override;
    HRESULT get_MessageID(BSTR* pVal) override;
    HRESULT put_MessageID(BSTR newVal) override;
    HRESULT get_ReadReceipt(VARIANT_BOOL* pVal) override;
    HRESULT put_ReadReceipt(VARIANT_BOOL newVal) override;
    HRESULT get_DisplayTo(BSTR* pVal) override;
    HRESULT put_DisplayTo(BSTR newVal) override;
    HRESULT get_ReplyTo(BSTR* pVal) override;
    HRESULT put_ReplyTo(BSTR newVal) override;
    HRESULT get_Anonymous(int32_t* pVal) override;
    HRESULT put_Anonymous(int32_t newVal) override;
    HRESULT get_SpecialFlags(int32_t* pVal) override;
    HRESULT put_SpecialFlags(int32_t newVal) override;
    HRESULT get_raw_Content(BSTR* pVal) override;
    HRESULT put_raw_Content(BSTR newVal) override;
    HRESULT get_EncryptionAlgorithm(int32_t* pVal) override;
    HRESULT put_EncryptionAlgorithm(int32_t newVal) override;
    HRESULT get_DK_PublicKey(BSTR* pVal) override;

    // Sender.
    HRESULT get_From(BSTR* pVal) override;
    HRESULT put_From(BSTR newVal) override;
    HRESULT get_FromAddr(BSTR* pVal) override;
    HRESULT put_FromAddr(BSTR newVal) override;
    HRESULT get_ReturnPath(BSTR* pVal) override;
    HRESULT put_ReturnPath(BSTR newVal) override;

    // Server and connection.
    HRESULT get_ServerAddr(BSTR* pVal) override;
    HRESULT put_ServerAddr(BSTR newVal) override;
    HRESULT get_ServerPort(int32_t* pVal) override;
    HRESULT put_ServerPort(int32_t newVal) override;
    HRESULT get_UserName(BSTR* pVal) override;
    HRESULT put_UserName(BSTR newVal) override;
    HRESULT get_Password(BSTR* pVal) override;
    HRESULT put_Password(BSTR newVal) override;
    HRESULT get_AuthType(int32_t* pVal) override;
    HRESULT put_AuthType(int32_t newVal) override;
    HRESULT get_Timeout(int32_t* pVal) override;
    HRESULT put_Timeout(int32_t newVal) override;
    HRESULT get_ComputerName(BSTR* pVal) override;
    HRESULT put_ComputerName(BSTR newVal) override;
    HRESULT get_LocalIP(BSTR* pVal) override;
    HRESULT put_LocalIP(BSTR newVal) override;
    HRESULT get_WrapEmailAddr(int32_t* pVal) override;
    HRESULT put_WrapEmailAddr(int32_t newVal) override;
    HRESULT get_DeliveryNotification(int32_t* pVal) override;
    HRESULT put_DeliveryNotification(int32_t newVal) override;
    HRESULT get_KeepConnection(int32_t* pVal) override;
    HRESULT put_KeepConnection(int32_t newVal) override;
    HRESULT get_TryAllSmtpServers(int32_t* pVal) override;
    HRESULT put_TryAllSmtpServers(int32_t newVal) override;
    HRESULT get_Asynchronous(int32_t* pVal) override;
    HRESULT put_Asynchronous(int32_t newVal) override;
    HRESULT get_RawModeEnable(int32_t* pVal) override;
    HRESULT put_RawModeEnable(int32_t newVal) override;
    HRESULT get__Idle(int32_t* pVal) override;

    // TLS and proxy settings.
    HRESULT SSL_init(int32_t* pVal) override;
    HRESULT SSL_uninit() override;
    HRESULT get_SSL_enabled(int32_t* pVal) override;
    HRESULT get_SSL_starttls(int32_t* pVal) override;
    HRESULT put_SSL_starttls(int32_t newVal) override;
    HRESULT get_SSL_ignorecerterror(int32_t* pVal) override;
    HRESULT put_SSL_ignorecerterror(int32_t newVal) override;
    HRESULT get_SocksProxyServer(BSTR* pVal) override;
    HRESULT put_SocksProxyServer(BSTR newVal) override;
    HRESULT get_SocksProxyUser(BSTR* pVal) override;
    HRESULT put_SocksProxyUser(BSTR newVal) override;
    HRESULT get_SocksProxyPassword(BSTR* pVal) override;
    HRESULT put_SocksProxyPassword(BSTR newVal) override;
    HRESULT get_SocksProxyPort(int32_t* pVal) override;
    HRESULT put_SocksProxyPort(int32_t newVal) override;
    HRESULT get_ProxyProtocol(int32_t* pVal) override;
    HRESULT put_ProxyProtocol(int32_t newVal) override;

    // Log and identification.
    HRESULT get_LogFileName(BSTR* pVal) override;
    HRESULT put_LogFileName(BSTR newVal) override;
    HRESULT get_LogLevel(int32_t* pVal) override;
    HRESULT put_LogLevel(int32_t newVal) override;
    HRESULT get_Version(BSTR* pVal) override;
    HRESULT WriteLog(BSTR LogContent) override;

    // Recipients, headers, mailer.
    HRESULT AddRecipient(BSTR strName, BSTR strAddress, int32_t Flags, int32_t* pVal) override;
    HRESULT AddRecipientEx(BSTR AddressList, int32_t Flags, int32_t* pVal) override;
    HRESULT ClearRecipient() override;
    HRESULT GetAllRecipients(BSTR* pVal) override;
    HRESULT get_Recipients(VARIANT* pVal) override;
    HRESULT get_DeliveredRecipients(BSTR* pVal) override;
    HRESULT GetSenderAddr(BSTR* pVal) override;
    HRESULT AddHeader(BSTR strHeader, BSTR strValue, int32_t* pVal) override;
    HRESULT ClearHeader() override;
    HRESULT ClearHeaderEx(BSTR HeaderName) override;
    HRESULT SetMailer(BSTR Mailer) override;

    // Attachments, inline parts, body and calendar.
    HRESULT AddAttachment(BSTR strFile, int32_t* pVal) override;
    HRESULT AddAttachmentEx(BSTR strFile, BSTR strAlt, int32_t* pVal) override;
    HRESULT AddAttachmentCT(BSTR FileName, BSTR ContentType, int32_t* pVal) override;
    HRESULT AddAttachment1(BSTR FileName, VARIANT Stream, int32_t* pVal) override;
    HRESULT AddAttachments(BSTR sPath, int32_t* pVal) override;
    HRESULT ClearAttachment() override;
    HRESULT AddInline(BSTR strFile, BSTR* pVal) override;
    HRESULT AddInlineEx(BSTR strFile, BSTR strAlt, BSTR* pVal) override;
    HRESULT AddInline1(BSTR FileName, VARIANT Stream, BSTR* pVal) override;
    HRESULT ClearInline() override;
    HRESULT AppendBody(BSTR BodyText, int32_t bAlt) override;
    HRESULT AddCalendar(BSTR Content, BSTR CalendarMethod) override;
    HRESULT ClearCalendar() override;
    HRESULT ConvertHTML(int32_t Flags) override;
    HRESULT ImportHtml(BSTR html, BSTR BasePath, int32_t* pVal) override;
    HRESULT CreateFolder(BSTR FolderName, int32_t* pVal) override;
    HRESULT DeleteFile(BSTR FileName, int32_t* pVal) override;

    // Sending and its outcome.
    HRESULT SendMail(int32_t* pVal) override;
    HRESULT TestEmailAddr(int32_t* pVal) override;
    HRESULT GetLastError(int32_t* pVal) override;
    HRESULT GetLastErrDescription(BSTR* pVal) override;
    HRESULT Terminate() override;
    HRESULT Reset() override;

    // The exchanger lookup (delivery_server_list.cpp).
    HRESULT GetEmailServer(BSTR EmailAddr, BSTR* pVal) override;
    HRESULT GetAllEmailServers(BSTR EmailAddr, BSTR* pVal) override;

    // The built message handed out.
    HRESULT SaveMail(BSTR strFile, int32_t* pVal) override;
    HRESULT SaveMailEx(BSTR PickupPath, int32_t* pVal) override;
    HRESULT SendMailToQueue(int32_t* pVal) override;
    HRESULT GetEmailContent(BSTR* pVal) override;
    HRESULT GetEmailHeaders(BSTR* pVal) override;
    HRESULT GetEmailChunk(VARIANT* pVal) override;

    // S/MIME: the signer certificate and the recipient certificates, always the same objects.
    HRESULT get_SignerCert(ICertificate** pVal) override;
    HRESULT get_RecipientsCerts(ICertificateCollection** pVal) override;

    // An existing message read back into the content.
    HRESULT LoadMessage(BSTR FileName, int32_t* pVal) override;
    HRESULT LoadMessageChunk(VARIANT newVal, int32_t* pVal) override;
    // A body alone from a file or URL.
    HRESULT ImportMail(BSTR strFile, int32_t* pVal) override;
    HRESULT ImportMailEx(BSTR strFile, int32_t* pVal) override;

protected:
    // Every command about to be sent and every complete reply while RawModeEnable is 1; the text may
    // be replaced (the engine frees what is left). They fire OnSendCommand and OnServerRespond.
    virtual void RaiseSendCommand(BSTR* command);
    virtual void RaiseServerRespond(BSTR* reply);

    CSmtpMessage& Composer() noexcept { return composer_; }
    CSmtp& Engine() noexcept { return engine_; }
    // Waits until no worker thread runs, at most timeoutMs; true when none does. A worker's thread
    // never waits for itself: there the answer is false at once.
    bool WaitForWorker(uint32_t timeoutMs);

private:
    std::span<ConnectionPoint* const> ConnectionPoints() override { return points_; }
    // The events of _IMailEvents, on the calling thread.
    void FireClosed();
    void FireSending(int32_t sent, int32_t total);
    void FireError(int32_t code, const std::string& description);
    void FireConnected();
    void FireAuthenticated();
    void FireTextEvent(DISPID id, BSTR* text);

    // Asynchronous sending (async_worker.cpp). StartWorker runs under workerMutex_ with
    // generation the send's own.
    HRESULT StartAsynchronousSend(int32_t testOnly);
    HRESULT StartWorker(uint64_t generation, int32_t testOnly);
    bool OnWorkerThread();
    void RunWorker(uint64_t generation, ThreadMessageQueue& queue);
    void EndWorker(uint64_t generation);

    static void SendCommandHook(void* context, BSTR* text);
    static void ServerRespondHook(void* context, BSTR* text);

    // Text rule conversions with the object's text code page.
    std::string TextIn(BSTR value) const;
    HRESULT GiveText(BSTR* out, const std::string& text) const;

    std::string SenderAddress() const;
    // The composer's add operations with their error texts; pVal already holds 1.
    HRESULT AttachFromSource(BSTR file, const std::string& name, const std::string& mediaType, int32_t* pVal);
    HRESULT InlineFromSource(BSTR file, const std::string& name, BSTR* pVal);
    // GetEmailServer (the first exchanger) and GetAllEmailServers (all of them, ";"-joined).
    HRESULT AnswerExchangers(BSTR EmailAddr, BSTR* pVal, bool all);
    // The send sequence of SendMail and TestEmailAddr.
    HRESULT RunSendSequence(int32_t* pVal, int32_t testOnly);

    // How one run of the stages reports: to the method's result and the last error in the
    // synchronous sequence (send_sequence.cpp), through events from the worker (async_worker.cpp).
    class SendReport {
    public:
        // A stage failed; detail is the engine's text (the lookup's own for the lookup). False.
        virtual bool Fail(SendStage stage, const std::string& detail) = 0;
        // A domain's transaction that failed while a per-domain delivery goes on with the others.
        struct DomainFailure {
            SendStage stage = kNoError;
            std::string detail;
        };
        // While set, Fail and a failed Transfer only record the failure here (the socket is the
        // caller's to close) and the send goes on.
        DomainFailure* deferredFailure = nullptr;
        // Where the worker looks for Terminate's message.
        virtual void CheckPoint() {}
        virtual void Connected() {}
        virtual void Authenticated() {}
        // The message: DATA, the text and the final reply; false when it failed (reported).
        virtual bool Transfer() = 0;
        // Whether Transfer sends the text with the engine's SendData, which can follow a DATA
        // already answered in a pipelined group.
        virtual bool TextThroughEngine() const { return false; }
        // After QUIT.
        virtual void Closed() {}

    protected:
        ~SendReport() = default;
    };
    class SynchronousReport;
    class WorkerReport;
    // The stages from the lookup or the kept connection to RSET or QUIT (send_stages.cpp), for the
    // synchronous send and the worker alike; false when one failed.
    bool RunStages(SendReport& report);
    // Direct delivery with 0x00080000: one transaction per recipient domain, each to its own
    // exchangers; fails with the first failed stage and every failed domain once all were tried.
    bool RunDomainStages(SendReport& report);
    // One domain's transaction, from its lookup to QUIT.
    bool DeliverToDomain(SendReport& report, const std::string& domain, const std::vector<std::string>& recipients);
    // Tells the engine what the message needs of the server: SMTPUTF8, 8BITMIME.
    void PlanTransport(const std::vector<std::string>& recipients);
    // MAIL FROM and the RCPT TOs of recipients, single or as a pipelined group.
    bool SendEnvelope(SendReport& report, const std::vector<std::string>& recipients);
    // The envelope's recipients in order: To, Cc unless 0x20 keeps it out, Bcc.
    std::vector<std::string> EnvelopeRecipients() const;
    // MAIL FROM, the RCPT TOs and, when the text follows, DATA as one pipelined group.
    bool SendPipelinedEnvelope(SendReport& report, const std::vector<std::string>& recipients);
    // The message as the sequence sends it: built, with the trace header unless 0x200 is set.
    std::string BuildForSending();
    // The synchronous send builds the text while the server answers the commands before it, so
    // the build costs no time of its own on the wire. Not in raw mode: there an OnServerRespond
    // or OnSendCommand handler may still change the message, so the text is built first as the
    // events expect it.
    bool BuildsWhileServerAnswers() const noexcept { return rawModeEnable_ != 1; }
    // Builds the text for the pipelined group's transfer; a build that throws is kept and thrown
    // again by TakeText, so that a refusal in the group's replies is still reported before it.
    void PrepareText();
    // The text PrepareText built (or its failure, thrown now), or the text built now.
    std::string TakeText();
    // Drops what PrepareText kept, when the send goes no further or starts again.
    void ForgetPreparedText();
    void EndFailedSend();
    // A load starts from an empty message in utf-8.
    void BeginLoad();
    void LoadParsedMessage(std::string_view message);
    void LoadRecipientField(std::string_view headerBlock, std::string_view name, int kind);
    // Builds the message for the output methods; an automation error when the build throws.
    HRESULT BuildFor(std::string& text, bool* signatureOk);

    CSmtpMessage composer_;
    CSmtp engine_;
    ConnectionPoint eventPoint_{this, _IMailEvents::kIid};
    ConnectionPoint* const points_[1] = {&eventPoint_};
    int32_t asynchronous_ = 0;
    // Shared with the worker: the fields Terminate and the worker's end write, and the outcome.
    std::atomic<uint32_t> workerThreadId_{kNoWorker};
    std::atomic<int32_t> lastErrorCode_{kNoError};
    GuardedText lastErrorDescription_;
    GuardedText deliveredRecipients_;
    std::atomic<int32_t> idle_{1};
    std::atomic<int32_t> stopFlag_{0};  // the engine's stop flag, set by Terminate for the worker
    // The worker's life: whether one runs (and on which thread), which send is the current one,
    // and a send asked for from inside the worker's own events, started when the worker ends.
    std::mutex workerMutex_;
    std::condition_variable workerEnded_;
    bool workerRunning_ = false;
    uint32_t runningThread_ = kNoWorker;
    std::atomic<uint64_t> generation_{0};
    std::optional<int32_t> pendingSend_;  // its test-only flag
    std::shared_ptr<WorkerThread> workerThread_;  // started by the first asynchronous send
    int32_t keepConnection_ = 0;
    int32_t rawModeEnable_ = 0;
    int32_t tryAllSmtpServers_ = 1;
    uint32_t textCodePage_ = 0;
    int32_t reconnect_ = 1;
    int32_t testOnly_ = 0;
    std::optional<std::string> preparedText_;
    std::exception_ptr preparedFailure_;
};

}  // namespace quillpost
