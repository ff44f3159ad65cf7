/*
 * Reads CSV text into rows keyed by column name and fills templates from such a row. ParseCsv
 * drops a byte order mark, has a character-by-character scanner split the text into records, and
 * then pairs the fields of each with the header. FillTemplate works on one of the resulting rows
 * and keeps no state between calls.
 */
#include "tools/quillpost/csv_table.h"

#include "tools/quillpost/cli_error.h"

namespace quillpost::cli {
namespace {

std::vector<std::vector<std::string>> Records(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    // Tells a blank line, which is skipped, from a record whose only field is empty: a line
    // holding just "" sets it and is kept.
    bool any = false;  // the record has begun
    size_t line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field is one literal quote, and the index skips the
            // second, which would otherwise end the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF is consumed as one line end, so it counts as one line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++line;
            if (any || !field.empty()) {
                record.push_back(std::move(field));
                records.push_back(std::move(record));
            }
            field.clear();
            record.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (quoted) throw UsageError("the CSV file ends inside a quoted field (line " + std::to_string(line) + ")");
    // Keeps the last record when the text does not end with a line break.
    if (any || !field.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

CsvTable ParseCsv(std::string_view text) {
    // Left in place, the mark would become part of the first column's name, and a lookup of
    // "email" there would fail.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::vector<std::string>> records = Records(text);
    if (records.empty()) throw UsageError("the CSV file has no header row");
    CsvTable table;
    table.columns = std::move(records.front());
    for (size_t r = 1; r < records.size(); ++r) {
        if (records[r].size() > table.columns.size())
            throw UsageError("CSV row " + std::to_string(r + 1) + " has more fields than the header names");
        std::map<std::string, std::string> row;
        // A short row is filled up with empty strings, so each column name is present in every
        // row.
        for (size_t c = 0; c < table.columns.size(); ++c) row[table.columns[c]] = c < records[r].size() ? records[r][c] : "";
        table.rows.push_back(std::move(row));
    }
    return table;
}

// Inserted values are not searched again, so braces in the data stay literal.
std::string FillTemplate(std::string_view text, const std::map<std::string, std::string>& row) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        const size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        const auto it = row.find(std::string(text.substr(open + 1, close - open - 1)));
        if (it != row.end()) {
            out += it->second;
            pos = close + 1;
        } else {
            // Only the brace is copied and the search resumes right behind it, so a placeholder
            // inside unknown braces is still found: with name=Ann, "{x{name}}" gives "{xAnn}".
            out += '{';
            pos = open + 1;
        }
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace quillpost::cli
