// The component's registration keys, the rewrite of the registration file, and the three
// registration exports. Registry keys are matched ignoring letter case, as the registry does.
#include "component/registration.h"

#include "component/class_registry.h"
#include "platform/system/atomic_file.h"
#include "platform/system/error_text.h"
#include "platform/system/read_file.h"
#include "platform/system/system_info.h"
#include "platform/text/text_util.h"

#include <quillpost/module.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace quillpost {
namespace {

// Registers and unregisters the component by editing a text file that plays the part of the
// registry's classes root. The exports choose a scope and call UpdateRegistration, which reads the
// scope's file, has RewriteRegistration compute the new text, and then replaces or deletes the
// file. Removal goes by the roots from ComponentRoots and adding by the list from ComponentKeys,
// so the two must stay in step: a key written outside those roots would survive unregistration and
// be duplicated by the next registration.
constexpr std::string_view kFileName = "registration";
constexpr std::string_view kHeader =
    "; Quillpost component registration, written by DllRegisterServer and DllInstall.\n"
    "; One [key] per section; \"@\" is the key's default value, other lines are named values.\n";

// A nonzero code keeps its low 16 bits under the Win32 facility: 2 becomes 0x80070002.
HRESULT HresultFromWin32(uint32_t code) { return code == 0 ? S_OK : MakeHresult(0x80070000u | (code & 0xFFFFu)); }


// One section of the file. Values are written in the order they stand here, and a key without
// values still gets its section line.
struct Key {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;  // "@" for the default value
};

// Every key the component writes, in the order it writes them: the AppID, then each class.
std::vector<Key> ComponentKeys(std::string_view modulePath) {
    const std::string module(modulePath);
    const std::string appId = GuidText(APPID_QuillpostObj);
    const std::string libId = GuidText(LIBID_QuillpostObjLib);
    std::vector<Key> keys = {
        {"AppID\\" + appId, {{"@", "QuillpostObj"}}},
        {"AppID\\QuillpostObj.DLL", {{"AppID", appId}}},
    };
    // Each class is reachable three ways: the versioned ProgID and the plain ProgID both lead to
    // the class id, and the class id names both ProgIDs and the module to load.
    for (const ClassEntry& entry : Classes()) {
        const std::string clsid = GuidText(*entry.clsid);
        const std::string description(entry.description);
        const std::string versioned(entry.versionedProgId);
        const std::string progId(entry.progId);
        const std::string classKey = "CLSID\\" + clsid;
        keys.push_back({versioned, {{"@", description}}});
        keys.push_back({versioned + "\\CLSID", {{"@", clsid}}});
        keys.push_back({progId, {{"@", description}}});
        keys.push_back({progId + "\\CLSID", {{"@", clsid}}});
        keys.push_back({progId + "\\CurVer", {{"@", versioned}}});
        keys.push_back({classKey, {{"@", description}}});
        keys.push_back({classKey + "\\ProgID", {{"@", versioned}}});
        keys.push_back({classKey + "\\VersionIndependentProgID", {{"@", progId}}});
        // A key whose presence alone carries the meaning, hence no values.
        keys.push_back({classKey + "\\Programmable", {}});
        keys.push_back({classKey + "\\InprocServer32", {{"@", module}, {"ThreadingModel", std::string(entry.threadingModel)}}});
        keys.push_back({classKey + "\\TypeLib", {{"@", libId}}});
    }
    const std::string libKey = "TypeLib\\" + libId + "\\1.0";
    keys.push_back({libKey, {{"@", "QuillpostObj ActiveX Object 1.0 Type Library"}}});
    keys.push_back({libKey + "\\0\\linux", {{"@", module}}});
    keys.push_back({libKey + "\\FLAGS", {{"@", "0"}}});
    // The help folder is the module's own: "/usr/lib/a.so" gives "/usr/lib". A path without a
    // slash gives an empty value.
    const size_t slash = module.rfind('/');
    keys.push_back({libKey + "\\HELPDIR", {{"@", slash == std::string::npos ? std::string() : module.substr(0, slash)}}});
    return keys;
}

// The keys unregistration removes with everything under them.
std::vector<std::string> ComponentRoots() {
    // The type library's root stops at its id, above the "\1.0" that ComponentKeys writes, so
    // removal takes whatever version stands under it.
    std::vector<std::string> roots = {"AppID\\" + GuidText(APPID_QuillpostObj), "AppID\\QuillpostObj.DLL",
                                      "TypeLib\\" + GuidText(LIBID_QuillpostObjLib)};
    for (const ClassEntry& entry : Classes()) {
        roots.emplace_back(entry.versionedProgId);
        roots.emplace_back(entry.progId);
        roots.push_back("CLSID\\" + GuidText(*entry.clsid));
    }
    return roots;
}

// A key belongs to the component when it equals a root or lies below one. The backslash test keeps
// siblings apart: with root "AppID\X", "AppID\X\Y" matches but "AppID\XY" does not. The size test
// must come first, as it keeps the index inside the key.
bool IsComponentKey(std::string_view key, const std::vector<std::string>& roots) {
    for (const std::string& root : roots) {
        if (EqualsIgnoreCase(key, root)) return true;
        if (key.size() > root.size() && key[root.size()] == '\\' && StartsWithIgnoreCase(key, root)) return true;
    }
    return false;
}

// The path of the loaded library (or of the program it is linked into).
std::string ModulePath() {
    Dl_info info{};
    // The address of a function in this module lets the loader tell which file it came from. An
    // empty result makes UpdateRegistration refuse to register.
    if (dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) == 0 || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    // Symbolic links are resolved where possible; otherwise the loader's own name for the file is
    // used, which need not be absolute.
    if (!realpath(info.dli_fname, resolved)) return info.dli_fname;
    return resolved;
}

// Makes one level only, so the parent must exist. A path that is already there counts as success,
// which lets callers run it over every level without looking first.
uint32_t MakeFolder(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return 0;
    return errno == ENOENT ? win_error::kPathNotFound : WinErrorFromErrno(errno);
}

// "user" in any letter case; the command line is UTF-16, so only ASCII letters can match.
bool IsUserCommandLine(const OLECHAR* commandLine) {
    if (!commandLine) return false;
    std::string narrow;
    for (const OLECHAR* c = commandLine; *c; ++c) {
        // The length test bounds the work on long input: at most five characters are gathered,
        // enough for "users" to fail the comparison.
        if (*c > 0x7F || narrow.size() > 4) return false;
        narrow.push_back(static_cast<char>(*c));
    }
    return EqualsIgnoreCase(narrow, "user");
}

}  // namespace

// The text is 38 characters and a terminator, so 40 bytes hold it. Hex digits are upper case, but
// key matching ignores case.
std::string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string RegistrationFilePath(RegistrationScope scope) {
    if (scope == RegistrationScope::kMachine) return "/etc/quillpost/" + std::string(kFileName);
    // The XDG base folder counts only as an absolute path; otherwise ~/.config.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::string(config) + "/quillpost/" + std::string(kFileName);
    }
    // Without a home folder the path is empty, which UpdateRegistration turns into a
    // file-not-found failure.
    const std::optional<std::string> home = HomeFolder();
    if (!home) return {};
    return *home + "/.config/quillpost/" + std::string(kFileName);
}

// A single pass over the lines, where each "[" line decides whether it and the lines after it are
// kept, up to the next one. The component's old sections are dropped even when adding, so
// registering twice leaves one copy, placed after everyone else's sections. An empty result means
// that no section is left and the file can go.
std::string RewriteRegistration(std::string_view text, bool add, std::string_view modulePath) {
    const std::vector<std::string> roots = ComponentRoots();
    std::string kept;
    bool keeping = false;  // lines before the first section are the header, written anew
    bool othersKept = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Searching from the end ignores anything after the bracket, such as a carriage
            // return. For "[A\B]" close is 4 and the key is the 3 characters "A\B"; without a
            // closing bracket the key runs to the end of the line.
            const size_t close = line.rfind(']');
            const std::string_view key = line.substr(1, close == std::string_view::npos ? line.npos : close - 1);
            keeping = !IsComponentKey(key, roots);
            othersKept = othersKept || keeping;
        }
        // The line feed is put back even if the last line had none, so an appended section starts
        // on its own line.
        if (keeping) kept.append(line).append("\n");
    }
    // The header alone is not worth a file. When adding, the result is never empty, because the
    // header is always there.
    if (!add && !othersKept) return {};
    std::string result(kHeader);
    result += kept;
    if (add) {
        for (const Key& key : ComponentKeys(modulePath)) {
            result.append("[").append(key.name).append("]\n");
            for (const auto& [name, value] : key.values) result.append(name).append("=").append(value).append("\n");
        }
    }
    return result;
}

HRESULT UpdateRegistration(RegistrationScope scope, bool add) {
    const std::string path = RegistrationFilePath(scope);
    if (path.empty()) return HresultFromWin32(win_error::kFileNotFound);
    const std::string module = ModulePath();
    // A line break in the path would start a line of its own in the file.
    if (add && (module.empty() || module.find_first_of("\r\n") != std::string::npos)) {
        return HresultFromWin32(win_error::kInvalidName);
    }
    try {
        std::string text;
        const uint32_t readError = ReadFileBytes(path, text);
        // A missing file is the normal first registration. Any other read error stops here, since
        // going on would replace other components' sections with nothing.
        if (readError != 0 && readError != win_error::kFileNotFound) return HresultFromWin32(readError);
        // Nothing to unregister is success, and no folder or file gets created for it.
        if (readError == win_error::kFileNotFound && !add) return S_OK;
        const std::string rewritten = RewriteRegistration(text, add, module);
        if (rewritten.empty()) {
            // A file that vanished in the meantime is already in the wanted state.
            if (std::remove(path.c_str()) != 0 && errno != ENOENT) return HresultFromWin32(WinErrorFromErrno(errno));
            return S_OK;
        }
        const std::string folder = path.substr(0, path.rfind('/'));
        // A user's folders are made as far up as they are missing, private to the user.
        if (scope == RegistrationScope::kUser) {
            // Starting at 1 skips the leading slash. For "/home/u/.config/quillpost" the loop
            // makes "/home", "/home/u" and "/home/u/.config"; the call after it makes the last
            // folder.
            for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
                if (const uint32_t error = MakeFolder(folder.substr(0, slash), 0700); error != 0) {
                    return HresultFromWin32(error);
                }
            }
        }
        // For the machine scope this is the only folder made, so its parent has to exist.
        if (const uint32_t error = MakeFolder(folder, scope == RegistrationScope::kUser ? 0700 : 0755); error != 0) {
            return HresultFromWin32(error);
        }
        if (const uint32_t error = ReplaceFileAtomically(path, rewritten); error != 0) return HresultFromWin32(error);
        // The machine's file is for every user's programs to read; it holds no secret.
        if (scope == RegistrationScope::kMachine) chmod(path.c_str(), 0644);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace quillpost

using namespace quillpost;

extern "C" {

// Always the machine's file; a per-user registration goes through DllInstall.
HRESULT DllRegisterServer() { return UpdateRegistration(RegistrationScope::kMachine, true); }

HRESULT DllUnregisterServer() { return UpdateRegistration(RegistrationScope::kMachine, false); }

// A null command line, or one other than "user", selects the machine scope.
HRESULT DllInstall(BOOL install, const OLECHAR* commandLine) {
    const RegistrationScope scope = IsUserCommandLine(commandLine) ? RegistrationScope::kUser : RegistrationScope::kMachine;
    if (!install) return UpdateRegistration(scope, false);
    const HRESULT result = UpdateRegistration(scope, true);
    // A failed registration is followed by removal of the component's sections, including those
    // from an earlier registration. The outcome of that cleanup is dropped so the caller sees why
    // registering failed.
    if (Failed(result)) UpdateRegistration(scope, false);
    return result;
}
}
