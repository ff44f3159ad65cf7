// The table of served classes. Class names and ProgIDs are matched ignoring letter case, as ProgIDs
// are looked up on the platform this component comes from.
#include "component/class_registry.h"

#include "component/fastsender_members.h"
#include "component/fastsender_object.h"
#include "component/mail_members.h"
#include "component/mail_object.h"
#include "platform/text_util.h"
#include "security/certificate_object.h"

namespace quillpost {
namespace {

const MemberList& MailMemberList() { return MailMembers(); }
const MemberList& FastSenderMemberList() { return FastSenderMembers(); }

constexpr ClassEntry kClasses[] = {
    {"Mail", "Mail Class", "QuillpostObj.Mail", "QuillpostObj.Mail.1", &CreateMailObject, &MailMemberList},
    {"Certificate", "Certificate Class", "QuillpostObj.Certificate", "QuillpostObj.Certificate.1",
     &CreateCertificateObject, &CertificateMembers},
    {"CertificateCollection", "CertificateCollection Class", "QuillpostObj.CertificateCollection",
     "QuillpostObj.CertificateCollection.1", &CreateCertificateCollectionObject, &CertificateCollectionMembers},
    {"FastSender", "FastSender Class", "QuillpostObj.FastSender", "QuillpostObj.FastSender.1", &CreateFastSenderObject,
     &FastSenderMemberList},
};

}  // namespace

std::span<const ClassEntry> Classes() { return kClasses; }

const ClassEntry* FindClass(std::string_view nameOrProgId) {
    for (const ClassEntry& entry : kClasses) {
        if (EqualsIgnoreCase(nameOrProgId, entry.name) || EqualsIgnoreCase(nameOrProgId, entry.progId) ||
            EqualsIgnoreCase(nameOrProgId, entry.versionedProgId)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace quillpost
