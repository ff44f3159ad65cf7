// A program built against an installed Quillpost: it composes a message and prints it.
#include <quillpost/quillpost.h>

#include <cstdio>

using namespace quillpost;

int main() {
    ComPtr<IMail> mail = CreateMail();
    if (!mail) return 1;
    mail->put_From(Bstr(u"Ann <ann@example.test>").get());
    int32_t added = 1;
    mail->AddRecipient(Bstr(u"Bob").get(), Bstr(u"bob@example.test").get(), 0, &added);
    mail->put_Subject(Bstr(u"installed").get());
    mail->put_BodyText(Bstr(u"hello").get());
    Bstr content;
    if (mail->GetEmailContent(content.Out()) != S_OK || added != 0) return 1;
    for (const char16_t* c = content.get(); c != nullptr && *c != 0; ++c) std::putchar(static_cast<char>(*c));
    return 0;
}
