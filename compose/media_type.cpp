// Media types by file extension. The mime.types file stands where a file-type registry would: its
// entries win over the built-in table, which keeps the types this component has always written for
// the extensions the file does not list. A file is read once per path and kept for the process.
#include "compose/media_type.h"

#include "platform/text/text_util.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace quillpost {
namespace {

// Picks a media type from the last extension of a name. The lookup asks a types file first, then
// the built-in table, and falls back to a general binary type, so the caller gets a non-empty
// answer even for unknown names. Parsed files sit in a process-wide map keyed by path and guarded
// by a mutex, and the path is worked out anew on each lookup. Extensions carry their leading dot
// throughout, and both sources are matched without regard to case.
constexpr std::string_view kDefaultType = "application/octet-stream";
// A plain pointer, so that it can share a conditional expression with the result of getenv.
constexpr const char* kSystemTypesFile = "/etc/mime.types";

// Both views point at string literals, so rows own nothing and stay valid for the whole run.
struct TableRow {
    std::string_view extension;
    std::string_view type;
};

// Searched in order; the first row with the extension wins.
constexpr TableRow kContentTypeTable[] = {
    {".abs", "audio/x-mpeg"}, {".ai", "application/postscript"}, {".aif", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"}, {".aiff", "audio/x-aiff"}, {".aim", "application/x-aim"},
    {".art", "image/x-jg"}, {".asf", "video/x-ms-asf"}, {".asx", "video/x-ms-asf"}, {".au", "audio/basic"},
    {".avi", "video/x-msvideo"}, {".avx", "video/x-rad-screenplay"}, {".bcpio", "application/x-bcpio"},
    {".bin", "application/octet-stream"}, {".bmp", "image/bmp"}, {".body", "text/html"},
    {".cdf", "application/x-cdf"}, {".cer", "application/x-x509-ca-cert"}, {".class", "application/java"},
    {".cpio", "application/x-cpio"}, {".csh", "application/x-csh"}, {".css", "text/css"},
    {".dib", "image/bmp"}, {".doc", "application/msword"}, {".dtd", "text/plain"}, {".dv", "video/x-dv"},
    {".dvi", "application/x-dvi"}, {".eps", "application/postscript"}, {".etx", "text/x-setext"},
    {".exe", "application/octet-stream"}, {".gif", "image/gif"}, {".gtar", "application/x-gtar"},
    {".gz", "application/x-gzip"}, {".hdf", "application/x-hdf"}, {".hqx", "application/mac-binhex40"},
    {".htc", "text/x-component"}, {".htm", "text/html"}, {".html", "text/html"},
    {".hqx", "application/mac-binhex40"}, {".ief", "image/ief"}, {".jad", "text/vnd.sun.j2me.app-descriptor"},
    {".jar", "application/java-archive"}, {".java", "text/plain"}, {".jnlp", "application/x-java-jnlp-file"},
    {".jpe", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".jpg", "image/jpeg"}, {".js", "text/javascript"},
    {".jsf", "text/plain"}, {".jspf", "text/plain"}, {".kar", "audio/x-midi"}, {".latex", "application/x-latex"},
    {".m3u", "audio/x-mpegurl"}, {".mac", "image/x-macpaint"}, {".man", "application/x-troff-man"},
    {".me", "application/x-troff-me"}, {".mid", "audio/x-midi"}, {".midi", "audio/x-midi"},
    {".mif", "application/x-mif"}, {".mov", "video/quicktime"}, {".movie", "video/x-sgi-movie"},
    {".mp1", "audio/x-mpeg"}, {".mp2", "audio/x-mpeg"}, {".mp3", "audio/x-mpeg"}, {".mpa", "audio/x-mpeg"},
    {".mpe", "video/mpeg"}, {".mpeg", "video/mpeg"}, {".mpega", "audio/x-mpeg"}, {".mpg", "video/mpeg"},
    {".mpv2", "video/mpeg2"}, {".ms", "application/x-wais-source"}, {".nc", "application/x-netcdf"},
    {".oda", "application/oda"}, {".pbm", "image/x-portable-bitmap"}, {".pct", "image/pict"},
    {".pdf", "application/pdf"}, {".pgm", "image/x-portable-graymap"}, {".pic", "image/pict"},
    {".pict", "image/pict"}, {".pls", "audio/x-scpls"}, {".png", "image/png"},
    {".pnm", "image/x-portable-anymap"}, {".pnt", "image/x-macpaint"}, {".ppm", "image/x-portable-pixmap"},
    {".ps", "application/postscript"}, {".psd", "image/x-photoshop"}, {".qt", "video/quicktime"},
    {".qti", "image/x-quicktime"}, {".qtif", "image/x-quicktime"}, {".ras", "image/x-cmu-raster"},
    {".rgb", "image/x-rgb"}, {".rm", "application/vnd.rn-realmedia"}, {".roff", "application/x-troff"},
    {".rtf", "application/rtf"}, {".rtx", "text/richtext"}, {".sh", "application/x-sh"},
    {".shar", "application/x-shar"}, {".smf", "audio/x-midi"}, {".sit", "application/x-stuffit"},
    {".snd", "audio/basic"}, {".src", "application/x-wais-source"}, {".sv4cpio", "application/x-sv4cpio"},
    {".sv4crc", "application/x-sv4crc"}, {".swf", "application/x-shockwave-flash"}, {".t", "application/x-troff"},
    {".tar", "application/x-tar"}, {".tcl", "application/x-tcl"}, {".tex", "application/x-tex"},
    {".texi", "application/x-texinfo"}, {".texinfo", "application/x-texinfo"}, {".tif", "image/tiff"},
    {".tiff", "image/tiff"}, {".tr", "application/x-troff"}, {".tsv", "text/tab-separated-values"},
    {".txt", "text/plain"}, {".ulw", "audio/basic"}, {".ustar", "application/x-ustar"},
    {".xbm", "image/x-xbitmap"}, {".xml", "text/xml"}, {".xpm", "image/x-xpixmap"}, {".xsl", "text/xml"},
    {".xwd", "image/x-xwindowdump"}, {".wav", "audio/x-wav"}, {".svg", "image/svg+xml"},
    {".svgz", "image/svg+xml"}, {".wbmp", "image/vnd.wap.wbmp"}, {".wml", "text/vnd.wap.wml"},
    {".wmlc", "application/vnd.wap.wmlc"}, {".wmls", "text/vnd.wap.wmlscript"},
    {".wmlscriptc", "application/vnd.wap.wmlscriptc"}, {".wrl", "x-world/x-vrml"},
    {".z", "application/x-compress"}, {".zip", "application/zip"},
};

using TypesByExtension = std::unordered_map<std::string, std::string>;  // ".ext" lower case -> type

// mime.types lines: a type, then its extensions without dots; "#" starts a comment. The first line
// naming an extension wins.
TypesByExtension ReadTypesFile(const std::string& path) {
    // If the file cannot be opened, the first getline fails and the map stays empty, which the
    // caller treats like a file that lists nothing.
    TypesByExtension types;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // With no "#" in the line, find gives npos and substr keeps all of it. "text/html html htm
        // # web" is cut to "text/html html htm ".
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string type, extension;
        // Blank lines and lines holding just a comment have no first word and are skipped. A type
        // without extensions gets past this test but adds no entry.
        if (!(words >> type)) continue;
        while (words >> extension) types.emplace("." + ToLowerAscii(extension), type);
    }
    return types;
}

// Returns an empty string when the types file has no entry, which sends ContentTypeForName on to
// its table.
std::string RegistryType(const std::string& extension) {
    const char* configured = std::getenv("QUILLPOST_MIME_TYPES");
    // The variable replaces the system file and does not add to it: once it is set,
    // /etc/mime.types is not consulted unless it is the path named.
    const std::string path = configured ? configured : kSystemTypesFile;
    // A variable that is set but empty turns the file lookup off, leaving the built-in table to
    // decide.
    if (path.empty()) return {};
    static std::mutex lock;
    static std::map<std::string, TypesByExtension> files;
    // Held through the file read as well as the search, so two threads asking for the same new
    // path cannot both parse it; other lookups wait meanwhile.
    std::lock_guard<std::mutex> guard(lock);
    auto file = files.find(path);
    // An empty result is stored too, so a file that is missing at the first lookup is not tried
    // again, and later edits to a file go unseen until the process restarts.
    if (file == files.end()) file = files.emplace(path, ReadTypesFile(path)).first;
    // Keys were lower-cased on reading, so the extension must be as well: ".PDF" finds ".pdf".
    const auto found = file->second.find(ToLowerAscii(extension));
    // Returned by value, so the caller holds no reference into the shared map once the lock is
    // released.
    return found == file->second.end() ? std::string() : Trim(found->second);
}

}  // namespace

std::string ContentTypeForName(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A name without a dot has no extension to look up, so neither source is asked.
    if (dot == std::string_view::npos) return std::string(kDefaultType);
    // The dot stays in, as the keys of both sources start with one. "backup.tar.gz" gives ".gz",
    // so the table answers application/x-gzip if the file has no entry; a name ending in a dot
    // gives ".", which matches neither source.
    const std::string extension(name.substr(dot));
    std::string type = RegistryType(extension);
    // The table is searched only when the file gave nothing, so an entry in the file overrides the
    // built-in type for its extension.
    if (type.empty()) {
        for (const TableRow& row : kContentTypeTable) {
            if (EqualsIgnoreCase(row.extension, extension)) {
                type = row.type;
                break;
            }
        }
    }
    return type.empty() ? std::string(kDefaultType) : type;
}

}  // namespace quillpost
