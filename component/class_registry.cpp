// The table of served classes. Class names and ProgIDs are matched ignoring letter case, as ProgIDs
// are looked up on the platform this component comes from.
#include "component/class_registry.h"

#include "component/fastsender_members.h"
#include "component/fastsender_object.h"
#include "component/mail_members.h"
#include "component/mail_object.h"
#include "platform/text/text_util.h"
#include "security/certificate_object.h"

#include <quillpost/module.h>

namespace quillpost {
namespace {

// Holds the fixed table of classes and finds entries in it by name or by class id. The two
// wrappers here give the Mail and FastSender tables the exact function type that
// ClassEntry::members needs. Lookups return pointers into the table itself, and the class factory
// code relies on that: it subtracts Classes().data() from an entry's address to get its index.
const MemberList& MailMemberList() { return MailMembers(); }
const MemberList& FastSenderMemberList() { return FastSenderMembers(); }

constexpr ClassEntry kClasses[] = {
    {"Mail", "Mail Class", "QuillpostObj.Mail", "QuillpostObj.Mail.1", &CreateMailObject, &MailMemberList,
     &CLSID_Mail, "Apartment", &CreateMailInstance},
    {"Certificate", "Certificate Class", "QuillpostObj.Certificate", "QuillpostObj.Certificate.1",
     &CreateCertificateObject, &CertificateMembers, &CLSID_Certificate, "Apartment", &CreateCertificateInstance},
    {"CertificateCollection", "CertificateCollection Class", "QuillpostObj.CertificateCollection",
     "QuillpostObj.CertificateCollection.1", &CreateCertificateCollectionObject, &CertificateCollectionMembers,
     &CLSID_CertificateCollection, "Apartment", &CreateCertificateCollectionInstance},
    {"FastSender", "FastSender Class", "QuillpostObj.FastSender", "QuillpostObj.FastSender.1", &CreateFastSenderObject,
     &FastSenderMemberList, &CLSID_FastSender, "Free", &CreateFastSenderInstance},
};

}  // namespace

std::span<const ClassEntry> Classes() { return kClasses; }

// Scans in table order and returns the first match; "quillpostobj.mail.1" matches the first entry
// through its versioned ProgID.
const ClassEntry* FindClass(std::string_view nameOrProgId) {
    for (const ClassEntry& entry : kClasses) {
        if (EqualsIgnoreCase(nameOrProgId, entry.name) || EqualsIgnoreCase(nameOrProgId, entry.progId) ||
            EqualsIgnoreCase(nameOrProgId, entry.versionedProgId)) {
            return &entry;
        }
    }
    return nullptr;
}

// Compares the ids by value, so a caller's own copy of a CLSID matches too.
const ClassEntry* FindClass(REFCLSID clsid) {
    for (const ClassEntry& entry : kClasses) {
        if (*entry.clsid == clsid) return &entry;
    }
    return nullptr;
}

}  // namespace quillpost
