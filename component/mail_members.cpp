// IMail's rows, in dispatch-id order. Method parameters carry the names the interface gives them;
// an optional parameter carries its default.
#include "component/mail_members.h"

#include "mail/cmail.h"

namespace quillpost {

const MemberTable<CMail>& MailMembers() {
    static const MemberTable<CMail> table{
        Property<&IMail::get_BodyFormat, &IMail::put_BodyFormat>(u"BodyFormat", 1)
            .Help(u"body format: 0 plain text, 1 HTML"),
        Property<&IMail::get_BodyText, &IMail::put_BodyText>(u"BodyText", 2)
            .Help(u"the main body"),
        Property<&IMail::get_Charset, &IMail::put_Charset>(u"Charset", 3)
            .Help(u"the message's charset (utf-8, iso-8859-1, Shift_JIS, ...); one the system cannot convert becomes utf-8"),
        Property<&IMail::get_From, &IMail::put_From>(u"From", 4)
            .Help(u"sender display name (\"Name <address>\" also sets the address)"),
        Property<&IMail::get_FromAddr, &IMail::put_FromAddr>(u"FromAddr", 5)
            .Help(u"sender address (\"Name <address>\" also sets the name)"),
        Property<&IMail::get_LogFileName, &IMail::put_LogFileName>(u"LogFileName", 6)
            .Help(u"file the SMTP dialogue is logged to; empty: no log"),
        Property<&IMail::get_ServerAddr, &IMail::put_ServerAddr>(u"ServerAddr", 8)
            .Help(u"SMTP servers, \";\"-separated, each \"host\" or \"host port\"; empty: the recipients' mail exchangers"),
        Property<&IMail::get_ServerPort, &IMail::put_ServerPort>(u"ServerPort", 9)
            .Help(u"TCP port of the servers (default 25)"),
        Property<&IMail::get_Subject, &IMail::put_Subject>(u"Subject", 10)
            .Help(u"the Subject header"),
        Property<&IMail::get_ReplyTo, &IMail::put_ReplyTo>(u"ReplyTo", 11)
            .Help(u"the Reply-To header"),
        Property<&IMail::get_Priority, &IMail::put_Priority>(u"Priority", 12)
            .Help(u"priority: 1 highest, 2 high, 3 normal, 4 low, 5 lowest"),
        Property<&IMail::get_Timeout, &IMail::put_Timeout>(u"Timeout", 13)
            .Help(u"seconds a connect, a send or a reply may take (default 60)"),
        Property<&IMail::get_UserName, &IMail::put_UserName>(u"UserName", 14)
            .Help(u"user name for SMTP authentication"),
        Property<&IMail::get_Password, &IMail::put_Password>(u"Password", 15)
            .Help(u"password for SMTP authentication"),
        ReadOnly<&IMail::get_Version>(u"Version", 16)
            .Help(u"the component's version text"),
        Property<&IMail::get_Asynchronous, &IMail::put_Asynchronous>(u"Asynchronous", 17)
            .Help(u"1: SendMail returns at once, the send runs on a worker thread and reports through events"),
        Property<&IMail::get_AltBody, &IMail::put_AltBody>(u"AltBody", 18)
            .Help(u"plain-text alternative of an HTML body"),
        Method<&IMail::AddAttachment>(u"AddAttachment", 19).Param(u"strFile")
            .Help(u"attaches a file or an http(s) URL; 0 on success"),
        Method<&IMail::AddRecipient>(u"AddRecipient", 20).Param(u"strName").Param(u"strAddress").Param(u"Flags")
            .Help(u"adds a recipient; Flags: 0 To, 1 Cc, 2 Bcc; 0 on success"),
        Method<&IMail::ClearAttachment>(u"ClearAttachment", 21)
            .Help(u"removes every attachment"),
        Method<&IMail::ClearRecipient>(u"ClearRecipient", 22)
            .Help(u"removes every recipient"),
        Method<&IMail::ConvertHTML>(u"ConvertHTML", 23).Param(u"Flags")
            .Help(u"converts the current HTML body as Flags ask"),
        Method<&IMail::ImportMail>(u"ImportMail", 24).Param(u"strFile")
            .Help(u"makes the body from a text file or URL; 0 on success"),
        Method<&IMail::Reset>(u"Reset", 25)
            .Help(u"clears the message (parts, custom headers, recipients, subject, bodies); the settings stay"),
        Method<&IMail::SendMail>(u"SendMail", 26)
            .Help(u"composes the message and sends it; 0 on success, else see GetLastError and GetLastErrDescription"),
        Method<&IMail::AddAttachmentEx>(u"AddAttachmentEx", 27).Param(u"strFile").Param(u"strAlt")
            .Help(u"attaches a file under another name; 0 on success"),
        Method<&IMail::AddInline>(u"AddInline", 28).Param(u"strFile")
            .Help(u"adds an inline image; the Content-ID to reference as src=\"cid:...\""),
        Method<&IMail::AddInlineEx>(u"AddInlineEx", 29).Param(u"strFile").Param(u"strAlt")
            .Help(u"adds an inline image under another name; its Content-ID"),
        Method<&IMail::ClearInline>(u"ClearInline", 30)
            .Help(u"removes every inline part"),
        Method<&IMail::SaveMail>(u"SaveMail", 31).Param(u"strFile")
            .Help(u"writes the composed message to a file; 0 on success"),
        Method<&IMail::AddHeader>(u"AddHeader", 32).Param(u"strHeader").Param(u"strValue")
            .Help(u"adds a header field (or replaces the one of that name); 0 on success, 1 for a name that is not printable ASCII without \":\""),
        Method<&IMail::ClearHeader>(u"ClearHeader", 33)
            .Help(u"removes every custom header field"),
        Method<&IMail::Terminate>(u"Terminate", 34)
            .Help(u"stops an asynchronous send"),
        Method<&IMail::GetLastError>(u"GetLastError", 35)
            .Help(u"stage of the last failed send: -1 none, 0 connect, 1 EHLO/HELO, 2 authentication, 3 MAIL FROM, 4 RCPT TO, 5 data, 6 RSET, 7 exchanger lookup"),
        Method<&IMail::GetLastErrDescription>(u"GetLastErrDescription", 36)
            .Help(u"what went wrong in the last send, with the server's answer"),
        Property<&IMail::get_Anonymous, &IMail::put_Anonymous>(u"Anonymous", 37)
            .Help(u"1: the From header reads \"Unspecified Sender\""),
        Method<&IMail::SetMailer>(u"SetMailer", 38).Param(u"Mailer")
            .Help(u"the X-Mailer name"),
        Property<&IMail::get_KeepConnection, &IMail::put_KeepConnection>(u"KeepConnection", 39)
            .Help(u"1: the connection stays open for the next SendMail (RSET instead of QUIT)"),
        Method<&IMail::ImportMailEx>(u"ImportMailEx", 40).Param(u"strFile")
            .Help(u"makes the HTML body from a page file or URL, with its images; 0 on success"),
        Property<&IMail::get_TransferEncoding, &IMail::put_TransferEncoding>(u"TransferEncoding", 41)
            .Help(u"body transfer encoding: 1 7bit, 2 8bit without a header, 3 quoted-printable, 4 base64"),
        Method<&IMail::GetEmailServer>(u"GetEmailServer", 42).Param(u"EmailAddr")
            .Help(u"the most preferred mail exchanger of an address's domain"),
        Method<&IMail::AddRecipientEx>(u"AddRecipientEx", 43).Param(u"AddressList").Param(u"Flags")
            .Help(u"adds the recipients of a \",\"- or \";\"-separated list; Flags: 0 To, 1 Cc, 2 Bcc; the number added"),
        Method<&IMail::AddAttachments>(u"AddAttachments", 44).Param(u"sPath")
            .Help(u"attaches every file directly in a folder; the number attached"),
        Property<&IMail::get_ComputerName, &IMail::put_ComputerName>(u"ComputerName", 45)
            .Help(u"name sent with EHLO/HELO; \"localip\": the local address"),
        Property<&IMail::get_BodyFormatEx, &IMail::put_BodyFormatEx>(u"BodyFormatEx", 46)
            .Help(u"content type of the main body in place of text/plain or text/html"),
        Property<&IMail::get_HeaderEncoding, &IMail::put_HeaderEncoding>(u"HeaderEncoding", 47)
            .Help(u"header text encoding: 0 none, 1 base64 encoded words, 2 quoted-printable encoded words"),
        Method<&IMail::SaveMailEx>(u"SaveMailEx", 48).Param(u"PickupPath", u"/var/spool/quillpost/pickup")
            .Help(u"drops the composed message into a pickup folder; 0 on success"),
        Method<&IMail::TestEmailAddr>(u"TestEmailAddr", 49)
            .Help(u"connects and sends the envelope only, to test the recipients; 0 when the server takes them"),
        Method<&IMail::GetAllEmailServers>(u"GetAllEmailServers", 50).Param(u"EmailAddr")
            .Help(u"every mail exchanger of an address's domain, most preferred first"),
        Method<&IMail::GetEmailContent>(u"GetEmailContent", 51)
            .Help(u"the composed message as text"),
        Method<&IMail::GetEmailHeaders>(u"GetEmailHeaders", 52)
            .Help(u"the header block of the composed message"),
        Method<&IMail::GetAllRecipients>(u"GetAllRecipients", 53)
            .Help(u"the recipients' addresses, \";\"-separated"),
        Method<&IMail::GetSenderAddr>(u"GetSenderAddr", 54)
            .Help(u"the envelope sender address"),
        Property<&IMail::get_TryAllSmtpServers, &IMail::put_TryAllSmtpServers>(u"TryAllSmtpServers", 55)
            .Help(u"1: direct delivery tries every mail exchanger, 0: only the first"),
        Method<&IMail::CreateFolder>(u"CreateFolder", 56).Param(u"FolderName")
            .Help(u"creates a folder with the levels it lacks; 0 on success"),
        Method<&IMail::DeleteFile>(u"DeleteFile", 57).Param(u"FileName")
            .Help(u"deletes a file; 0 on success"),
        Property<&IMail::get_RawModeEnable, &IMail::put_RawModeEnable>(u"RawModeEnable", 58)
            .Help(u"1: the OnSendCommand and OnServerRespond events fire"),
        Property<&IMail::get_WrapEmailAddr, &IMail::put_WrapEmailAddr>(u"WrapEmailAddr", 59)
            .Help(u"1: MAIL FROM and RCPT TO put the address in angle brackets"),
        Property<&IMail::get_DeliveryNotification, &IMail::put_DeliveryNotification>(u"DeliveryNotification", 60)
            .Help(u"delivery status notification bits: 0x02 SUCCESS, 0x04 FAILURE, 0x08 DELAY, 0x10 NEVER"),
        ReadOnly<&IMail::get__Idle>(u"_Idle", 61)
            .Help(u"1 when no asynchronous send is running"),
        Method<&IMail::SSL_init>(u"SSL_init", 62)
            .Help(u"turns TLS on: STARTTLS on ports 25 and 587, else TLS from the first byte on port 465"),
        Property<&IMail::get_SSL_ignorecerterror, &IMail::put_SSL_ignorecerterror>(u"SSL_ignorecerterror", 63)
            .Help(u"1: go on when the server's certificate does not verify"),
        Property<&IMail::get_SSL_starttls, &IMail::put_SSL_starttls>(u"SSL_starttls", 64)
            .Help(u"1: TLS after STARTTLS, 0: TLS from the first byte"),
        Method<&IMail::SSL_uninit>(u"SSL_uninit", 65)
            .Help(u"turns TLS off"),
        ReadOnly<&IMail::get_SSL_enabled>(u"SSL_enabled", 66)
            .Help(u"1 after SSL_init"),
        Property<&IMail::get_raw_Content, &IMail::put_raw_Content>(u"raw_Content", 67)
            .Help(u"a complete message text sent as it is, in place of the composed one"),
        Property<&IMail::get_LogLevel, &IMail::put_LogLevel>(u"LogLevel", 68)
            .Help(u"above 0: the message text is kept out of the log"),
        ReadOnly<&IMail::get_SignerCert>(u"SignerCert", 69)
            .Help(u"the S/MIME signing certificate"),
        ReadOnly<&IMail::get_RecipientsCerts>(u"RecipientsCerts", 70)
            .Help(u"the recipients' certificates for S/MIME encryption"),
        Method<&IMail::WriteLog>(u"WriteLog", 71).Param(u"LogContent")
            .Help(u"appends a text to the log file"),
        Property<&IMail::get_ReturnPath, &IMail::put_ReturnPath>(u"ReturnPath", 72)
            .Help(u"envelope sender in place of the From address"),
        Property<&IMail::get_LocalIP, &IMail::put_LocalIP>(u"LocalIP", 73)
            .Help(u"local address the connection is bound to"),
        Method<&IMail::ImportHtml>(u"ImportHtml", 74).Param(u"html").Param(u"BasePath")
            .Help(u"makes the HTML body from a page, embedding the images it references below BasePath; 0 on success"),
        Method<&IMail::AddAttachment1>(u"AddAttachment1", 75).Param(u"FileName").Param(u"Stream")
            .Help(u"attaches bytes under a file name; 0 on success"),
        Property<&IMail::get_AuthType, &IMail::put_AuthType>(u"AuthType", 76)
            .Help(u"authentication: -1 chosen from the server's reply, 0 LOGIN, 1 NTLM, 2 CRAM-MD5, 3 PLAIN, 4 MSN"),
        Property<&IMail::get_SpecialFlags, &IMail::put_SpecialFlags>(u"SpecialFlags", 77)
            .Help(u"bit set of special composing and sending behaviours; 0x00100000: a FastSender job's worker "
                  u"keeps its connection for the next job to the same server"),
        Property<&IMail::get_DisplayTo, &IMail::put_DisplayTo>(u"DisplayTo", 78)
            .Help(u"text shown in the To header in place of the recipient list"),
        Property<&IMail::get_Date, &IMail::put_Date>(u"Date", 79).As(VT_DATE)
            .Help(u"date of the Date header; 0: the time of the build"),
        Property<&IMail::get_MessageID, &IMail::put_MessageID>(u"MessageID", 80)
            .Help(u"Message-ID for the next message; empty: one is made"),
        Method<&IMail::AppendBody>(u"AppendBody", 81).Param(u"BodyText").Param(u"bAlt")
            .Help(u"appends text to the body (bAlt 1: to the plain-text alternative)"),
        Method<&IMail::AddInline1>(u"AddInline1", 82).Param(u"FileName").Param(u"Stream")
            .Help(u"adds an inline image from bytes; its Content-ID"),
        Method<&IMail::SendMailToQueue>(u"SendMailToQueue", 83)
            .Help(u"hands the message to the local queue service; 0 on success"),
        Property<&IMail::get_NoWrapBody, &IMail::put_NoWrapBody>(u"NoWrapBody", 84)
            .Help(u"1: body lines are not wrapped"),
        Property<&IMail::get_EncryptionAlgorithm, &IMail::put_EncryptionAlgorithm>(u"EncryptionAlgorithm", 85)
            .Help(u"S/MIME encryption: 5 AES-256-CBC (the default), 4 AES-128-CBC, 6 AES-256-GCM; for old peers 0 RC2, 1 RC4, 2 DES, 3 triple DES"),
        Method<&IMail::ClearHeaderEx>(u"ClearHeaderEx", 86).Param(u"HeaderName")
            .Help(u"removes the custom header field of that name"),
        Method<&IMail::GetEmailChunk>(u"GetEmailChunk", 87)
            .Help(u"the composed message as bytes"),
        Method<&IMail::AddAttachmentCT>(u"AddAttachmentCT", 88).Param(u"FileName").Param(u"ContentType")
            .Help(u"attaches a file with the given content type; 0 on success"),
        Property<&IMail::get_SocksProxyServer, &IMail::put_SocksProxyServer>(u"SocksProxyServer", 89)
            .Help(u"proxy host; empty: connect directly"),
        Property<&IMail::get_SocksProxyUser, &IMail::put_SocksProxyUser>(u"SocksProxyUser", 90)
            .Help(u"proxy user name"),
        Property<&IMail::get_SocksProxyPassword, &IMail::put_SocksProxyPassword>(u"SocksProxyPassword", 91)
            .Help(u"proxy password"),
        Property<&IMail::get_SocksProxyPort, &IMail::put_SocksProxyPort>(u"SocksProxyPort", 92)
            .Help(u"proxy port (default 1080)"),
        Property<&IMail::get_ProxyProtocol, &IMail::put_ProxyProtocol>(u"ProxyProtocol", 93)
            .Help(u"proxy protocol: 0 SOCKS4, 1 SOCKS5, 2 HTTP CONNECT"),
        ReadOnly<&IMail::get_DK_PublicKey>(u"DK_PublicKey", 94)
            .Help(u"public key of the DomainKeys/DKIM signing key, after a signed build"),
        Method<&IMail::LoadMessage>(u"LoadMessage", 95).Param(u"FileName")
            .Help(u"loads a message file into the object; 0 on success"),
        Property<&IMail::get_ReadReceipt, &IMail::put_ReadReceipt>(u"ReadReceipt", 96)
            .Help(u"true: asks for a read receipt (Disposition-Notification-To)"),
        Method<&IMail::LoadMessageChunk>(u"LoadMessageChunk", 97).Param(u"newVal")
            .Help(u"loads a message from bytes into the object; 0 on success"),
        ReadOnly<&IMail::get_Recipients>(u"Recipients", 98)
            .Help(u"the recipients' addresses as an array"),
        Method<&IMail::AddCalendar>(u"AddCalendar", 99).Param(u"Content").Param(u"CalendarMethod")
            .Help(u"adds an iCalendar part beside the HTML body (CalendarMethod: REQUEST, CANCEL, ...)"),
        Method<&IMail::ClearCalendar>(u"ClearCalendar", 100)
            .Help(u"removes the calendar part"),
        ReadOnly<&IMail::get_DeliveredRecipients>(u"DeliveredRecipients", 101)
            .Help(u"the recipients the last send delivered to, each followed by \";\""),
    };
    return table;
}

}  // namespace quillpost
