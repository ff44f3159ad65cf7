// System error codes in the Windows numbering, their standard English texts, and the native
// error text the component puts into its error descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

namespace win_error {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kTooManyOpenFiles = 4;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInvalidData = 13;
constexpr uint32_t kOutOfMemory = 14;
constexpr uint32_t kWriteProtect = 19;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kHandleEof = 38;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kBrokenPipe = 109;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kDirNotEmpty = 145;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kFilenameExcedRange = 206;
constexpr uint32_t kFileTooLarge = 223;
constexpr uint32_t kBadPipe = 230;
constexpr uint32_t kPipeBusy = 231;
constexpr uint32_t kNoData = 232;
constexpr uint32_t kPipeNotConnected = 233;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kDirectory = 267;
constexpr uint32_t kOperationAborted = 995;
constexpr uint32_t kIoPending = 997;
constexpr uint32_t kNoUnicodeTranslation = 1113;
constexpr uint32_t kTimeout = 1460;
constexpr uint32_t kWsaEintr = 10004;
constexpr uint32_t kWsaEbadf = 10009;
constexpr uint32_t kWsaEacces = 10013;
constexpr uint32_t kWsaEfault = 10014;
constexpr uint32_t kWsaEinval = 10022;
constexpr uint32_t kWsaEmfile = 10024;
constexpr uint32_t kWsaEwouldblock = 10035;
constexpr uint32_t kWsaEinprogress = 10036;
constexpr uint32_t kWsaEalready = 10037;
constexpr uint32_t kWsaEnotsock = 10038;
constexpr uint32_t kWsaEafnosupport = 10047;
constexpr uint32_t kWsaEaddrinuse = 10048;
constexpr uint32_t kWsaEaddrnotavail = 10049;
constexpr uint32_t kWsaEnetdown = 10050;
constexpr uint32_t kWsaEnetunreach = 10051;
constexpr uint32_t kWsaEconnaborted = 10053;
constexpr uint32_t kWsaEconnreset = 10054;
constexpr uint32_t kWsaEnobufs = 10055;
constexpr uint32_t kWsaEisconn = 10056;
constexpr uint32_t kWsaEnotconn = 10057;
constexpr uint32_t kWsaEshutdown = 10058;
constexpr uint32_t kWsaEtimedout = 10060;
constexpr uint32_t kWsaEconnrefused = 10061;
constexpr uint32_t kWsaEhostunreach = 10065;
constexpr uint32_t kWsaHostNotFound = 11001;
constexpr uint32_t kWsaTryAgain = 11002;
constexpr uint32_t kWsaNoRecovery = 11003;
constexpr uint32_t kWsaNoData = 11004;
constexpr uint32_t kDnsServerFailure = 9002;
constexpr uint32_t kDnsNameError = 9003;
constexpr uint32_t kDnsNoRecords = 9501;
constexpr uint32_t kDnsBadPacket = 9502;
constexpr uint32_t kDnsInvalidNameChar = 9560;
// Ours, not the system's: bit 29 marks a code an application defines.
constexpr uint32_t kDnsNullMx = 0x20000000 | 7505;
}  // namespace win_error

// errno -> Windows error code; socket errnos map to the Winsock numbers (ETIMEDOUT -> 10060, ...).
uint32_t WinErrorFromErrno(int error);
// getaddrinfo status -> Winsock resolver code (EAI_NONAME -> 11001, ...).
uint32_t WinErrorFromGai(int status);

// The standard English text of a code, ending in CR LF; empty when there is none.
std::string SystemMessageText(uint32_t code);

// System text, then "NativeErrorCode: %d %s" (or without the tag when it is empty), then CR LF.
std::string NativeErrorText(int32_t code, std::string_view tag = {});

}  // namespace quillpost
