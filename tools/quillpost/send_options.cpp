// Parsing of the `quillpost send` options. Every option that takes a value accepts it as the next
// argument or after "=" (--subject=Hello).
#include "tools/quillpost/send_options.h"

#include "platform/text/text_util.h"
#include "tools/quillpost/argument_value.h"
#include "tools/quillpost/cli_error.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>

namespace quillpost::cli {

// Turns the words after `send` into a SendOptions value and throws UsageError at the first thing
// that does not fit. One left-to-right pass takes each option together with its value, handing
// structured values to small parsers that check their form and fill the options. Rules that
// involve several options run after the pass, so the order on the command line does not matter to
// them. An automatic TLS choice stays unresolved here until ChosenTls derives a mode from the
// final port. The help text repeats defaults and accepted names that the parsers hold separately,
// so a change to one needs the other.
const char* const kSendHelp =
    "usage: quillpost send [options]\n"
    "  --server HOST[:PORT]   SMTP server (IPv6 literals as [ADDR]:PORT); without it the message goes\n"
    "                         to the exchangers of the first recipient's domain\n"
    "  --from ADDRESS         sender, \"Display Name <address>\" or a bare address\n"
    "  --to ADDRESS           recipient (repeatable); also --cc and --bcc\n"
    "  --port PORT            the server's port (also --server HOST:PORT); 25 when none is given\n"
    "  --subject TEXT         subject line\n"
    "                         --subject, --body, --header, --from, --to, --cc and --bcc take \"@FILE\" for\n"
    "                         the content of FILE (one-line values without its last line end); a value\n"
    "                         that starts with \"@\" is written \"@@...\"\n"
    "  --charset NAME         the message's charset (default utf-8); a name iconv does not know as an\n"
    "                         ASCII-compatible charset is sent as utf-8; characters it cannot write\n"
    "                         exactly are named in a warning\n"
    "  --timeout SECONDS      give up on a connect, a send or a reply after SECONDS (default 60)\n"
    "  --body TEXT            message body; or --body-file FILE (UTF-8)\n"
    "  --html                 the body is HTML\n"
    "  --html-file FILE       the body is this HTML file; the images it references in its folder\n"
    "                         (or below it) are embedded, and a plain-text alternative is made\n"
    "  --attach FILE          attach a file or an http(s) URL (repeatable)\n"
    "  --inline FILE          add an inline image (repeatable); the HTML body names it src=\"cid:NAME\"\n"
    "                         or src=\"NAME\" (NAME the file's base name), rewritten to its Content-ID\n"
    "                         (--dry-run prints each Content-ID on stderr)\n"
    "  --calendar FILE        an iCalendar invitation beside an HTML body (its METHOD line, else REQUEST)\n"
    "  --header NAME=VALUE    an extra header field (repeatable); Subject, From, To, Cc and Bcc have\n"
    "                         options of their own\n"
    "  --user NAME            authenticate as NAME; the password is read from QUILLPOST_PASSWORD,\n"
    "                         else asked for on the terminal\n"
    "  --auth MECHANISM       auto (the default: the best one the server offers), login, plain,\n"
    "                         cram-md5, ntlm (NAME as DOMAIN\\user or user@domain) or xoauth2 (an\n"
    "                         OAuth 2.0 access token from QUILLPOST_OAUTH_TOKEN or the terminal)\n"
    "  --proxy URL            connect through a proxy: socks4://HOST[:PORT], socks5://[USER@]HOST[:PORT]\n"
    "                         or http://[USER@]HOST[:PORT] (HTTP CONNECT); the port defaults to 1080;\n"
    "                         the proxy password is read from QUILLPOST_PROXY_PASSWORD, else asked for\n"
    "  --dkim SETTINGS-FILE   sign with DomainKeys (and DKIM when the file says DKIMSupport: yes); the\n"
    "                         file holds \"dk_s: SELECTOR\", \"dk_d: DOMAIN\" and the key, as \"PFXPath: FILE\"\n"
    "                         with \"PFXPassword: ...\", or \"CertStoreName: NAME\" with \"CertSubjectName: ...\"\n"
    "                         (~/.config/quillpost/certstore/NAME); DKIM is rsa-sha256 (\"DKIMAlgorithm:\n"
    "                         rsa-sha1\" for old peers), \"DKIMCanonicalization: relaxed/relaxed\" relaxes it,\n"
    "                         \"DKIMEd25519Key: FILE\" adds an Ed25519 signature; a message that cannot be\n"
    "                         signed is not sent, nor one whose PFXPassword or Ed25519 key file other\n"
    "                         users can read (chmod 600); quillpost dkim-record FILE prints the records\n"
    "  --sign PFX             S/MIME-sign with the certificate and key of a PFX file; its password is\n"
    "                         read from QUILLPOST_PFX_PASSWORD, else asked for\n"
    "  --digest NAME          the digest of --sign: sha256 (the default) or sha1 (old peers only)\n"
    "  --encrypt-to CERT      S/MIME-encrypt for the certificates in CERT (DER, PEM or a PKCS #7\n"
    "                         bundle, every certificate of it; repeatable: each one can decrypt)\n"
    "  --cipher NAME          the cipher of --encrypt-to: aes256 (the default, AES-256-CBC), aes128,\n"
    "                         aes256-gcm, or for old peers 3des, rc2\n"
    "  --tls MODE             auto (the default: TLS from the first byte on port 465, STARTTLS on\n"
    "                         587, elsewhere STARTTLS where the server offers it, and without TLS no\n"
    "                         password in clear: only CRAM-MD5 or NTLM), starttls, implicit (port 465\n"
    "                         unless given) or off (the only mode that sends LOGIN or PLAIN in clear);\n"
    "                         without --server, auto checks an exchanger's certificate only where its\n"
    "                         DANE records or its domain's MTA-STS policy ask for it, or with --cafile\n"
    "                         or --user\n"
    "  --cafile FILE          trust the CA certificates in FILE (PEM) instead of the system's store\n"
    "  --insecure             go on when the server's certificate does not verify (prints a warning)\n"
    "  --log FILE             write the SMTP dialogue to FILE\n"
    "  --verbose              show the SMTP dialogue on stderr as it happens (\"-> \" the client's\n"
    "                         lines, \"<- \" the server's, the TLS session; credentials masked)\n"
    "  --dry-run              print the composed message instead of sending it\n"
    "  --quiet                no progress meter and no success line (both are shown on stderr only\n"
    "                         when stderr is a terminal: the stage, the bytes sent of the total and the\n"
    "                         rate; then the server, TLS, mechanism, size and the server's last reply)\n"
    "  --queue                hand the message to the local queue service (quillpost-queued), which\n"
    "                         stores it and delivers it later; --server, --user and --proxy go with it\n"
    "  --pickup [DIR]         write the message with its envelope into a pickup folder\n"
    "                         (default /var/spool/quillpost/pickup)\n"
    "  --help                 this text\n"
    "Exit status: 0 the server (or the queue service, or the pickup folder) took the message,\n"
    "1 sending failed, 2 usage error.\n";

namespace {

// Both parts stay text. The caller decides what a missing port means: ParseServer passes the empty
// string on, ParseProxy puts 1080 in its place.
struct HostPort {
    std::string host;
    std::string port;  // empty when none is written
};

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT.
HostPort ParseHostPort(const std::string& text, const std::string& option) {
    // Starts with the whole text as the host. A bare IPv6 literal such as "::1" has more than one
    // colon and no bracket, so neither branch below touches it and it stays a host without a port.
    HostPort result{text, {}};
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) throw UsageError(option + ": missing ']' in " + text);
        // For "[::1]:2525" the bracket closes at index 4, so the host is the 3 characters "::1",
        // the rest is ":2525" and the port becomes "2525".
        result.host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw UsageError(option + ": expected ':PORT' after ']' in " + text);
            result.port = rest.substr(1);
        }
    } else if (const size_t colon = text.find(':'); colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        // Reached only when the text holds exactly one colon, so "mail.example.org:2525" splits
        // into host and port, while an address with several colons is never cut in the middle.
        result.host = text.substr(0, colon);
        result.port = text.substr(colon + 1);
    }
    // Also catches an empty text, which the call to text.back() further down must not see.
    if (TrimView(result.host).empty()) throw UsageError(option + ": no host in '" + text + "'");
    if (text.find(' ') != std::string::npos) throw UsageError(option + ": write the port as HOST:PORT");
    // The test for a closing colon sends "mail.example.org:" through the number check as well. Its
    // empty port fails there instead of passing for a port that was not written.
    if (!result.port.empty() || text.back() == ':') {
        int value = 0;
        const std::string& port = result.port;
        // from_chars skips no blanks and accepts no plus sign, and comparing end with the end of
        // the text refuses trailing characters, as in "25x". A number too large for int comes back
        // as an error, not as a wrapped value.
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
            throw UsageError(option + ": invalid port '" + port + "'");
        }
    }
    return result;
}

// An empty port is passed on as it is, so that --port can still supply one and ChosenTls can see
// that none was named.
void ParseServer(const std::string& text, SendOptions& options) {
    HostPort server = ParseHostPort(text, "--server");
    options.serverHost = std::move(server.host);
    options.serverPort = std::move(server.port);
}

// socks4://HOST[:PORT], socks5://[USER@]HOST[:PORT] or http://[USER@]HOST[:PORT], as curl writes
// them; the port is 1080 when none is written.
void ParseProxy(const std::string& text, SendOptions& options) {
    static const std::pair<const char*, int32_t> kSchemes[] = {{"socks4://", 0}, {"socks5://", 1}, {"http://", 2}};
    std::string rest;
    // No scheme is a prefix of another, so at most one entry matches and the loop needs no break.
    // The comparison is case-sensitive.
    for (const auto& [scheme, protocol] : kSchemes) {
        if (text.rfind(scheme, 0) != 0) continue;
        options.proxyProtocol = protocol;
        rest = text.substr(std::string_view(scheme).size());
    }
    // Relies on proxyProtocol being negative until a scheme has matched.
    if (options.proxyProtocol < 0) throw UsageError("--proxy: expected socks4://, socks5:// or http:// in '" + text + "'");
    if (const size_t at = rest.rfind('@'); at != std::string::npos) {
        if (options.proxyProtocol == 0) throw UsageError("--proxy: SOCKS4 carries no user name and password");
        options.proxyUser = rest.substr(0, at);
        // A colon here would mean USER:PASSWORD. Command lines can show up in process listings and
        // shell histories, so the password is refused in this form rather than split off.
        if (options.proxyUser.find(':') != std::string::npos) {
            throw UsageError("--proxy: the proxy password is read from QUILLPOST_PROXY_PASSWORD or the terminal, never from the command line");
        }
        rest.erase(0, at + 1);
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    HostPort proxy = ParseHostPort(rest, "--proxy");
    options.proxyHost = std::move(proxy.host);
    // The same default holds for all three schemes, HTTP CONNECT included.
    options.proxyPort = proxy.port.empty() ? "1080" : std::move(proxy.port);
}

// A header field name is printable ASCII without ":" (RFC 5322 2.2); neither part may hold a line
// break, which would end the field and start another one of the caller's making. The fields the
// message's own options write would be overwritten (or doubled) by them.
void CheckHeader(const std::string& field, const std::string& name, const std::string& value) {
    // The two bounds together refuse bytes above ASCII whether char is signed or not: such a byte
    // is negative in the first case and at least 128 in the second. An empty name passes this
    // loop, so the caller has to refuse it beforehand.
    for (const char c : name) {
        if (c <= 32 || c >= 127 || c == ':') throw UsageError("--header: not a header field name in '" + field + "'");
    }
    // Names are compared without regard to case, so "subject=Hi" is refused just as "Subject=Hi"
    // is.
    for (const char* own : {"Subject", "From", "To", "Cc", "Bcc"}) {
        if (EqualsIgnoreCase(name, own)) {
            throw UsageError("--header: set " + std::string(own) + " with --" + ToLowerAscii(own) + ", not --header");
        }
    }
    // A carriage return or a line feed alone is enough to refuse the value. An empty value is
    // accepted.
    if (value.find_first_of("\r\n") != std::string::npos) {
        throw UsageError("--header: the value of '" + name + "' holds a line break");
    }
}

// The words are matched in lower case only, unlike the values of --auth, --digest and --cipher,
// which are lowered first. kOpportunistic has no word of its own, because only ChosenTls produces
// it.
SendOptions::Tls ParseTls(const std::string& text) {
    if (text == "auto") return SendOptions::Tls::kAuto;
    if (text == "starttls") return SendOptions::Tls::kStartTls;
    if (text == "implicit") return SendOptions::Tls::kImplicit;
    if (text == "off") return SendOptions::Tls::kOff;
    throw UsageError("--tls: expected auto, starttls, implicit or off, got '" + text + "'");
}

// A text file: a folder reads as nothing and a NUL byte would end the text early, so either would
// send an empty or cut body.
std::string ReadBodyFile(const std::string& path, const std::string& option) {
    // With an error code argument, is_directory returns false for a path that does not exist
    // instead of throwing filesystem_error. The failed open below then reports it as a usage
    // error.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) throw UsageError(option + ": " + path + " is a folder, not a file");
    // Binary mode keeps the line ends as they stand in the file on every platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(option + ": cannot read " + path);
    std::ostringstream content;
    // Inserting the buffer of an empty file sets the fail state of content, but str() still
    // returns an empty string, so an empty file gives an empty text and no error.
    content << in.rdbuf();
    std::string text = content.str();
    if (text.find('\0') != std::string::npos) {
        throw UsageError(option + ": " + path + " holds NUL bytes, which a text body cannot carry (--attach sends a file as it is)");
    }
    return text;
}

// A whole number from first to last, or a usage error naming the option.
std::string NumberIn(const std::string& text, const std::string& option, int first, int last) {
    // Text that overflows int, has a unit behind it ("30s") or starts with a blank is refused
    // along with values outside the range.
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < first || value > last) {
        throw UsageError(option + ": expected a number from " + std::to_string(first) + " to " + std::to_string(last) +
                         ", got '" + text + "'");
    }
    // The caller gets the text as typed, not the parsed number; the parse serves only as a check.
    return text;
}

// The METHOD property of an iCalendar text (RFC 5545 3.7.2), REQUEST when it has none.
std::string CalendarMethod(const std::string& calendar) {
    // getline splits at line feeds only, so in a file with CRLF line ends each line still carries
    // its carriage return when it reaches Trim.
    std::istringstream lines(calendar);
    for (std::string line; std::getline(lines, line);) {
        // Matches only in upper case at the very start of a line; 7 is the length of "METHOD:".
        // "METHOD:CANCEL" gives "CANCEL", and a line with nothing after the colon is passed over
        // in favour of a later one.
        if (line.rfind("METHOD:", 0) == 0) {
            const std::string method = Trim(line.substr(7));
            if (!method.empty()) return method;
        }
    }
    return "REQUEST";
}

}  // namespace

// With envelopeRequired false, only the demands for a sender and for a recipient are dropped;
// every other check stays. Repeating a single-valued option keeps the last value, the list options
// collect theirs, and a second body is an error.
SendOptions ParseSendOptions(const std::vector<std::string>& arguments, bool envelopeRequired) {
    SendOptions options;
    bool bodyGiven = false;
    // Held apart from serverPort during the pass, so that it can be compared with the port of
    // --server whichever of the two comes first.
    std::string portOption;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Splits at the first "=" only: "--header=X-Tag=a" becomes the name "--header" and the
        // value "X-Tag=a". Short options are not split, so "-q=1" ends up as an unknown option.
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // Taking the next argument moves the loop's own index, so a branch must call this,
        // directly or through text() or line(), no more than once. The next argument is taken
        // whatever it looks like: "--subject --html" sets the subject to "--html". An empty value
        // after "=" counts as given.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
            return arguments[++i];
        };
        // "@FILE" for the text values; a one-line value leaves out the line end closing its file.
        auto text = [&]() { return ArgumentValue(value()); };
        auto line = [&]() { return OneLineArgumentValue(value()); };
        // Makes "--html=yes" an error instead of silently ignoring the value. Each option without
        // a value has to call it.
        auto flag = [&]() {
            if (inlineValue) throw UsageError(name + " takes no value");
        };
        // The separate bodyGiven flag is needed because an empty body is a valid one: after --body
        // "" the text is still empty, yet a second body option must be refused.
        auto setBody = [&](std::string text) {
            if (bodyGiven) throw UsageError("give either --body, --body-file or --html-file, once");
            bodyGiven = true;
            options.body = std::move(text);
        };

        // A later --server replaces host and port together, so the port of an earlier one does not
        // linger beside the new host.
        if (name == "--server") ParseServer(value(), options);
        else if (name == "--from") options.from = line();
        else if (name == "--to") options.to.push_back(line());
        else if (name == "--cc") options.cc.push_back(line());
        else if (name == "--bcc") options.bcc.push_back(line());
        else if (name == "--subject") options.subject = line();
        else if (name == "--port") portOption = NumberIn(value(), name, 1, 65535);
        else if (name == "--charset") {
            options.charset = value();
            if (options.charset.empty()) throw UsageError("--charset needs a name");
        }
        else if (name == "--timeout") options.timeout = NumberIn(value(), name, 1, 4294967);
        else if (name == "--body") setBody(text());
        else if (name == "--body-file") setBody(ReadBodyFile(value(), name));
        else if (name == "--html") { flag(); options.html = true; }
        else if (name == "--html-file") {
            // The path is stored first because it is used twice, and a second value() call would
            // consume another argument.
            const std::string path = value();
            setBody(ReadBodyFile(path, name));
            options.htmlFile = path;
            options.html = true;
        }
        else if (name == "--attach") options.attachments.push_back(value());
        else if (name == "--inline") options.inlines.push_back(value());
        else if (name == "--calendar") {
            options.calendarContent = ReadBodyFile(value(), name);
            options.calendarMethod = CalendarMethod(options.calendarContent);
        }
        else if (name == "--header") {
            // The whole NAME=VALUE goes through line() before it is split, so the "=" is looked
            // for in the expanded text.
            const std::string field = line();
            const size_t eq = field.find('=');
            // Splitting at the first "=" leaves later ones in the value: "X-Tag=a=b" gives "X-Tag"
            // and "a=b". The test for position 0 is what keeps out an empty name, which
            // CheckHeader would let through.
            if (eq == std::string::npos || eq == 0) throw UsageError("--header: expected NAME=VALUE, got '" + field + "'");
            CheckHeader(field, field.substr(0, eq), field.substr(eq + 1));
            options.headers.emplace_back(field.substr(0, eq), field.substr(eq + 1));
        }
        else if (name == "--user") options.user = value();
        else if (name == "--proxy") ParseProxy(value(), options);
        else if (name == "--tls") options.tls = ParseTls(value());
        else if (name == "--cafile") {
            options.caFile = value();
            // Opens the file only to find out now whether it can be read; the temporary stream
            // closes again at once. Whether it holds usable certificates is not checked here.
            if (!std::ifstream(options.caFile)) throw UsageError("--cafile: cannot read " + options.caFile);
        }
        else if (name == "--insecure") { flag(); options.insecure = true; }
        else if (name == "--auth") {
            // Stored in lower case, so "CRAM-MD5" is accepted and the later comparison with "auto"
            // holds for any spelling.
            options.auth = ToLowerAscii(value());
            static constexpr const char* kMechanisms[] = {"auto", "login", "plain", "cram-md5", "ntlm", "xoauth2"};
            if (std::find(std::begin(kMechanisms), std::end(kMechanisms), options.auth) == std::end(kMechanisms))
                throw UsageError("--auth: expected auto, login, plain, cram-md5, ntlm or xoauth2, got '" + options.auth + "'");
        }
        else if (name == "--log") options.logFile = value();
        else if (name == "--dry-run") { flag(); options.dryRun = true; }
        else if (name == "--quiet" || name == "-q") { flag(); options.quiet = true; }
        else if (name == "--verbose" || name == "-v") { flag(); options.verbose = true; }
        else if (name == "--dkim") {
            options.dkimSettings = value();
            // Only the empty path of "--dkim=" is refused at this point; the settings file is not
            // opened during parsing.
            if (options.dkimSettings.empty()) throw UsageError("--dkim needs a settings file");
        }
        else if (name == "--sign") options.signPfx = value();
        else if (name == "--encrypt-to") options.encryptTo.push_back(value());
        else if (name == "--digest") {
            options.digest = ToLowerAscii(value());
            if (options.digest != "sha256" && options.digest != "sha1")
                throw UsageError("--digest: expected sha256 or sha1, got '" + options.digest + "'");
        }
        else if (name == "--cipher") {
            static const std::pair<const char*, int32_t> kCiphers[] = {
                {"aes256", 5}, {"aes128", 4}, {"aes256-gcm", 6}, {"3des", 3}, {"rc2", 0}};
            const std::string cipher = ToLowerAscii(value());
            // The name is looked up in lower case and only its number is kept: "AES128" matches
            // "aes128" and stores 4. A new cipher needs an entry in the table and a mention in
            // both the error message and the help text.
            const auto* found = std::find_if(std::begin(kCiphers), std::end(kCiphers),
                                             [&](const auto& entry) { return cipher == entry.first; });
            if (found == std::end(kCiphers))
                throw UsageError("--cipher: expected aes256, aes128, aes256-gcm, 3des or rc2, got '" + cipher + "'");
            options.cipher = found->second;
        }
        else if (name == "--queue") { flag(); options.queue = true; }
        else if (name == "--pickup") {
            // The folder is optional: the next argument is one unless it is the next option.
            if (inlineValue) options.pickup = *inlineValue;
            else if (i + 1 < arguments.size() && arguments[i + 1].rfind("--", 0) != 0) options.pickup = arguments[++i];
            else options.pickup = std::string();
        }
        else if (name == "--help" || name == "-h") { flag(); options.help = true; }
        else if (name == "--password") throw UsageError("--password: the password is read from QUILLPOST_PASSWORD or the terminal, never from the command line");
        else throw UsageError("send: unknown option '" + name + "'");
    }
    // Leaves before the checks across options, so --help works without a sender or recipient. A
    // malformed option elsewhere on the line still throws, since the pass has to finish first.
    if (options.help) return options;
    if (!portOption.empty()) {
        // Naming the same port twice is allowed: --server mail:587 with --port 587 passes, with
        // --port 25 it is refused. When --server has no port, the one from --port is used.
        if (!options.serverPort.empty() && options.serverPort != portOption) {
            throw UsageError("--port " + portOption + " and --server ...:" + options.serverPort + " name two ports");
        }
        options.serverPort = portOption;
    }
    // Checked after the pass because --html or --html-file may follow --calendar.
    if (!options.calendarContent.empty() && !options.html) {
        throw UsageError("--calendar needs an HTML body (--html or --html-file) to stand beside");
    }
    // Counts how many of the three are set; --queue with --dry-run makes 2 and is refused. The
    // pickup folder is counted by has_value() because --pickup without a folder stores an empty
    // string, which still means the option was given.
    if (int(options.queue) + int(options.pickup.has_value()) + int(options.dryRun) > 1)
        throw UsageError("send: give at most one of --queue, --pickup and --dry-run");
    if (envelopeRequired && options.from.empty()) throw UsageError("send: --from is required");
    // An explicit "--auth auto" passes without a user, as it cannot be told from the default.
    if (options.auth != "auto" && options.user.empty()) throw UsageError("--auth needs --user");
    if (envelopeRequired && options.to.empty() && options.cc.empty() && options.bcc.empty()) {
        throw UsageError("send: at least one --to, --cc or --bcc is required");
    }
    // Only an explicit off conflicts; auto is let through. When both options are given, the
    // message names --insecure.
    if ((options.insecure || !options.caFile.empty()) && options.tls == SendOptions::Tls::kOff) {
        throw UsageError(std::string(options.insecure ? "--insecure" : "--cafile") + " needs TLS, but --tls is off");
    }
    return options;
}

// Needs options whose ports are already merged, as ParseSendOptions leaves them, since --port 465
// counts just like --server HOST:465. An explicit mode wins over the port: starttls on 465 stays
// starttls. In auto, a missing port or one such as 2525 gives kOpportunistic, so callers never get
// kAuto back.
SendOptions::Tls ChosenTls(const SendOptions& options) {
    if (options.tls != SendOptions::Tls::kAuto) return options.tls;
    if (options.serverPort == "465") return SendOptions::Tls::kImplicit;
    if (options.serverPort == "587") return SendOptions::Tls::kStartTls;
    return SendOptions::Tls::kOpportunistic;
}

}  // namespace quillpost::cli
