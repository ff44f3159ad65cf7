// A CSV file as `quillpost bulk` reads it (RFC 4180): fields separated by ",", a field in double
// quotes may hold commas, line breaks and doubled quotes, records end at CR LF or LF. The first
// record names the columns.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::cli {

struct CsvTable {
    std::vector<std::string> columns;
    std::vector<std::map<std::string, std::string>> rows;  // by column name
};

// Throws UsageError for an unterminated quote, a row with more fields than there are columns, or a
// file without a header row.
CsvTable ParseCsv(std::string_view text);

// The template with every "{column}" replaced by the row's value; other braces stay as they are.
std::string FillTemplate(std::string_view text, const std::map<std::string, std::string>& row);

}  // namespace quillpost::cli
