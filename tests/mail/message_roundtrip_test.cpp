// Messages read back and written again: what Python's email sees in a message (subject, addresses,
// both bodies, every attachment's name and bytes) is the same before the load and after the
// loaded object has built it anew. The messages come from our own composer and from Python's.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/peer_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillpost::test {
namespace {

// Runs the Python script on the file and returns the first line it prints, so the script has to
// put its whole description on one line. Two descriptions can then be compared as plain strings.
std::string Describe(const std::filesystem::path& file) {
    PeerProcess python({kSystemPython, SourcePath("tests/mail/mime_parts.py").string(), "describe", file.string()});
    return python.ReadLine(std::chrono::seconds(30));
}

// The message as the loaded object builds it again, described.
std::string DescribeAfterLoad(const std::filesystem::path& file, const TempDir& dir) {
    // Starts from a new object, so whatever appears in the rebuilt message can only have come from
    // the file.
    auto loaded = NewMail();
    int32_t result = -1;
    EXPECT_EQ(loaded->LoadMessage(MakeBstr(file.string()).get(), &result), S_OK);
    // The function returns a string, and GoogleTest's ASSERT macros work only in void functions. A
    // failed load is therefore recorded here and the steps after it still run.
    EXPECT_EQ(result, 0) << LastText(loaded);
    const auto rebuilt = dir.path() / ("rebuilt-" + file.filename().string());
    EXPECT_EQ(loaded->SaveMail(MakeBstr(rebuilt.string()).get(), &result), S_OK);
    EXPECT_EQ(result, 0) << LastText(loaded);
    return Describe(rebuilt);
}

TEST(MessageRoundTrip, PythonsMessagesSurviveALoad) {
    TempDir dir;
    PeerProcess maker({kSystemPython, SourcePath("tests/mail/mime_parts.py").string(), "make", dir.path().string()});
    // Waiting for this line ensures that the script has written its messages before the folder is
    // listed.
    ASSERT_EQ(maker.ReadLine(std::chrono::seconds(30)), "made");
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() != ".eml") continue;
        ++seen;
        EXPECT_EQ(DescribeAfterLoad(entry.path(), dir), Describe(entry.path())) << entry.path();
    }
    EXPECT_EQ(seen, 3u);
}

TEST(MessageRoundTrip, ComposedMessagesSurviveALoad) {
    TempDir dir;
    std::string binary;
    // Since 7 is odd, i * 7 runs through all 256 byte values in every 256 steps, 16 times over.
    // The data thus contains NUL, CR and LF, which a text conversion on the way would damage.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i * 7));
    WriteFile(dir.path() / "Daten März.bin", binary);
    // Only the name makes this an image. The shifted content, 3996 bytes long, differs from the
    // other file, so swapping the two would be noticed.
    WriteFile(dir.path() / "logo.png", binary.substr(100));
    struct Shape {
        const char* name;
        bool html;
        bool altBody;
        bool inlineImage;
        bool attachment;
    };
    for (const Shape& shape : {Shape{"text", false, false, false, false}, Shape{"text+file", false, false, false, true},
                               Shape{"html+alt", true, true, false, false}, Shape{"html+inline", true, false, true, false},
                               Shape{"everything", true, true, true, true}}) {
        SCOPED_TRACE(shape.name);
        auto mail = NewMail();
        Write(mail, &IMail::put_Charset, "utf-8");
        Write(mail, &IMail::put_From, "Änne <anne@x.test>");
        AddTo(mail, "Bob", "bob@y.test");
        AddTo(mail, "", "carol@y.test", 1);
        Write(mail, &IMail::put_Subject, std::string("Grüße: ") + shape.name);
        std::string cid;
        // The image has to be added before the body is written, because AddInline returns the
        // content id that the HTML refers to. In the html+alt shape no image is added, cid stays
        // empty and the tag holds a bare "cid:".
        if (shape.inlineImage) {
            Bstr id;
            ASSERT_EQ(mail->AddInline(MakeBstr((dir.path() / "logo.png").string()).get(), id.Out()), S_OK);
            cid = Utf8(id.get());
            // An empty id is how a failed AddInline shows itself here, since the HRESULT was
            // already checked.
            ASSERT_FALSE(cid.empty()) << LastText(mail);
        }
        Write(mail, &IMail::put_BodyFormat, shape.html ? 1 : 0);
        Write(mail, &IMail::put_BodyText,
              shape.html ? "<p>Schöne <b>Grüße</b> <img src=\"cid:" + cid + "\"></p>" : std::string("Schöne Grüße\r\nzweite Zeile"));
        if (shape.altBody) Write(mail, &IMail::put_AltBody, "Schöne Grüße, als Text");
        if (shape.attachment) {
            int32_t added = -1;
            ASSERT_EQ(mail->AddAttachment(MakeBstr((dir.path() / "Daten März.bin").string()).get(), &added), S_OK);
            ASSERT_EQ(added, 0) << LastText(mail);
        }
        const auto original = dir.path() / (std::string(shape.name) + ".eml");
        int32_t saved = -1;
        ASSERT_EQ(mail->SaveMail(MakeBstr(original.string()).get(), &saved), S_OK);
        ASSERT_EQ(saved, 0) << LastText(mail);
        // Descriptions are compared, not files, so a rebuilt message may differ in details the
        // script does not report.
        EXPECT_EQ(DescribeAfterLoad(original, dir), Describe(original));
    }
}

}  // namespace
}  // namespace quillpost::test
