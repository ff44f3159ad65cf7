// The attachment, inline, body, calendar and file members through late binding: their dispatch ids,
// a byte array and a calendar handed over as VARIANTs, and a Content-ID as the result.
#include "tests/component/late_bound.h"
#include "tests/test_support.h"

#include <quillpost/quillpost.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

// The ids are written out as numbers because a client may call Invoke with an id it stored
// earlier; renumbering a member would break it while lookups by name still worked.
TEST(MailAttachmentDispatch, NamesMapToTheirIds) {
    const std::pair<std::u16string_view, DISPID> expected[] = {
        {u"AddAttachment", 19}, {u"ClearAttachment", 21}, {u"ConvertHTML", 23}, {u"AddAttachmentEx", 27},
        {u"AddInline", 28}, {u"AddInlineEx", 29}, {u"ClearInline", 30}, {u"AddAttachments", 44},
        {u"CreateFolder", 56}, {u"DeleteFile", 57}, {u"ImportHtml", 74}, {u"AddAttachment1", 75},
        {u"AppendBody", 81}, {u"AddInline1", 82}, {u"AddAttachmentCT", 88}, {u"AddCalendar", 99},
        {u"ClearCalendar", 100},
    };
    const LateBound mail = Created("Mail");
    for (const auto& [name, id] : expected) EXPECT_EQ(mail.IdOf(name), id) << Utf8(Bstr(name).get());
}

TEST(MailAttachmentDispatch, BytesCalendarAndContentIdThroughInvoke) {
    const LateBound mail = Created("Mail");
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
    // The vector was created with three one-byte elements, so exactly three bytes are copied and
    // the literal's closing NUL stays out.
    std::memcpy(array->pvData, "abc", 3);
    Variant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = array;
    EXPECT_EQ(Describe(mail.Call(u"AddAttachment1", {Text("abc.txt"), bytes}).result), "I4 0");
    const CallOutcome inline1 = mail.Call(u"AddInline1", {Text("dot.gif"), bytes});
    // Stops the test before bstrVal is read from a result that holds no string.
    ASSERT_EQ(inline1.result.vt, VT_BSTR);
    const std::string cid = Utf8(inline1.result.bstrVal);
    EXPECT_THAT(cid, HasSubstr("an$IN7"));
    ASSERT_EQ(mail.Put(u"BodyFormat", Long(1)).hr, S_OK);
    // The id returned by AddInline1 goes into the link unchanged; the same text must then appear,
    // in angle brackets, as the Content-ID header of the composed message.
    ASSERT_EQ(mail.Put(u"BodyText", Text("<img src=\"cid:" + cid + "\">")).hr, S_OK);
    ASSERT_EQ(mail.Put(u"AltBody", Text("text")).hr, S_OK);
    ASSERT_EQ(mail.Call(u"AddCalendar", {Text("BEGIN:VCALENDAR"), Text("REQUEST")}).hr, S_OK);
    const CallOutcome content = mail.Call(u"GetEmailContent");
    ASSERT_EQ(content.hr, S_OK);
    const std::string text = Utf8(content.result.bstrVal);
    EXPECT_THAT(text, HasSubstr("Content-Type: text/calendar; method=REQUEST;\r\n"));
    EXPECT_THAT(text, HasSubstr("Content-ID: <" + cid + ">\r\n"));
    // YWJj is the Base64 form of the three bytes "abc". The empty line before it shows that the
    // file name ends the part's headers and the data follows directly.
    EXPECT_THAT(text, HasSubstr("filename=\"abc.txt\"\r\n\r\nYWJj\r\n"));
}

}  // namespace
}  // namespace quillpost::test
