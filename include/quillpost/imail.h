// IMail, the dual interface of the Mail object: compose a message from properties, deliver it over
// SMTP, save it, or hand it back as text or bytes.
//
// Members stand in the order of their dispatch ids (the number after each group or member), a
// property's read accessor before its write accessor, so that the table of virtual functions has the
// layout late-bound callers and the member table expect. Every member returns an HRESULT; the
// value of a read accessor, and a method's result, is its last ([out,retval]) argument. Write
// accessors never fail: a value a property does not take is ignored or mapped, and S_OK returned.
// Action methods with a long result give 0 for success and 1 for failure; the reason is in
// GetLastErrDescription. Text crosses as BSTRs; a null BSTR and an empty one may be treated
// differently by a property. This header only declares the interface; CMail (mail/) implements it.
#pragma once

#include <quillpost/automation.h>
#include <quillpost/com.h>
#include <quillpost/icertificate.h>

#include <cstdint>

// Everything declared here is part of the shared library's interface.
#pragma GCC visibility push(default)

namespace quillpost {

struct IMail : IDispatch {
    static constexpr IID kIid = {0x174B6AC9, 0x1493, 0x4567, {0xB2, 0x78, 0x28, 0xC2, 0xBD, 0x71, 0x72, 0x0C}};

    virtual HRESULT get_BodyFormat(int32_t* pVal) = 0;  // 1
    virtual HRESULT put_BodyFormat(int32_t newVal) = 0;
    virtual HRESULT get_BodyText(BSTR* pVal) = 0;  // 2
    virtual HRESULT put_BodyText(BSTR newVal) = 0;
    virtual HRESULT get_Charset(BSTR* pVal) = 0;  // 3
    virtual HRESULT put_Charset(BSTR newVal) = 0;
    virtual HRESULT get_From(BSTR* pVal) = 0;  // 4
    virtual HRESULT put_From(BSTR newVal) = 0;
    virtual HRESULT get_FromAddr(BSTR* pVal) = 0;  // 5
    virtual HRESULT put_FromAddr(BSTR newVal) = 0;
    virtual HRESULT get_LogFileName(BSTR* pVal) = 0;  // 6
    virtual HRESULT put_LogFileName(BSTR newVal) = 0;
    virtual HRESULT get_ServerAddr(BSTR* pVal) = 0;  // 8
    virtual HRESULT put_ServerAddr(BSTR newVal) = 0;
    virtual HRESULT get_ServerPort(int32_t* pVal) = 0;  // 9
    virtual HRESULT put_ServerPort(int32_t newVal) = 0;
    virtual HRESULT get_Subject(BSTR* pVal) = 0;  // 10
    virtual HRESULT put_Subject(BSTR newVal) = 0;
    virtual HRESULT get_ReplyTo(BSTR* pVal) = 0;  // 11
    virtual HRESULT put_ReplyTo(BSTR newVal) = 0;
    virtual HRESULT get_Priority(int32_t* pVal) = 0;  // 12
    virtual HRESULT put_Priority(int32_t newVal) = 0;
    virtual HRESULT get_Timeout(int32_t* pVal) = 0;  // 13, seconds
    virtual HRESULT put_Timeout(int32_t newVal) = 0;
    virtual HRESULT get_UserName(BSTR* pVal) = 0;  // 14
    virtual HRESULT put_UserName(BSTR newVal) = 0;
    virtual HRESULT get_Password(BSTR* pVal) = 0;  // 15
    virtual HRESULT put_Password(BSTR newVal) = 0;
    virtual HRESULT get_Version(BSTR* pVal) = 0;  // 16, read-only
    virtual HRESULT get_Asynchronous(int32_t* pVal) = 0;  // 17
    virtual HRESULT put_Asynchronous(int32_t newVal) = 0;
    virtual HRESULT get_AltBody(BSTR* pVal) = 0;  // 18
    virtual HRESULT put_AltBody(BSTR newVal) = 0;
    // A file path or an http(s) URL; the part is named after the path's last segment.
    virtual HRESULT AddAttachment(BSTR strFile, int32_t* pVal) = 0;  // 19
    // Flags: 1 Cc, 2 Bcc, any other value To.
    virtual HRESULT AddRecipient(BSTR strName, BSTR strAddress, int32_t Flags, int32_t* pVal) = 0;  // 20
    virtual HRESULT ClearAttachment() = 0;                                                          // 21
    virtual HRESULT ClearRecipient() = 0;                                                           // 22
    // BodyText without its HTML tags; Flags 1 also drops the line breaks of br, p, tr and hr.
    virtual HRESULT ConvertHTML(int32_t Flags) = 0;                                                 // 23
    // BodyText from a file or an http(s) URL.
    virtual HRESULT ImportMail(BSTR strFile, int32_t* pVal) = 0;                                    // 24
    virtual HRESULT Reset() = 0;                                                                    // 25
    virtual HRESULT SendMail(int32_t* pVal) = 0;                                                    // 26
    virtual HRESULT AddAttachmentEx(BSTR strFile, BSTR strAlt, int32_t* pVal) = 0;                  // 27, strAlt names the part
    // Inline parts give their Content-ID, for "cid:" references in the HTML body; empty on failure.
    virtual HRESULT AddInline(BSTR strFile, BSTR* pVal) = 0;                                        // 28
    virtual HRESULT AddInlineEx(BSTR strFile, BSTR strAlt, BSTR* pVal) = 0;                         // 29
    virtual HRESULT ClearInline() = 0;                                                              // 30
    virtual HRESULT SaveMail(BSTR strFile, int32_t* pVal) = 0;                                      // 31
    virtual HRESULT AddHeader(BSTR strHeader, BSTR strValue, int32_t* pVal) = 0;                    // 32
    virtual HRESULT ClearHeader() = 0;                                                              // 33
    virtual HRESULT Terminate() = 0;                                                                // 34
    virtual HRESULT GetLastError(int32_t* pVal) = 0;                                                // 35
    virtual HRESULT GetLastErrDescription(BSTR* pVal) = 0;                                          // 36
    virtual HRESULT get_Anonymous(int32_t* pVal) = 0;  // 37
    virtual HRESULT put_Anonymous(int32_t newVal) = 0;
    virtual HRESULT SetMailer(BSTR Mailer) = 0;               // 38
    virtual HRESULT get_KeepConnection(int32_t* pVal) = 0;  // 39
    virtual HRESULT put_KeepConnection(int32_t newVal) = 0;
    // An HTML body from a file or an http(s) URL, its images embedded as inline parts.
    virtual HRESULT ImportMailEx(BSTR strFile, int32_t* pVal) = 0;  // 40
    virtual HRESULT get_TransferEncoding(int32_t* pVal) = 0;  // 41
    virtual HRESULT put_TransferEncoding(int32_t newVal) = 0;
    // The most preferred mail exchanger of the address's domain; pVal is left alone on failure.
    virtual HRESULT GetEmailServer(BSTR EmailAddr, BSTR* pVal) = 0;                       // 42
    virtual HRESULT AddRecipientEx(BSTR AddressList, int32_t Flags, int32_t* pVal) = 0;  // 43
    // Every regular file directly in the folder; the result is the number attached.
    virtual HRESULT AddAttachments(BSTR sPath, int32_t* pVal) = 0;  // 44
    virtual HRESULT get_ComputerName(BSTR* pVal) = 0;                                   // 45
    virtual HRESULT put_ComputerName(BSTR newVal) = 0;
    virtual HRESULT get_BodyFormatEx(BSTR* pVal) = 0;  // 46
    virtual HRESULT put_BodyFormatEx(BSTR newVal) = 0;
    virtual HRESULT get_HeaderEncoding(int32_t* pVal) = 0;  // 47
    virtual HRESULT put_HeaderEncoding(int32_t newVal) = 0;
    // Writes the message with its envelope headers as a new file of the pickup folder.
    virtual HRESULT SaveMailEx(BSTR PickupPath, int32_t* pVal) = 0;  // 48
    virtual HRESULT TestEmailAddr(int32_t* pVal) = 0;         // 49
    // Every mail exchanger of the address's domain, most preferred first, joined by ";".
    virtual HRESULT GetAllEmailServers(BSTR EmailAddr, BSTR* pVal) = 0;  // 50
    virtual HRESULT GetEmailContent(BSTR* pVal) = 0;          // 51
    virtual HRESULT GetEmailHeaders(BSTR* pVal) = 0;          // 52
    virtual HRESULT GetAllRecipients(BSTR* pVal) = 0;         // 53
    virtual HRESULT GetSenderAddr(BSTR* pVal) = 0;            // 54
    virtual HRESULT get_TryAllSmtpServers(int32_t* pVal) = 0;  // 55
    virtual HRESULT put_TryAllSmtpServers(int32_t newVal) = 0;
    // An absolute path; every missing level is created.
    virtual HRESULT CreateFolder(BSTR FolderName, int32_t* pVal) = 0;  // 56
    virtual HRESULT DeleteFile(BSTR FileName, int32_t* pVal) = 0;      // 57
    virtual HRESULT get_RawModeEnable(int32_t* pVal) = 0;  // 58
    virtual HRESULT put_RawModeEnable(int32_t newVal) = 0;
    virtual HRESULT get_WrapEmailAddr(int32_t* pVal) = 0;  // 59
    virtual HRESULT put_WrapEmailAddr(int32_t newVal) = 0;
    virtual HRESULT get_DeliveryNotification(int32_t* pVal) = 0;  // 60
    virtual HRESULT put_DeliveryNotification(int32_t newVal) = 0;
    virtual HRESULT get__Idle(int32_t* pVal) = 0;  // 61, read-only
    virtual HRESULT SSL_init(int32_t* pVal) = 0;   // 62
    virtual HRESULT get_SSL_ignorecerterror(int32_t* pVal) = 0;  // 63
    virtual HRESULT put_SSL_ignorecerterror(int32_t newVal) = 0;
    virtual HRESULT get_SSL_starttls(int32_t* pVal) = 0;  // 64
    virtual HRESULT put_SSL_starttls(int32_t newVal) = 0;
    virtual HRESULT SSL_uninit() = 0;                       // 65
    virtual HRESULT get_SSL_enabled(int32_t* pVal) = 0;    // 66, read-only
    virtual HRESULT get_raw_Content(BSTR* pVal) = 0;       // 67
    virtual HRESULT put_raw_Content(BSTR newVal) = 0;
    virtual HRESULT get_LogLevel(int32_t* pVal) = 0;  // 68
    virtual HRESULT put_LogLevel(int32_t newVal) = 0;
    // The object's own signer: loaded with a private key, every build is S/MIME signed.
    virtual HRESULT get_SignerCert(ICertificate** pVal) = 0;  // 69, read-only
    // The object's own recipient certificates: with one loaded, every build is S/MIME encrypted
    // with EncryptionAlgorithm.
    virtual HRESULT get_RecipientsCerts(ICertificateCollection** pVal) = 0;  // 70, read-only
    virtual HRESULT WriteLog(BSTR LogContent) = 0;    // 71
    virtual HRESULT get_ReturnPath(BSTR* pVal) = 0;  // 72
    virtual HRESULT put_ReturnPath(BSTR newVal) = 0;
    virtual HRESULT get_LocalIP(BSTR* pVal) = 0;  // 73
    virtual HRESULT put_LocalIP(BSTR newVal) = 0;
    // html becomes the HTML body; the images it references below BasePath are embedded.
    virtual HRESULT ImportHtml(BSTR html, BSTR BasePath, int32_t* pVal) = 0;  // 74
    // Stream: an array of bytes (VT_UI1 or VT_I1), or a BSTR's storage bytes.
    virtual HRESULT AddAttachment1(BSTR FileName, VARIANT Stream, int32_t* pVal) = 0;  // 75
    virtual HRESULT get_AuthType(int32_t* pVal) = 0;  // 76
    virtual HRESULT put_AuthType(int32_t newVal) = 0;
    virtual HRESULT get_SpecialFlags(int32_t* pVal) = 0;  // 77
    virtual HRESULT put_SpecialFlags(int32_t newVal) = 0;
    virtual HRESULT get_DisplayTo(BSTR* pVal) = 0;  // 78
    virtual HRESULT put_DisplayTo(BSTR newVal) = 0;
    virtual HRESULT get_Date(DATE* pVal) = 0;  // 79
    virtual HRESULT put_Date(DATE newVal) = 0;
    virtual HRESULT get_MessageID(BSTR* pVal) = 0;  // 80
    virtual HRESULT put_MessageID(BSTR newVal) = 0;
    // Appends to AltBody when bAlt is non-zero, else to BodyText.
    virtual HRESULT AppendBody(BSTR BodyText, int32_t bAlt) = 0;       // 81
    virtual HRESULT AddInline1(BSTR FileName, VARIANT Stream, BSTR* pVal) = 0;  // 82
    // Hands the message to the local queue service, which stores it before it answers.
    virtual HRESULT SendMailToQueue(int32_t* pVal) = 0;  // 83
    virtual HRESULT get_NoWrapBody(int32_t* pVal) = 0;  // 84
    virtual HRESULT put_NoWrapBody(int32_t newVal) = 0;
    // 0 RC2, 1 RC4, 2 DES, 3 triple DES, 4 AES-128-CBC, 5 AES-256-CBC (new objects and Reset),
    // 6 AES-256-GCM; any other value stores 0.
    virtual HRESULT get_EncryptionAlgorithm(int32_t* pVal) = 0;  // 85
    virtual HRESULT put_EncryptionAlgorithm(int32_t newVal) = 0;
    virtual HRESULT ClearHeaderEx(BSTR HeaderName) = 0;  // 86
    // The message as bytes, VT_ARRAY | VT_UI1.
    virtual HRESULT GetEmailChunk(VARIANT* pVal) = 0;         // 87
    virtual HRESULT AddAttachmentCT(BSTR FileName, BSTR ContentType, int32_t* pVal) = 0;  // 88
    virtual HRESULT get_SocksProxyServer(BSTR* pVal) = 0;  // 89
    virtual HRESULT put_SocksProxyServer(BSTR newVal) = 0;
    virtual HRESULT get_SocksProxyUser(BSTR* pVal) = 0;  // 90
    virtual HRESULT put_SocksProxyUser(BSTR newVal) = 0;
    virtual HRESULT get_SocksProxyPassword(BSTR* pVal) = 0;  // 91
    virtual HRESULT put_SocksProxyPassword(BSTR newVal) = 0;
    virtual HRESULT get_SocksProxyPort(int32_t* pVal) = 0;  // 92
    virtual HRESULT put_SocksProxyPort(int32_t newVal) = 0;
    virtual HRESULT get_ProxyProtocol(int32_t* pVal) = 0;  // 93
    virtual HRESULT put_ProxyProtocol(int32_t newVal) = 0;
    virtual HRESULT get_DK_PublicKey(BSTR* pVal) = 0;  // 94, read-only
    // Replaces the message content with an existing message read from a file.
    virtual HRESULT LoadMessage(BSTR FileName, int32_t* pVal) = 0;  // 95
    virtual HRESULT get_ReadReceipt(VARIANT_BOOL* pVal) = 0;  // 96
    virtual HRESULT put_ReadReceipt(VARIANT_BOOL newVal) = 0;
    // LoadMessage from bytes: a byte array, a reference to one, or a BSTR's storage bytes.
    virtual HRESULT LoadMessageChunk(VARIANT newVal, int32_t* pVal) = 0;  // 97
    // Every recipient address, To, Cc, Bcc: VT_ARRAY | VT_VARIANT of VT_BSTR, lower bound 0.
    virtual HRESULT get_Recipients(VARIANT* pVal) = 0;  // 98, read-only
    // A text/calendar part beside the HTML body and its text alternative.
    virtual HRESULT AddCalendar(BSTR Content, BSTR CalendarMethod) = 0;  // 99
    virtual HRESULT ClearCalendar() = 0;                                  // 100
    // The recipients the last send delivered to, each followed by ";" (with 0x00080000 of
    // SpecialFlags, a direct delivery may reach some domains and not others).
    virtual HRESULT get_DeliveredRecipients(BSTR* pVal) = 0;  // 101, read-only

protected:
    ~IMail() = default;
};

}  // namespace quillpost

#pragma GCC visibility pop
