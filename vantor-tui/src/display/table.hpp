#pragma once
// The rounded box table shared by the catalog listings and the fit table.

#include <string>
#include <vector>

namespace vantor {

using TableRow = std::vector<std::string>;

// Header of the eleven-column model table.
const TableRow& model_table_header();

// Draws header and rows with rounded box characters; columns are as wide as
// their widest cell in display columns. Ends with "\n".
std::string render_table(const TableRow& header, const std::vector<TableRow>& rows);

// The model table: the eleven-column header followed by `rows`.
std::string render_model_table(const std::vector<TableRow>& rows);

}  // namespace vantor
