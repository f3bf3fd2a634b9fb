/*
 * Builds the manual page as one roff string from structured descriptions of the program.
 * manual_page writes the sections in a fixed order and, for each command, joins what synopsis_of,
 * help_body and option_entry return. Help texts and item descriptions pass through roff_escape
 * once, directly or inside bold and italic, and macros and font switches are put around the
 * escaped result; a second escaping would print their backslashes. The key sections come in as an
 * argument, so interface_key_sections has to be called first by whoever wants them on the page.
 * The functions share no changing state.
 */
#include "main/manual_page.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

#include "main/program_environment.hpp"
#include "tui_app/key_help.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// The colon belongs to each entry: help_body matches it at the start of a block and drops it from
// the printed heading. A new heading in the help texts has to be added here, or its lines would be
// joined into a filled paragraph.
constexpr std::string_view kSectionHeadings[] = {
    "PRECONDITIONS:", "SIDE EFFECTS:", "EXIT CODES:", "AGENT USAGE:"};

// Takes plain text and escapes it here, so bold("--json") gives \fB\-\-json\fR. The closing \fR
// goes back to roman, not to the font before, so bold and italic cannot be nested.
std::string bold(std::string_view text) { return "\\fB" + roff_escape(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff_escape(text) + "\\fR"; }

// Blocks of a help text: the parts between blank lines.
std::vector<std::string> blocks_of(std::string_view text) {
  std::vector<std::string> blocks;
  std::string current;
  for (std::string_view line : split_lines(text)) {
    if (line.empty()) {
      // Several empty lines in a row add no empty block. The clear after the move matters because
      // a moved-from string has an unspecified value.
      if (!current.empty()) blocks.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (!current.empty()) current += '\n';
    current += line;
  }
  // The last block usually has no empty line after it, so it is added here.
  if (!current.empty()) blocks.push_back(std::move(current));
  return blocks;
}

// Lines kept as they are: indented help sections, lists, examples.
std::string nofill(std::string_view text, std::string_view start = ".PP\n") {
  // The default start opens a new paragraph; help_body passes .br instead, which keeps the lines
  // directly under their bold heading. The closing .fi turns filling back on for whatever follows.
  std::string out = std::string(start) + ".nf\n";
  for (std::string_view line : split_lines(text)) out += roff_escape(line) + "\n";
  return out + ".fi\n";
}

// A help text's blocks after its first line: paragraphs are filled, headed
// sections and indented blocks keep their lines.
std::string help_body(std::string_view long_help, std::size_t skip_blocks) {
  // The caller passes as skip_blocks the number of leading blocks it has already printed in
  // another form.
  std::string out;
  auto blocks = blocks_of(long_help);
  for (std::size_t i = skip_blocks; i < blocks.size(); ++i) {
    const std::string& block = blocks[i];
    bool headed = false;
    for (std::string_view heading : kSectionHeadings) {
      if (!block.starts_with(heading)) continue;
      out += ".PP\n" + bold(heading.substr(0, heading.size() - 1)) + "\n";
      // The one extra character skipped is the newline after the heading, so a headed block needs
      // at least that much after its colon; substr throws when the start lies past the end.
      out += nofill(std::string_view(block).substr(heading.size() + 1), ".br\n");
      headed = true;
    }
    if (headed) continue;
    // Only the first line of the block is tested; two leading spaces there keep the whole block
    // unfilled.
    if (block.starts_with("  ")) {
      out += nofill(block);
      continue;
    }
    std::string paragraph = block;
    std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
    out += ".PP\n" + roff_escape(paragraph) + "\n";
  }
  return out;
}

std::string option_entry(const OptionInfo& o) {
  std::vector<std::string> names;
  // A positional argument is shown by its value name alone. An option shows all its spellings and
  // then the value name once, as in -n, --limit N.
  for (const auto& s : spellings_of(o)) names.push_back(bold(s));
  std::string head =
      o.positional ? italic(o.value_name) : fmt::format("{}", fmt::join(names, ", "));
  if (!o.positional && !o.value_name.empty()) head += " " + italic(o.value_name);
  std::string text = o.help;
  // The choices get a Values line of their own below, so the list inside the help text is cut off
  // to avoid printing it twice.
  if (auto at = text.find(" [possible values:"); at != std::string::npos) text.erase(at);
  std::string out = ".TP\n" + head + "\n" + roff_escape(text) + "\n";
  if (!o.choices.empty())
    out += ".br\nValues: " + roff_escape(fmt::format("{}", fmt::join(o.choices, ", "))) + ".\n";
  if (!o.default_value.empty()) out += ".br\nDefault: " + roff_escape(o.default_value) + ".\n";
  if (o.positional && o.required) out += ".br\nRequired.\n";
  return out;
}

std::string synopsis_of(const CommandInfo& c) {
  // The .B line sets only the program name in bold; the text after it is filled onto the same
  // output line. Required arguments stand bare, optional ones in brackets.
  std::string out = ".B vantor\n" + roff_escape("[GLOBAL OPTIONS] ") + bold(c.name);
  if (!valued_options_of(c).empty() || !flags_of(c).empty()) out += " " + roff_escape("[OPTIONS]");
  for (const OptionInfo* p : positionals_of(c))
    out += " " + (p->required ? italic(p->value_name) : "[" + italic(p->value_name) + "]");
  return out + "\n";
}

std::string items(std::span<const DocumentedItem> list) {
  std::string out;
  // .TP takes the next line as the tag and what follows as its indented text, so a name must stay
  // on one line.
  for (const auto& item : list)
    out += ".TP\n" + bold(item.name) + "\n" + roff_escape(item.description) + "\n";
  return out;
}

}  // namespace

std::vector<ManualKeySection> interface_key_sections() {
  std::vector<ManualKeySection> sections;
  for (const ModeHelp& mode : documented_modes()) {
    ManualKeySection section{std::string(mode.title_en), {}};
    // The three switches are fixed here and not read from a running interface, so the page does
    // not depend on the machine that builds it. The texts are copied into strings, and the
    // sections own what they hold.
    for (const KeyHelp& k : key_help(mode.mode, true, true, true))
      section.keys.push_back({std::string(k.keys_en), std::string(k.meaning_en)});
    sections.push_back(std::move(section));
  }
  ManualKeySection marks{"The installed column", {}};
  for (const MarkHelp& m : install_mark_help())
    marks.keys.push_back({std::string(m.mark_en), std::string(m.meaning_en)});
  // This entry explains a column heading, not an install mark, so it is added by hand after the
  // marks.
  marks.keys.push_back({"tok/s*", std::string(kSpeedHeaderHelpEn)});
  sections.push_back(std::move(marks));
  return sections;
}

std::string roff_escape(std::string_view text) {
  std::string out;
  // Starts as true because the result may be placed at the beginning of an output line.
  bool line_start = true;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // roff reads a dot or an apostrophe at the start of a line as a request. The zero-width \& in
    // front makes it ordinary text, so ".gguf" becomes "\&.gguf".
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c < 0x80) {
      if (c == '\\')
        out += "\\e";
      else if (c == '-')
        out += "\\-";
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = decode_utf8(text, i, cp);
    // At least four hex digits are written: é becomes \[u00E9], and a code point above FFFF takes
    // five or six. A byte that cannot be decoded becomes the replacement character and advances by
    // one, so the loop always ends.
    out += fmt::format("\\[u{:04X}]", n > 0 ? static_cast<std::uint32_t>(cp) : 0xFFFDu);
    i += n > 0 ? n : 1;
  }
  return out;
}

std::vector<std::string> help_examples(const CommandLineInfo& info) {
  std::vector<std::string> examples;
  for (const auto& c : info.commands) {
    auto blocks = blocks_of(c.long_help);
    for (const auto& block : blocks) {
      if (!block.starts_with("AGENT USAGE:")) continue;
      for (std::string_view line : split_lines(block)) {
        line = trim(line);
        // The heading line fails the first test and drops out without special handling. A line
        // with '<' holds a placeholder and could not be run as it stands. The kept line is copied,
        // since it is a view into a block that ends with this pass.
        if (line.starts_with("vantor ") && line.find('<') == std::string_view::npos)
          examples.emplace_back(line);
      }
    }
  }
  return examples;
}

std::string manual_page(const CommandLineInfo& info,
                        const std::vector<ManualKeySection>& interface_keys,
                        std::string_view date) {
  // The date and the version go between the quotes unescaped, so neither may contain a double
  // quote.
  std::string out =
      fmt::format(".TH VANTOR 1 \"{}\" \"vantor {}\" \"User Commands\"\n", date, VANTOR_VERSION);
  std::string summary = info.top.short_help;
  if (!summary.empty()) summary[0] = static_cast<char>(std::tolower(summary[0]));
  out += ".SH NAME\nvantor \\- " + roff_escape(summary) + "\n";

  out += ".SH SYNOPSIS\n.B vantor\n" + roff_escape("[GLOBAL OPTIONS]") + "\n.br\n";
  out += ".B vantor\n" + roff_escape("[GLOBAL OPTIONS] ") + italic("COMMAND") + " " +
         roff_escape("[OPTIONS] [ARGUMENTS]") + "\n";

  // The top-level long help: its first block is the short description, then
  // the paragraphs that describe the program; its own lists of global flags,
  // statuses and variables have sections of their own below.
  out += ".SH DESCRIPTION\n";
  auto blocks = blocks_of(info.top.long_help);
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    // A colon at the end of a line marks a headed list. The loop stops at the first one, so
    // paragraphs placed after it in the help text do not reach the page.
    if (blocks[i].find(":\n") != std::string::npos) break;
    std::string paragraph = blocks[i];
    std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
    out += ".PP\n" + roff_escape(paragraph) + "\n";
  }
  out += ".PP\nWithout a command, vantor opens the interactive interface (see " +
         bold("THE INTERFACE") + "); with " + bold("--cli") + " or " + bold("--json") +
         " it prints the ranking as a report instead.\n";

  out += ".SH COMMANDS\n";
  for (const auto& c : info.commands) {
    out += ".SS " + roff_escape(c.name) + "\n" + synopsis_of(c);
    out += ".PP\n" + roff_escape(c.short_help) + ".\n";
    // Block 0 is skipped because the short help has just been printed in its place.
    out += help_body(c.long_help, 1);
    out += ".PP\nOptions:\n.RS\n";
    for (const auto& o : c.options) out += option_entry(o);
    out += ".RE\n";
  }

  out += ".SH GLOBAL OPTIONS\nThese stand before the command; only " + bold("--json") +
         " is also accepted after it.\n";
  for (const auto& o : info.top.options) out += option_entry(o);

  out += ".SH THE INTERFACE\n";
  out +=
      "The interface is a table of every model that can run here, best first. The status "
      "bar shows the keys that work in the current mode, and " +
      bold("?") + " lists them all. The download keys (" + bold("i") + ", " + bold("d") + ", " +
      bold("r") + ") work when a local runtime (Ollama, MLX or llama.cpp) is present.\n";
  for (const auto& section : interface_keys) {
    out += ".SS " + roff_escape(section.title) + "\n";
    for (const auto& key : section.keys)
      out += ".TP\n" + bold(key.keys) + "\n" + roff_escape(key.description) + "\n";
  }

  out += ".SH ENVIRONMENT\n" + items(environment_variables());
  out += ".SH FILES\n" + items(program_files());

  out += ".SH EXIT STATUS\n";
  out += ".TP\n.B 0\nSuccess, including searches without a match.\n";
  out +=
      ".TP\n.B 1\nA failure: a model not found or ambiguous, a network or file error, a "
      "failed download, a port that cannot be bound.\n";
  out += ".TP\n.B 2\nAn error in the arguments (an unknown option, a missing or invalid value).\n";
  out += ".PP\n" + bold("run") + " ends with the status of the llama.cpp program it started.\n";
  out += ".PP\n" + bold("bench") +
         " ends with 130 when Ctrl-C stopped it; what had been measured is kept.\n";

  out += ".SH EXAMPLES\n";
  // .EX and .EE keep the example unfilled, so a long command line is not rewrapped.
  for (const auto& example : help_examples(info))
    out += ".PP\n.EX\n" + roff_escape(example) + "\n.EE\n";

  out += ".SH SEE ALSO\n" + bold("ollama") + "(1), " + bold("nvidia-smi") + "(1), " +
         bold("lspci") + "(8), " + bold("vulkaninfo") + "(1)\n.PP\n";
  // The installation prefix is chosen after the build, so no absolute path.
  out += roff_escape(
      "The REST API is described in API.md, and how the estimates compare with measurements in "
      "ESTIMATES.md, both in share/doc/vantor under the installation prefix "
      "(/usr/share/doc/vantor for the Debian package).");
  out += "\n";
  return out;
}

}  // namespace vantor
