// Windows error numbering, message texts and the native error text.
#include "platform/system/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace quillpost {
namespace {

// Checks the Windows error numbering against tables of expected pairs: the text for a code, that
// text combined with the number and a caller's tag, and the translation of errno and resolver
// results into the same codes. The combined form starts with the system text, and for a code
// without text it consists of the NativeErrorCode line alone.
TEST(ErrorText, NativeErrorText) {
    // The tag arrives with its brackets already on, and an empty one also drops the space before
    // it.
    struct Case {
        int32_t code;
        const char* tag;
        const char* text;
    } cases[] = {
        {87, "[FileName]", "The parameter is incorrect.\r\nNativeErrorCode: 87 [FileName]\r\n"},
        {2, "", "The system cannot find the file specified.\r\nNativeErrorCode: 2\r\n"},
        {3, "[SaveMail.FileName]", "The system cannot find the path specified.\r\nNativeErrorCode: 3 [SaveMail.FileName]\r\n"},
        {231, "[SendMailToQueue]", "All pipe instances are busy.\r\nNativeErrorCode: 231 [SendMailToQueue]\r\n"},
        {11001, "[QueryServer]", "No such host is known.\r\nNativeErrorCode: 11001 [QueryServer]\r\n"},
        {123456, "[Stream]", "NativeErrorCode: 123456 [Stream]\r\n"},
        {99999, "", "NativeErrorCode: 99999\r\n"},
        {-2147024891, "[FileName]", "Access is denied.\r\nNativeErrorCode: -2147024891 [FileName]\r\n"},
        {-1, "", "NativeErrorCode: -1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The row -2147024891 is 0x80070005, an HRESULT wrapping code 5: the text is that of 5,
        // while the number is printed as it was passed, sign included.
        EXPECT_EQ(NativeErrorText(c.code, c.tag), c.text);
    }
}

TEST(ErrorText, EveryNamedCodeHasOneLineOfText) {
    using namespace win_error;
    // Listed by hand, so a newly named code is checked only after it is added here.
    const uint32_t codes[] = {
        kSuccess, kInvalidFunction, kFileNotFound, kPathNotFound, kTooManyOpenFiles, kAccessDenied,
        kInvalidHandle, kNotEnoughMemory, kOutOfMemory, kWriteProtect, kSharingViolation, kHandleEof,
        kNotSupported, kFileExists, kInvalidParameter, kBrokenPipe, kDiskFull, kInvalidName, kDirNotEmpty,
        kAlreadyExists, kFilenameExcedRange, kBadPipe, kPipeBusy, kNoData, kPipeNotConnected, kMoreData,
        kDirectory, kOperationAborted, kIoPending, kNoUnicodeTranslation, kTimeout, kWsaEintr, kWsaEbadf,
        kWsaEacces, kWsaEfault, kWsaEinval, kWsaEmfile, kWsaEwouldblock, kWsaEinprogress, kWsaEalready,
        kWsaEnotsock, kWsaEafnosupport, kWsaEaddrinuse, kWsaEaddrnotavail, kWsaEnetdown, kWsaEnetunreach,
        kWsaEconnaborted, kWsaEconnreset, kWsaEnobufs, kWsaEisconn, kWsaEnotconn, kWsaEshutdown,
        kWsaEtimedout, kWsaEconnrefused, kWsaEhostunreach, kWsaHostNotFound, kWsaTryAgain, kWsaNoRecovery,
        kWsaNoData, kDnsServerFailure, kDnsNameError, kDnsNoRecords};
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        const std::string text = SystemMessageText(code);
        // Four is one character of text plus ".\r\n". Stopping here also protects the substr
        // below, where size() - 3 would wrap around for a shorter string.
        ASSERT_GE(text.size(), 4u);
        EXPECT_EQ(text.substr(text.size() - 3), ".\r\n");
        // The first line feed has to be the last character, which rules out texts of several
        // lines.
        EXPECT_EQ(text.find('\n'), text.size() - 1);
    }
    EXPECT_EQ(SystemMessageText(10060),
              "A connection attempt failed because the connected party did not properly respond after a period of "
              "time, or established connection failed because connected host has failed to respond.\r\n");
    EXPECT_EQ(SystemMessageText(10061),
              "No connection could be made because the target machine actively refused it.\r\n");
    EXPECT_EQ(SystemMessageText(5), "Access is denied.\r\n");
    // An unknown code gives an empty string, not a placeholder.
    EXPECT_EQ(SystemMessageText(424242), "");
}

TEST(ErrorText, ErrnoAndResolverMapping) {
    struct Case {
        int error;
        uint32_t code;
    } errnos[] = {
        {0, 0},          {ENOENT, 2},          {ENOTDIR, 3},        {EACCES, 5},         {EPERM, 5},
        {EISDIR, 5},     {EEXIST, 80},         {EINVAL, 87},        {ENOSPC, 112},       {ENAMETOOLONG, 206},
        {EMFILE, 4},     {ENOMEM, 8},          {EPIPE, 109},        {ETIMEDOUT, 10060},  {ECONNREFUSED, 10061},
        {ECONNRESET, 10054}, {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051}, {EADDRNOTAVAIL, 10049},
        {EADDRINUSE, 10048}, {EINPROGRESS, 10036}, {EWOULDBLOCK, 10035}, {ENOTEMPTY, 145},
    };
    // Several errno values share a code, as EACCES, EPERM and EISDIR all give 5, so the mapping
    // cannot be reversed. The streamed value names the failing row.
    for (const auto& c : errnos) EXPECT_EQ(WinErrorFromErrno(c.error), c.code) << c.error;

    struct GaiCase {
        int status;
        uint32_t code;
    } statuses[] = {{0, 0}, {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_MEMORY, 8},
                    {EAI_FAMILY, 10047}};
    // Resolver failures get codes of their own, except where a general one fits: EAI_MEMORY gives
    // 8, just as ENOMEM does.
    for (const auto& c : statuses) EXPECT_EQ(WinErrorFromGai(c.status), c.code) << c.status;
    // EAI_SYSTEM means the real cause is in errno, so it is set directly before the call;
    // ECONNREFUSED must then give 10061, as in the errno table.
    errno = ECONNREFUSED;
    EXPECT_EQ(WinErrorFromGai(EAI_SYSTEM), 10061u);
}

}  // namespace
}  // namespace quillpost
