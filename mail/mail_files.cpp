// The Mail object's file-system helpers: creating a folder with every missing level of its path, and
// deleting a file. Paths are absolute POSIX paths in UTF-8; network paths are refused.
#include "mail/cmail.h"
#include "mail/property_access.h"
#include "platform/system/path_limit.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quillpost {

namespace {

// 0 when path is a folder afterwards, 1 when it is a file or cannot be made.
int32_t MakeFolder(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : 1;
    const size_t parent = path.rfind('/');
    if (parent != std::string::npos && parent > 0 && MakeFolder(path.substr(0, parent)) != 0) return 1;
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST ? 0 : 1;
}

}  // namespace

HRESULT CMail::CreateFolder(BSTR FolderName, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (!FolderName || PathTooLong(Utf8FromBstr(FolderName))) return S_OK;
    std::string path = Utf8FromBstr(FolderName);
    // An absolute path below the root; "//" and "\\" start network paths.
    if (path.size() < 2 || path[0] != '/' || path[1] == '/') return S_OK;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    *pVal = MakeFolder(path);
    return S_OK;
}

HRESULT CMail::DeleteFile(BSTR FileName, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (!FileName || PathTooLong(Utf8FromBstr(FileName))) return S_OK;
    *pVal = ::unlink(Utf8FromBstr(FileName).c_str()) == 0 ? 0 : 1;
    return S_OK;
}

}  // namespace quillpost
