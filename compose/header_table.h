// The composer's small record types: the ordered header table, a recipient, a stored MIME part.
// The header table only keeps pairs; which headers a message gets is the composer's business.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

// Recipient kinds as the automation interface numbers them; any other number counts as To.
enum RecipientKind : int { kRecipientTo = 0, kRecipientCc = 1, kRecipientBcc = 2 };

// Both texts are trimmed of space, CR, LF and TAB when the record is made.
struct Recipient {
    std::string name;
    std::string address;
};

// One stored attachment or inline part: its complete part text (headers, empty line, body, CR LF CR LF).
struct EncodedPart {
    std::string text;
    std::string contentId{};  // without angle brackets; empty for an attachment
};

// Ordered (name, value) pairs. Names match by exact, case-sensitive equality, so "subject" and "Subject"
// are two entries. Set removes the entry of that name and appends the new pair, so at most one entry per
// exact name exists and a re-set header moves to the end. Values are kept as given (folds included).
class HeaderTable {
public:
    struct Entry {
        std::string name;
        std::string value;
    };
    using const_iterator = std::vector<Entry>::const_iterator;

    void Set(std::string_view name, std::string value);
    void Drop(std::string_view name);
    void Clear() noexcept { entries_.clear(); }
    // The value of the entry with exactly this name; null when there is none.
    const std::string* Find(std::string_view name) const;

    bool empty() const noexcept { return entries_.empty(); }
    size_t size() const noexcept { return entries_.size(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace quillpost
