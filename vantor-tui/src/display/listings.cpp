/*
 * Turns catalog models into table rows and writes them to stdout under a title and a count, as one
 * string per listing. Both listings share a table builder that takes pointers, so the full list
 * first collects the addresses of its models, while search matches arrive as pointers already.
 */
#include "display/listings.hpp"

#include <fmt/format.h>

#include "display/console.hpp"
#include "display/style.hpp"
#include "display/table.hpp"

namespace vantor {
namespace {

std::string listing_table(const std::vector<const CatalogModel*>& models) {
  std::vector<TableRow> rows;
  rows.reserve(models.size());
  for (const auto* m : models) rows.push_back(listing_row(*m));
  return render_model_table(rows);
}

}  // namespace

std::vector<std::string> listing_row(const CatalogModel& m) {
  // Cells are positional, so the dashes keep the later values in their columns. The context is
  // divided as an integer: 131072 becomes "131k".
  return {"--",
          m.name,
          m.provider,
          m.parameter_count,
          "-",
          "-",
          m.quantization,
          "-",
          "-",
          "-",
          fmt::format("{}k", m.context_length / 1000)};
}

void print_model_list(const std::vector<CatalogModel>& models) {
  std::vector<const CatalogModel*> all;
  all.reserve(models.size());
  // The pointers refer to the caller's vector and are used only during this call.
  for (const auto& m : models) all.push_back(&m);
  std::string out = fmt::format("\n{}\n", bold_cyan("=== 可用的大模型 ==="));
  out += fmt::format("模型总数: {}\n\n", models.size());
  out += listing_table(all);
  out += "\n";
  write_stdout(out);
}

void print_search_results(const std::vector<const CatalogModel*>& models, std::string_view query) {
  if (models.empty()) {
    write_stdout(fmt::format("\n{}\n", yellow(fmt::format("未找到匹配 '{}' 的模型", query))));
    return;
  }
  std::string out = fmt::format("\n{}\n", bold_cyan(fmt::format("=== '{}' 的搜索结果 ===", query)));
  out += fmt::format("找到 {} 个模型\n\n", models.size());
  out += listing_table(models);
  out += "\n";
  write_stdout(out);
}

}  // namespace vantor
