// System error codes in the Windows numbering: errno and resolver statuses mapped onto them, their
// standard English (United States) message texts, and the native error text built from both.
// Only the codes listed in error_text.h have a text; every other code has none.
#include "platform/system/error_text.h"

#include <cerrno>
#include <cstdio>
#include <netdb.h>

namespace quillpost {
namespace {

struct MessageRow {
    uint32_t code;
    const char* text;
};

constexpr MessageRow kMessages[] = {
    {win_error::kSuccess, "The operation completed successfully."},
    {win_error::kInvalidFunction, "Incorrect function."},
    {win_error::kFileNotFound, "The system cannot find the file specified."},
    {win_error::kPathNotFound, "The system cannot find the path specified."},
    {win_error::kTooManyOpenFiles, "The system cannot open the file."},
    {win_error::kAccessDenied, "Access is denied."},
    {win_error::kInvalidHandle, "The handle is invalid."},
    {win_error::kNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {win_error::kInvalidData, "The data is invalid."},
    {win_error::kOutOfMemory, "Not enough memory resources are available to complete this operation."},
    {win_error::kWriteProtect, "The media is write protected."},
    {win_error::kSharingViolation, "The process cannot access the file because it is being used by another process."},
    {win_error::kHandleEof, "Reached the end of the file."},
    {win_error::kNotSupported, "The request is not supported."},
    {win_error::kFileExists, "The file exists."},
    {win_error::kInvalidParameter, "The parameter is incorrect."},
    {win_error::kBrokenPipe, "The pipe has been ended."},
    {win_error::kDiskFull, "There is not enough space on the disk."},
    {win_error::kInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {win_error::kDirNotEmpty, "The directory is not empty."},
    {win_error::kAlreadyExists, "Cannot create a file when that file already exists."},
    {win_error::kFilenameExcedRange, "The filename or extension is too long."},
    {win_error::kFileTooLarge, "The file size exceeds the limit allowed and cannot be saved."},
    {win_error::kBadPipe, "The pipe state is invalid."},
    {win_error::kPipeBusy, "All pipe instances are busy."},
    {win_error::kNoData, "The pipe is being closed."},
    {win_error::kPipeNotConnected, "No process is on the other end of the pipe."},
    {win_error::kMoreData, "More data is available."},
    {win_error::kDirectory, "The directory name is invalid."},
    {win_error::kOperationAborted,
     "The I/O operation has been aborted because of either a thread exit or an application request."},
    {win_error::kIoPending, "Overlapped I/O operation is in progress."},
    {win_error::kNoUnicodeTranslation,
     "No mapping for the Unicode character exists in the target multi-byte code page."},
    {win_error::kTimeout, "This operation returned because the timeout period expired."},
    {win_error::kDnsServerFailure, "DNS server failure."},
    {win_error::kDnsNameError, "DNS name does not exist."},
    {win_error::kDnsNoRecords, "No records found for given DNS query."},
    {win_error::kDnsBadPacket, "Bad DNS packet."},
    {win_error::kDnsInvalidNameChar, "DNS name contains an invalid character."},
    {win_error::kDnsNullMx, "The domain accepts no mail (its MX record is the null MX \".\")."},
    {win_error::kWsaEintr, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {win_error::kWsaEbadf, "The file handle supplied is not valid."},
    {win_error::kWsaEacces, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {win_error::kWsaEfault,
     "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {win_error::kWsaEinval, "An invalid argument was supplied."},
    {win_error::kWsaEmfile, "Too many open sockets."},
    {win_error::kWsaEwouldblock, "A non-blocking socket operation could not be completed immediately."},
    {win_error::kWsaEinprogress, "A blocking operation is currently executing."},
    {win_error::kWsaEalready,
     "An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {win_error::kWsaEnotsock, "An operation was attempted on something that is not a socket."},
    {win_error::kWsaEafnosupport, "An address incompatible with the requested protocol was used."},
    {win_error::kWsaEaddrinuse,
     "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {win_error::kWsaEaddrnotavail, "The requested address is not valid in its context."},
    {win_error::kWsaEnetdown, "A socket operation encountered a dead network."},
    {win_error::kWsaEnetunreach, "A socket operation was attempted to an unreachable network."},
    {win_error::kWsaEconnaborted, "An established connection was aborted by the software in your host machine."},
    {win_error::kWsaEconnreset, "An existing connection was forcibly closed by the remote host."},
    {win_error::kWsaEnobufs,
     "An operation on a socket could not be performed because the system lacked sufficient buffer space or "
     "because a queue was full."},
    {win_error::kWsaEisconn, "A connect request was made on an already connected socket."},
    {win_error::kWsaEnotconn,
     "A request to send or receive data was disallowed because the socket is not connected and (when sending on a "
     "datagram socket using a sendto call) no address was supplied."},
    {win_error::kWsaEshutdown,
     "A request to send or receive data was disallowed because the socket had already been shut down in that "
     "direction with a previous shutdown call."},
    {win_error::kWsaEtimedout,
     "A connection attempt failed because the connected party did not properly respond after a period of time, or "
     "established connection failed because connected host has failed to respond."},
    {win_error::kWsaEconnrefused, "No connection could be made because the target machine actively refused it."},
    {win_error::kWsaEhostunreach, "A socket operation was attempted to an unreachable host."},
    {win_error::kWsaHostNotFound, "No such host is known."},
    {win_error::kWsaTryAgain,
     "This is usually a temporary error during hostname resolution and means that the local server did not "
     "receive a response from an authoritative server."},
    {win_error::kWsaNoRecovery, "A non-recoverable error occurred during a database lookup."},
    {win_error::kWsaNoData, "The requested name is valid, but no data of the requested type was found."},
    // The cryptography codes of certificate and key handling.
    {86, "The specified network password is not correct."},
    {0x80090008, "Invalid algorithm specified."},
    {0x80090020, "An internal error occurred."},
    {0x80092002, "An error occurred during encode or decode operation."},
    {0x80092004, "Cannot find object or property."},
};

// An HRESULT that wraps a Windows error code (facility 7) has that code's text, as on the platform.
constexpr uint32_t kFacilityWin32Mask = 0xFFFF0000;
constexpr uint32_t kFacilityWin32 = 0x80070000;

}  // namespace

uint32_t WinErrorFromErrno(int error) {
    using namespace win_error;
    switch (error) {
    case 0: return kSuccess;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES: case EPERM: return kAccessDenied;
    // Opening a folder as a file is refused on the platform as access denied.
    case EISDIR: return kAccessDenied;
    case EROFS: return kWriteProtect;
    case EBUSY: case ETXTBSY: return kSharingViolation;
    case EEXIST: return kFileExists;
    case EINVAL: return kInvalidParameter;
    case ENOSPC: case EDQUOT: return kDiskFull;
    case ENAMETOOLONG: return kFilenameExcedRange;
    case ENOTEMPTY: return kDirNotEmpty;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    case ENOMEM: return kNotEnoughMemory;
    case EBADF: return kInvalidHandle;
    case EPIPE: return kBrokenPipe;
    case ENOSYS: case EOPNOTSUPP: return kNotSupported;
    case ECANCELED: return kOperationAborted;
    case EILSEQ: return kNoUnicodeTranslation;
    case EINTR: return kWsaEintr;
    case EFAULT: return kWsaEfault;
    case EWOULDBLOCK: return kWsaEwouldblock;
    case EINPROGRESS: return kWsaEinprogress;
    case EALREADY: return kWsaEalready;
    case ENOTSOCK: return kWsaEnotsock;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ECONNABORTED: return kWsaEconnaborted;
    case ECONNRESET: return kWsaEconnreset;
    case ENOBUFS: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case EHOSTUNREACH: case EHOSTDOWN: return kWsaEhostunreach;
    default: return kInvalidFunction;
    }
}

uint32_t WinErrorFromGai(int status) {
    using namespace win_error;
    switch (status) {
    case 0: return kSuccess;
    case EAI_NONAME: return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWsaNoData;
#endif
    case EAI_FAMILY: return kWsaEafnosupport;
    case EAI_MEMORY: return kNotEnoughMemory;
    case EAI_SYSTEM: return WinErrorFromErrno(errno);
    default: return kWsaEinval;
    }
}

std::string SystemMessageText(uint32_t code) {
    if ((code & kFacilityWin32Mask) == kFacilityWin32) code &= ~kFacilityWin32Mask;
    for (const auto& row : kMessages)
        if (row.code == code) return std::string(row.text) + "\r\n";
    return {};
}

std::string NativeErrorText(int32_t code, std::string_view tag) {
    char line[48];
    std::snprintf(line, sizeof line, "NativeErrorCode: %d", code);
    std::string text = SystemMessageText(static_cast<uint32_t>(code)) + line;
    if (!tag.empty()) {
        text += ' ';
        text += tag;
    }
    return text + "\r\n";
}

}  // namespace quillpost
