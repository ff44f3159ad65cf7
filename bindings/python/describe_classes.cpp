// Writes the Python module's description of the classes (quillpost/_classes.py): for each class
// its class id, its members (kind, name, parameters, help text) and its event interface, read from
// the member tables that late binding runs on. Run at build time, so the module stays pure Python.
#include "component/class_registry.h"
#include "component/fastsender_event_members.h"
#include "component/mail_event_members.h"
#include "component/registration.h"
#include "platform/text/code_page.h"

#include <quillpost/icertificate.h>
#include <quillpost/ifastsender.h>
#include <quillpost/imail.h>

#include <fstream>
#include <iostream>
#include <string>

namespace quillpost {
namespace {

// The dual interface of a class, by which the module knows an object a member returns.
const IID& InterfaceOf(std::string_view className) {
    if (className == "Mail") return IMail::kIid;
    if (className == "FastSender") return IFastSender::kIid;
    if (className == "Certificate") return ICertificate::kIid;
    return ICertificateCollection::kIid;
}

// A Python string literal of UTF-16 text.
std::string Literal(std::u16string_view text) {
    std::string result = "\"";
    for (const char c : FromUtf16(text, CP_UTF8)) {
        if (c == '"' || c == '\\') result += '\\';
        if (c == '\n') result += "\\n";
        else result += c;
    }
    return result + "\"";
}

const char* KindName(MemberKind kind) {
    switch (kind) {
        case MemberKind::Method: return "method";
        case MemberKind::PropertyGet: return "get";
        case MemberKind::PropertyPut: return "put";
    }
    return "method";
}

// {name: (kind, dispid, (parameter, ...), required count, help)}; a property gives one row per
// accessor, so the module sees "get" and "put" under one name as a property.
void WriteMembers(std::ostream& out, const MemberList& members) {
    out << "{\n";
    for (const Member& member : members.Members()) {
        size_t required = 0;
        out << "        (" << Literal(member.name) << ", \"" << KindName(member.kind) << "\"): (" << member.id << ", (";
        for (const MemberParameter& parameter : member.parameters) {
            out << Literal(parameter.name) << ", ";
            required += parameter.defaultValue ? 0 : 1;
        }
        out << "), " << required << ", " << Literal(member.helpString) << "),\n";
    }
    out << "    }";
}

}  // namespace
}  // namespace quillpost

int main(int argc, char** argv) {
    using namespace quillpost;
    if (argc != 2) {
        std::cerr << "usage: describe_classes OUTPUT.py\n";
        return 2;
    }
    std::ofstream out(argv[1]);
    out << "# Written by describe_classes at build time from the library's member tables.\n"
           "CLASSES = {\n";
    for (const ClassEntry& entry : Classes()) {
        out << "    \"" << entry.name << "\": {\n        \"clsid\": \"" << GuidText(*entry.clsid) << "\",\n"
            << "        \"iid\": \"" << GuidText(InterfaceOf(entry.name)) << "\",\n"
            << "        \"members\": ";
        WriteMembers(out, entry.members());
        out << ",\n";
        if (entry.name == "Mail" || entry.name == "FastSender") {
            const bool mail = entry.name == "Mail";
            out << "        \"events\": (\"" << GuidText(mail ? _IMailEvents::kIid : _IFastSenderEvents::kIid) << "\", ";
            WriteMembers(out, mail ? static_cast<const MemberList&>(MailEventMembers()) : FastSenderEventMembers());
            out << "),\n";
        }
        out << "    },\n";
    }
    out << "}\n";
    return out.good() ? 0 : 1;
}
