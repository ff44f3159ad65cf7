// Reading the bytes of an attachment, an inline part or an imported body: whole regular files, and
// http:// or https:// URLs over libcurl. Failures come back as a native error text with the tag
// the caller names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

// Whether a source names a URL to download: "http://" or "https://", letter case ignored. Anything
// else, a file called "httpd.conf" included, is a file path.
bool IsUrlSource(std::string_view source);

// The last path segment percent-escaped (bytes below "!" or above "~" as "%XX"), unless the URL has
// no "/", ends with one, or that segment already holds a "%".
std::string EncodeUrlPath(std::string_view url);

// The whole content of a regular file, read to its end; a symbolic link is followed to its file.
// Folders, FIFOs, devices and kernel files (/proc, /sys) are refused, so reading never blocks or runs on.
// On failure, errorText is the native error text with the tag.
bool ReadFileToString(const std::string& path, std::string_view tag, std::string& bytes, std::string& errorText);

struct FetchLimits {
    size_t maxBytes = size_t{256} << 20;
    uint32_t timeoutMs = 60000;         // connecting, and the longest stretch without data
    bool allowLocalHosts = true;        // false: no loopback, link-local or private-network address is
                                        // connected to, whatever a name resolves to or a redirect names
    bool followRedirects = true;        // false: a redirect is a failure
};

// Downloads url (after EncodeUrlPath) with certificate and host checks on. Only a complete 2xx answer
// with at least one byte counts: another status, a transfer error, a body cut short, a time-out or
// more than maxBytes fail, with errorText saying why.
bool FetchUrl(std::string_view url, const FetchLimits& limits, std::string& bytes, std::string& errorText);

}  // namespace quillpost
