/*
 * Checks the completion scripts, the manual page and the model-name lookup against the parser
 * itself. One set of tests compares the command-line description with the text of each `--help`
 * and feeds every offered choice back through `parse_cli`. Another builds the bash, zsh and fish
 * scripts and the manual page from that same description and looks for each option in the syntax
 * of its target. The remaining tests use small tables of inputs and expected results, so a new
 * case is one more row. No shell is started: the scripts are checked as text.
 */
#include "main/completion_scripts.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>
#include <regex>
#include <set>

#include "main/cli.hpp"
#include "main/manual_page.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using Names = std::vector<std::string>;

CatalogModel model(std::string name) {
  CatalogModel m;
  m.name = std::move(name);
  return m;
}

TEST(ModelCompletion, PrefixesOfWholeNamesAndOfNamesAfterTheMaker) {
  const std::vector<CatalogModel> catalog = {
      model("meta-llama/Llama-3.1-8B"), model("meta-llama/Llama-3.1-8B-Instruct"),
      model("meta-llama/Llama-3.1-70B"), model("Qwen/Qwen2.5-7B"), model("llama-local")};
  const std::vector<std::string> ollama = {"llama3.1:8b", "qwen2.5:7B-q4_K_M"};
  struct Case {
    const char* prefix;
    Names names;
  };
  // The expected lists are in byte order, so capitals come before small letters and "llama-local"
  // before "llama3.1:8b", as '-' sorts below '3'. "QWEN2.5:7b" finds only the installed tag: the
  // catalog's "Qwen2.5-7B" has '-' where the prefix has ':'.
  const Case cases[] = {
      // After the maker's prefix, in any letter case; shown as the catalog writes it.
      {"llama-3.1-8", {"Llama-3.1-8B", "Llama-3.1-8B-Instruct"}},
      {"LLAMA-3.1-7", {"Llama-3.1-70B"}},
      // The whole name when the prefix begins it.
      {"meta-llama/llama-3.1-8b-", {"meta-llama/Llama-3.1-8B-Instruct"}},
      {"llama",
       {"Llama-3.1-70B", "Llama-3.1-8B", "Llama-3.1-8B-Instruct", "llama-local", "llama3.1:8b"}},
      // Installed tags in any letter case, written as Ollama writes them.
      {"QWEN2.5:7b", {"qwen2.5:7B-q4_K_M"}},
      {"nothing", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(complete_model_names(c.prefix, catalog, ollama), c.names) << c.prefix;
  // An empty prefix begins every whole name, so each of the five distinct names is offered once,
  // with its maker.
  EXPECT_EQ(complete_model_names("", catalog, {}).size(), catalog.size());
}

// The options of each command as its own --help lists them.
std::set<std::string> options_in_help(const std::vector<std::string>& args) {
  ParseOutcome parsed = parse_cli(args);
  std::set<std::string> found;
  // A spelling counts only at the start of the text or after a space or comma; without that, the
  // "-l" inside "--limit" would pass for a short option. Group 2 leaves the separator out.
  static const std::regex option(R"((^|[ ,])(-[A-Za-z]|--[a-z][a-z-]*)\b)");
  bool in_options = false;
  for (std::string_view line : split_lines(parsed.out)) {
    if (line.starts_with("Options:")) in_options = true;
    if (line.starts_with("Commands:")) in_options = false;
    // Option lines start two spaces in; their descriptions further right.
    if (!in_options || !line.starts_with("  -")) continue;
    // The search starts at 2 to skip the indent, then cuts at the next gap of two spaces: "  -n,
    // --limit LIMIT  Text" keeps "  -n, --limit LIMIT". Options mentioned in a description are
    // thus not collected. Without a gap the whole line is kept.
    std::string head(line.substr(0, line.find("  ", 2)));
    for (std::sregex_iterator it(head.begin(), head.end(), option), end; it != end; ++it)
      found.insert((*it)[2]);
  }
  return found;
}

// A set, like the one read from the help, so the comparison ignores order and repeats.
std::set<std::string> described_options(const CommandInfo& command) {
  std::set<std::string> out;
  for (const auto& o : command.options)
    for (const auto& s : spellings_of(o)) out.insert(s);
  return out;
}

TEST(CommandLineDescription, ListsWhatEachHelpLists) {
  const CommandLineInfo info = describe_command_line();
  EXPECT_EQ(described_options(info.top), options_in_help({"--help"}));
  // Without this, the loop below would pass on an empty command list without checking anything.
  ASSERT_FALSE(info.commands.empty());
  for (const auto& c : info.commands)
    EXPECT_EQ(described_options(c), options_in_help({c.name, "--help"})) << c.name;
}

// Every value completion offers is one the parser accepts.
TEST(CommandLineDescription, OfferedValuesAreAccepted) {
  const CommandLineInfo info = describe_command_line();
  // Arguments each command needs besides the one under test.
  auto base = [](const std::string& command) -> std::vector<std::string> {
    if (command.empty()) return {};
    if (command == "plan") return {"plan", "m", "--context", "1"};
    if (command == "download") return {"download", "m"};
    if (command == "add-model") return {"add-model", "owner/name"};
    if (command == "serve") return {"serve", "--access-log"};
    if (command == "bench") return {"bench", "m"};
    if (command == "inspect") return {"inspect", "m.gguf"};
    if (command == "fleet") return {"fleet", "m"};
    return {command};
  };
  // The pointers lead into `info`, which has to stay alive and unchanged while the list is used.
  // An empty command name stands for the top level.
  std::vector<std::pair<std::string, const OptionInfo*>> enumerated;
  for (const auto& o : info.top.options) enumerated.emplace_back("", &o);
  for (const auto& c : info.commands)
    for (const auto& o : c.options) enumerated.emplace_back(c.name, &o);
  int checked = 0;
  for (const auto& [command, o] : enumerated) {
    if (o->kind != ValueKind::Choice) continue;
    ASSERT_FALSE(o->choices.empty()) << command << " " << o->value_name;
    for (const auto& value : o->choices) {
      auto args = base(command);
      if (o->positional) {
        args.push_back(value);
      } else {
        // Takes the first long name, so an option with choices needs at least one.
        args.push_back(o->long_names.front());
        args.push_back(value);
      }
      ParseOutcome parsed = parse_cli(args);
      EXPECT_TRUE(parsed.cli.has_value()) << fmt::format("{}", fmt::join(args, " ")) << "\n"
                                          << parsed.err;
      ++checked;
    }
  }
  // Fails the test if the description stops marking options as Choice, since the loop would then
  // skip everything.
  EXPECT_GT(checked, 0);
}

// True when `token` stands in `text` as a whole word of option characters.
bool has_token(const std::string& text, const std::string& token) {
  // '-' and '_' count as part of a word, so "--sort" is not found in "--sort-by". The cast is
  // needed because `std::isalnum` is undefined for negative char values.
  auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  };
  // A rejected hit does not end the search: in "--sort-by --sort" the first is followed by '-',
  // the second matches.
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
    bool starts = at == 0 || !word_char(text[at - 1]);
    bool ends = at + token.size() == text.size() || !word_char(text[at + token.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// Each script names every spelling of every option in its own syntax.
TEST(CompletionScripts, NameEveryOptionOfEveryCommand) {
  const CommandLineInfo info = describe_command_line();
  const std::string bash = completion_script(Shell::Bash, info);
  const std::string zsh = completion_script(Shell::Zsh, info);
  const std::string fish = completion_script(Shell::Fish, info);
  const std::string man = manual_page(info, {}, "2026-01-01");
  std::vector<const CommandInfo*> commands = {&info.top};
  for (const auto& c : info.commands) commands.push_back(&c);
  for (const CommandInfo* c : commands) {
    // The top level has no name, so it has no command entry to look for.
    if (!c->name.empty()) {
      EXPECT_NE(bash.find(c->name + ")"), std::string::npos) << c->name;
      EXPECT_NE(zsh.find("'" + c->name + ":"), std::string::npos) << c->name;
      EXPECT_NE(fish.find("-a " + c->name + " "), std::string::npos) << c->name;
      EXPECT_NE(man.find(".SS " + roff_escape(c->name) + "\n"), std::string::npos) << c->name;
    }
    for (const auto& o : c->options) {
      // Fish takes names without their dashes: "-n" is looked for as "-s n" and "--limit" as "-l
      // limit".
      for (const auto& s : o.short_names)
        EXPECT_TRUE(has_token(fish, "-s " + s.substr(1))) << c->name << s;
      for (const auto& l : o.long_names)
        EXPECT_TRUE(has_token(fish, "-l " + l.substr(2))) << c->name << l;
      for (const auto& s : spellings_of(o)) {
        if (!o.positional) {
          EXPECT_TRUE(has_token(bash, s)) << c->name << s;
        }
        EXPECT_TRUE(has_token(zsh, s)) << c->name << s;
        EXPECT_NE(man.find("\\fB" + roff_escape(s) + "\\fR"), std::string::npos) << c->name << s;
      }
    }
  }
}

TEST(ManualPage, RoffEscapes) {
  struct Case {
    const char* text;
    const char* roff;
  };
  // A dot or quote at the start of a line would be read as a roff request, so it gets the
  // zero-width "\&" in front; in mid-line both stay as they are. Characters outside ASCII become
  // their code point, and a byte that is not valid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"--sort", "\\-\\-sort"},
      {"C:\\models", "C:\\emodels"},
      {".hidden file", "\\&.hidden file"},
      {"line\n'quoted", "line\n\\&'quoted"},
      {"a.b 'c'", "a.b 'c'"},
      {"None — read-only", "None \\[u2014] read\\-only"},
      {"显存", "\\[u663E]\\[u5B58]"},
      {"\xff", "\\[uFFFD]"},
  };
  for (const auto& c : cases) EXPECT_EQ(roff_escape(c.text), c.roff) << c.text;
}

TEST(ManualPage, ExamplesComeFromTheHelpTexts) {
  const CommandLineInfo info = describe_command_line();
  auto examples = help_examples(info);
  EXPECT_NE(std::find(examples.begin(), examples.end(), "vantor fit --json --sort tps"),
            examples.end());
  for (const auto& e : examples) {
    EXPECT_TRUE(e.starts_with("vantor ")) << e;
    EXPECT_EQ(e.find('<'), std::string::npos) << e;  // placeholders are not examples
  }
}

}  // namespace
}  // namespace vantor
