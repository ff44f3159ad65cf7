// Whole files and URL downloads for the composer. A file is opened without blocking (following
// symbolic links: the caller named it), and only a regular file outside the kernel's virtual file
// systems is read; it is read to its end, so a file that shrinks meanwhile gives its real bytes and
// never a padded buffer. Downloads go through libcurl with its certificate and host checks on and
// its proxy environment variables honoured; the caller's limits bound their size and how long they
// may stall.
#include "compose/resource_read.h"

#include "platform/system/error_text.h"
#include "platform/text/text_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace quillpost {
namespace {

// Compared with the f_type that fstatfs reports. Files on these two file systems can pass as
// regular ones although the kernel makes up their content on reading, so the mode check alone
// would let them in.
constexpr long kProcSuperMagic = 0x9fa0;
constexpr long kSysfsMagic = 0x62656572;
constexpr size_t kReadChunk = 1 << 16;

// Error codes of the Internet download layer, kept because callers read them in the texts.
constexpr int32_t kInternetTimeout = 12002;
constexpr int32_t kInternetExtendedError = 12003;
constexpr int32_t kInternetInvalidUrl = 12005;
constexpr int32_t kInternetUnrecognizedScheme = 12006;
constexpr int32_t kInternetNameNotResolved = 12007;
constexpr int32_t kInternetCannotConnect = 12029;
constexpr int32_t kInternetConnectionAborted = 12030;
constexpr int32_t kInternetInvalidCa = 12045;
constexpr int32_t kInternetSecureFailure = 12157;

constexpr std::string_view kOpenTag = "[InternetOpenUrlA]";
constexpr std::string_view kReadTag = "[InternetReadFile]";

// Sole owner of one descriptor, closed on every return path of ReadFileToString. Copying is
// deleted because two owners would close the same number twice. A negative value from a failed
// open is held but not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The layout of a native error text with another description in front of the code line.
std::string DescribedError(std::string_view description, int32_t code, std::string_view tag) {
    // The longest result is 17 characters of label, 11 for the lowest int32_t, a space and the
    // terminator, 30 bytes in all.
    char line[48];
    std::snprintf(line, sizeof line, "NativeErrorCode: %d ", code);
    std::string text(description);
    text += "\r\n";
    text += line;
    text += tag;
    text += "\r\n";
    return text;
}

// Callers pass errno straight from the failed call, since a later library call could overwrite it.
// The number is turned into a Windows error code before the text is built.
std::string FileError(int error, std::string_view tag) {
    return NativeErrorText(static_cast<int32_t>(WinErrorFromErrno(error)), tag);
}

// Only results other than CURLE_OK come here, after FetchUrl has dealt with the size limit.
// Anything not listed, such as a receive error, is reported as 12030.
int32_t InternetCode(CURLcode result) {
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT: return kInternetTimeout;
    case CURLE_URL_MALFORMAT: return kInternetInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return kInternetUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST: case CURLE_COULDNT_RESOLVE_PROXY: return kInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kInternetCannotConnect;
    case CURLE_PEER_FAILED_VERIFICATION: case CURLE_SSL_CACERT_BADFILE: case CURLE_SSL_ISSUER_ERROR:
        return kInternetInvalidCa;
    case CURLE_SSL_CONNECT_ERROR: case CURLE_SSL_CERTPROBLEM: return kInternetSecureFailure;
    default: return kInternetConnectionAborted;
    }
}

// Must run before the first curl_easy_init, which would otherwise do the global setup itself. With
// call_once, threads that fetch at the same time wait until that setup is finished.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared between FetchUrl and AppendChunk through CURLOPT_WRITEDATA. bytes is borrowed and
// must outlive the transfer; tooLarge tells a stop at the limit from other failures, which curl's
// result code alone does not.
struct Download {
    std::string* bytes;
    size_t maxBytes;
    bool tooLarge = false;
};

size_t AppendChunk(char* data, size_t size, size_t count, void* context) {
    auto* download = static_cast<Download*>(context);
    const size_t length = size * count;
    // The limit is inclusive: with maxBytes 10 and 6 bytes held, a chunk of 4 is appended, while a
    // chunk of 5 is refused whole. Returning 0 for a non-empty chunk makes curl abort the transfer
    // with a write error.
    if (download->bytes->size() + length > download->maxBytes) {
        download->tooLarge = true;
        return 0;
    }
    download->bytes->append(data, length);
    return length;
}

// Addresses that untrusted HTML may not make us fetch from: this host, its links and the private
// networks behind it (RFC 1918, shared CGNAT space, unique-local IPv6), in IPv4 and IPv6 forms.
bool IsPrivateIpv4(uint32_t ip) {
    const auto in = [ip](uint32_t network, int bits) { return (ip >> (32 - bits)) == (network >> (32 - bits)); };
    return in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0x00000000, 8) || in(0x0A000000, 8) ||
           in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10);
}

bool IsLocalAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return IsPrivateIpv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // Masking off the lowest bit of the first byte accepts both 0xFC and 0xFD, the two halves of
    // the unique-local range fc00::/7.
    if (IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_LINKLOCAL(&ip) || IN6_IS_ADDR_UNSPECIFIED(&ip) ||
        IN6_IS_ADDR_SITELOCAL(&ip) || (ip.s6_addr[0] & 0xFE) == 0xFC)
        return true;
    // IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible (::a.b.c.d) forms reach the IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&ip) || IN6_IS_ADDR_V4COMPAT(&ip)) {
        uint32_t v4 = 0;
        std::memcpy(&v4, ip.s6_addr + 12, 4);
        return IsPrivateIpv4(ntohl(v4));
    }
    return false;
}

// Every connection curl opens, redirects included, passes here; a local address is never connected.
curl_socket_t OpenPublicSocket(void*, curlsocktype, curl_sockaddr* address) {
    if (IsLocalAddress(&address->addr)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

// Looks at the prefix alone, in either letter case; the rest of the URL is left for curl to judge.
bool IsUrlSource(std::string_view source) {
    return StartsWithIgnoreCase(source, "http://") || StartsWithIgnoreCase(source, "https://");
}

std::string EncodeUrlPath(std::string_view url) {
    const size_t slash = url.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == url.size()) return std::string(url);
    const std::string_view last = url.substr(slash + 1);
    if (last.find('%') != std::string_view::npos) return std::string(url);
    std::string encoded(url.substr(0, slash + 1));
    for (const char c : last) {
        // Without the unsigned conversion a byte such as 0xC3 could be negative and print as more
        // than two hex digits. The two UTF-8 bytes C3 A9 become "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < '!' || byte > '~') {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        } else {
            encoded += c;
        }
    }
    return encoded;
}

// bytes is replaced only after the whole file has been read, so a failure leaves the caller's
// value alone. An empty file is a success here, whereas FetchUrl treats an empty body as an error.
bool ReadFileToString(const std::string& path, std::string_view tag, std::string& bytes, std::string& errorText) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
    // can be checked.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        errorText = FileError(errno, tag);
        return false;
    }
    struct stat status {};
    struct statfs fileSystem {};
    // Both queries use the open descriptor rather than the path, so they describe the very file
    // that is read below, even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0 || ::fstatfs(file.get(), &fileSystem) != 0) {
        errorText = FileError(errno, tag);
        return false;
    }
    if (!S_ISREG(status.st_mode) || fileSystem.f_type == kProcSuperMagic || fileSystem.f_type == kSysfsMagic) {
        errorText = FileError(S_ISDIR(status.st_mode) ? EISDIR : EACCES, tag);
        return false;
    }
    std::string content;
    // The reported size is only a hint for the first allocation; the loop below decides where the
    // file ends.
    content.reserve(static_cast<size_t>(status.st_size));
    for (;;) {
        const size_t used = content.size();
        // room is never zero, so a read of 0 bytes can only mean the end of the file. If the
        // capacity is exactly 100 for a 100-byte file, the first read fills it, the second asks
        // for 65536 more and gets 0, and the resize brings the string back to 100.
        const size_t room = content.capacity() > used ? content.capacity() - used : kReadChunk;
        content.resize(used + room);
        const ssize_t got = ::read(file.get(), content.data() + used, room);
        if (got < 0 && errno == EINTR) {
            // Drops the zero bytes that resize added for the interrupted read; otherwise the next
            // pass would count them as content and read in behind them.
            content.resize(used);
            continue;
        }
        if (got < 0) {
            errorText = FileError(errno, tag);
            return false;
        }
        content.resize(used + static_cast<size_t>(got));
        if (got == 0) break;
    }
    bytes = std::move(content);
    return true;
}

// On failure errorText is set and bytes keeps its old value; on success bytes is replaced and
// errorText cleared. The outcome is checked in a fixed order: size limit, curl's result, HTTP
// status, empty body.
bool FetchUrl(std::string_view url, const FetchLimits& limits, std::string& bytes, std::string& errorText) {
    if (!IsUrlSource(url)) {
        errorText = DescribedError("The URL does not use a recognized protocol.", kInternetUnrecognizedScheme, kOpenTag);
        return false;
    }
    InitCurlOnce();
    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        errorText = NativeErrorText(win_error::kNotEnoughMemory, "[InternetOpen]");
        return false;
    }
    const std::string target = EncodeUrlPath(url);
    std::string body;
    Download download{&body, limits.maxBytes};
    char curlMessage[CURL_ERROR_SIZE] = "";
    // Whole seconds for the stall check, at least 1 because curl takes 0 as no check: 2500 ms
    // gives 2, 400 ms gives 1.
    const long seconds = static_cast<long>(limits.timeoutMs / 1000 > 0 ? limits.timeoutMs / 1000 : 1);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Microsoft Internet Explorer");
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Applies to redirect targets, so a server cannot send the download on to another scheme such
    // as file or ftp.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, limits.followRedirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which would affect the whole process when
    // several threads are running.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeoutMs));
    // Together with the next option this ends a transfer that stays below one byte per second for
    // that many seconds. No total time is set, so a slow but steady download may take longer than
    // timeoutMs.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, seconds);
    // Lets curl give up early when the server announces a larger size; AppendChunk enforces the
    // same limit on the bytes that really arrive, announced or not.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendChunk);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curlMessage);
    if (!limits.allowLocalHosts) curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, OpenPublicSocket);
    // The trust store the rest of the component uses: SSL_CERT_FILE and SSL_CERT_DIR when they name
    // one (Debian's libcurl reads neither by itself).
    if (const char* trustFile = std::getenv("SSL_CERT_FILE"); trustFile && *trustFile)
        curl_easy_setopt(handle, CURLOPT_CAINFO, trustFile);
    if (const char* trustDir = std::getenv("SSL_CERT_DIR"); trustDir && *trustDir)
        curl_easy_setopt(handle, CURLOPT_CAPATH, trustDir);

    const CURLcode result = curl_easy_perform(handle);
    // Stays 0 when no response arrived, which selects the open tag rather than the read tag for a
    // curl error below.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Comes before the general error branch because a stop by AppendChunk also shows up as a
    // failed result, and its write error text would not mention the limit.
    if (download.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        errorText = DescribedError("The download is larger than " + std::to_string(limits.maxBytes) + " bytes.",
                                   kInternetConnectionAborted, kReadTag);
        return false;
    }
    if (result != CURLE_OK) {
        const std::string description = *curlMessage ? curlMessage : curl_easy_strerror(result);
        if (result == CURLE_COULDNT_CONNECT && !limits.allowLocalHosts) {
            errorText = DescribedError("The address of the host is not a public one: " + description,
                                       kInternetCannotConnect, kOpenTag);
        } else {
            errorText = DescribedError(description, InternetCode(result), status == 0 ? kOpenTag : kReadTag);
        }
        return false;
    }
    // With followRedirects off, a 302 is a completed transfer for curl and is turned into an error
    // here.
    if (status < 200 || status > 299) {
        errorText = DescribedError("The server answered with HTTP status " + std::to_string(status) + ".",
                                   kInternetExtendedError, kOpenTag);
        return false;
    }
    if (body.empty()) {
        errorText = DescribedError("The download is empty.", win_error::kHandleEof, kReadTag);
        return false;
    }
    bytes = std::move(body);
    errorText.clear();
    return true;
}

}  // namespace quillpost
