// Automation dates written and read as English (United States) text. Month and day names are not
// read: only the numeric forms a script writes.
#include "platform/automation/date_value_text.h"

#include "platform/text/text_util.h"

#include <cstdio>

namespace quillpost {
namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool AtEnd() const { return pos_ == text_.size(); }
    bool Take(char c) {
        if (AtEnd() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    void SkipSpaces() {
        while (!AtEnd() && text_[pos_] == ' ') ++pos_;
    }
    // Up to maxDigits decimal digits; the count read goes to *digits.
    bool Number(unsigned maxDigits, unsigned* value, unsigned* digits = nullptr) {
        unsigned n = 0, count = 0;
        while (!AtEnd() && count < maxDigits && text_[pos_] >= '0' && text_[pos_] <= '9') {
            n = n * 10 + static_cast<unsigned>(text_[pos_++] - '0');
            ++count;
        }
        if (count == 0) return false;
        *value = n;
        if (digits) *digits = count;
        return true;
    }
    bool TakeWord(std::string_view word) {
        if (!StartsWithIgnoreCase(text_.substr(pos_), word)) return false;
        pos_ += word.size();
        return true;
    }
    size_t Mark() const { return pos_; }
    void Reset(size_t mark) { pos_ = mark; }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Two-digit years fall into 1930..2029.
unsigned FullYear(unsigned year, unsigned digits) {
    if (digits > 2) return year;
    return year < 30 ? 2000 + year : 1900 + year;
}

bool ReadDate(Cursor& in, SYSTEMTIME* st) {
    const size_t start = in.Mark();
    unsigned a, b, c, digitsA, digitsC;
    if (in.Number(4, &a, &digitsA) && digitsA == 4 && in.Take('-') && in.Number(2, &b) && in.Take('-') &&
        in.Number(2, &c)) {
        st->wYear = static_cast<uint16_t>(a);
        st->wMonth = static_cast<uint16_t>(b);
        st->wDay = static_cast<uint16_t>(c);
        return true;
    }
    in.Reset(start);
    if (in.Number(2, &a) && in.Take('/') && in.Number(2, &b) && in.Take('/') && in.Number(4, &c, &digitsC)) {
        st->wMonth = static_cast<uint16_t>(a);
        st->wDay = static_cast<uint16_t>(b);
        st->wYear = static_cast<uint16_t>(FullYear(c, digitsC));
        return true;
    }
    in.Reset(start);
    return false;
}

bool ReadTime(Cursor& in, SYSTEMTIME* st) {
    unsigned hour, minute, second = 0;
    if (!in.Number(2, &hour) || !in.Take(':') || !in.Number(2, &minute)) return false;
    if (in.Take(':') && !in.Number(2, &second)) return false;
    in.SkipSpaces();
    const bool am = in.TakeWord("AM");
    const bool pm = !am && in.TakeWord("PM");
    if (am || pm) {
        if (hour < 1 || hour > 12) return false;
        hour = hour % 12 + (pm ? 12 : 0);
    }
    st->wHour = static_cast<uint16_t>(hour);
    st->wMinute = static_cast<uint16_t>(minute);
    st->wSecond = static_cast<uint16_t>(second);
    return true;
}

}  // namespace

std::optional<std::string> DateValueToText(DATE date) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st)) return std::nullopt;
    const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    const bool dayZero = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    char dateText[32], timeText[32];
    std::snprintf(dateText, sizeof dateText, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
    std::snprintf(timeText, sizeof timeText, "%u:%02u:%02u %s", st.wHour % 12 == 0 ? 12u : st.wHour % 12u,
                  st.wMinute, st.wSecond, st.wHour < 12 ? "AM" : "PM");
    if (dayZero) return std::string(timeText);
    if (midnight) return std::string(dateText);
    return std::string(dateText) + " " + timeText;
}

std::optional<DATE> DateValueFromText(std::string_view text) {
    Cursor in(TrimView(text));
    SYSTEMTIME st{1899, 12, 0, 30, 0, 0, 0, 0};
    const bool haveDate = ReadDate(in, &st);
    bool needTime = !haveDate;
    if (haveDate && !in.AtEnd()) {
        if (!in.Take('T')) {
            if (!in.Take(' ')) return std::nullopt;
            in.SkipSpaces();
        }
        needTime = true;
    }
    if (needTime && !ReadTime(in, &st)) return std::nullopt;
    if (!in.AtEnd()) return std::nullopt;
    DATE date;
    if (!SystemTimeToVariantTime(&st, &date)) return std::nullopt;
    return date;
}

}  // namespace quillpost
