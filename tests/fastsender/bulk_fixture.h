// Shorthands for the bulk-sender tests: a Mail object set up for a server, and jobs keyed by an
// X-Job header so that what a server received can be matched to what OnSent reported.
#pragma once

#include "tests/fastsender/sent_recorder.h"
#include "tests/test_support.h"

#include <quillpost/quillpost.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

namespace quillpost::test {

inline void PutText(IMail* mail, HRESULT (IMail::*put)(BSTR), std::string_view text) {
    ASSERT_EQ((mail->*put)(MakeBstr(text).get()), S_OK);
}

// A Mail object for serverEntry ("host port") from sender@example.test.
inline ComPtr<IMail> BulkMail(const std::string& serverEntry) {
    ComPtr<IMail> mail = CreateMail();
    EXPECT_TRUE(mail);
    PutText(mail.get(), &IMail::put_ServerAddr, serverEntry);
    PutText(mail.get(), &IMail::put_FromAddr, "sender@example.test");
    PutText(mail.get(), &IMail::put_Subject, "bulk");
    PutText(mail.get(), &IMail::put_BodyText, "Hello from the bulk sender.\r\n");
    return mail;
}

inline void SetRecipient(IMail* mail, std::string_view address) {
    ASSERT_EQ(mail->ClearRecipient(), S_OK);
    int32_t result = 1;
    ASSERT_EQ(mail->AddRecipient(MakeBstr("").get(), MakeBstr(address).get(), 0, &result), S_OK);
    ASSERT_EQ(result, 0);
}

inline void SetJobKey(IMail* mail, int32_t key) {
    int32_t result = 1;
    ASSERT_EQ(mail->AddHeader(MakeBstr("X-Job").get(), MakeBstr(std::to_string(key)).get(), &result), S_OK);
}

// Every "X-Job: N" found in the texts.
template <class Texts>
std::multiset<int32_t> JobKeysIn(const Texts& texts) {
    static const std::regex header("X-Job: ([0-9]+)");
    std::multiset<int32_t> keys;
    for (const std::string& text : texts)
        for (auto it = std::sregex_iterator(text.begin(), text.end(), header); it != std::sregex_iterator(); ++it)
            keys.insert(std::stoi((*it)[1].str()));
    return keys;
}

inline std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) texts.push_back(ReadFile(entry.path()));
    return texts;
}

}  // namespace quillpost::test
