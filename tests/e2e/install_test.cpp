// The program as it is installed: `cmake --install` into a scratch folder, the
// manual page rendered by man and groff, the completion scripts in their
// shells, the hidden completion path, the Debian package, and every example
// command of the README, the manual and the help texts run as written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "e2e_support.hpp"
#include "fake_http_server.hpp"
#include "gguf_shapes.hpp"
#include "http_test_client.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::run_program;
using e2e::run_vantor;
using e2e::RunOptions;
using e2e::TempDir;
using vantor::testkit::FakeHttpServer;
using vantor::testkit::FakeRequest;
using vantor::testkit::FakeResponse;
using Args = std::vector<std::string>;

// Both paths are compiled in by the build, so the tests do not depend on the folder they are
// started from.
const std::string kSource = VANTOR_SOURCE_DIR;
const std::string kBuild = VANTOR_BUILD_DIR;

// Bytes are read unchanged, so two files can be compared exactly. A path that cannot be opened
// gives an empty string, not an error.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string binary_dir() { return fs::path(VANTOR_BINARY).parent_path().string(); }

// The files `cmake --install` puts under the prefix.
const std::vector<std::string> kInstalledFiles = {
    "bin/vantor",
    "share/man/man1/vantor.1",
    "share/bash-completion/completions/vantor",
    "share/zsh/vendor-completions/_vantor",
    "share/fish/vendor_completions.d/vantor.fish",
    "share/doc/vantor/README.md",
    "share/doc/vantor/API.md",
    "share/doc/vantor/ESTIMATES.md",
    "share/doc/vantor/LICENSE",
};

// The install runs once and is shared by all tests of the suite through root_. They only read from
// it; a test that changed a file there would affect the ones after it.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    RunOptions o;
    // DESTDIR is put in front of the absolute prefix, so bin/vantor lands in
    // <root>/opt/vantor/bin/vantor and nothing touches the real /opt.
    o.env["DESTDIR"] = root_->path;
    auto r = run_program("cmake", {"--install", kBuild, "--prefix", "/opt/vantor"}, o);
    // A failed install is fatal here, because every path that installed() returns would point at
    // nothing.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete root_;
    // The pointer is reset so that a repeated run of the suite starts from null and SetUpTestSuite
    // makes a new folder.
    root_ = nullptr;
  }
  static std::string installed(const std::string& relative) {
    return root_->path + "/opt/vantor/" + relative;
  }
  static TempDir* root_;
};
TempDir* Installed::root_ = nullptr;

TEST_F(Installed, EveryFileUnderThePrefixAndDestdir) {
  for (const auto& f : kInstalledFiles) EXPECT_TRUE(fs::is_regular_file(installed(f))) << f;
  // Being a regular file is not enough for the program: the owner's execute bit must have survived
  // the install too.
  EXPECT_NE(fs::status(installed("bin/vantor")).permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(read_text(installed("share/doc/vantor/API.md")), read_text(kSource + "/API.md"));
  auto v = run_program(installed("bin/vantor"), {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(v.out.starts_with("vantor ")) << v.out;
  // What the build installed is what the program prints now.
  const std::pair<const char*, const char*> scripts[] = {
      {"bash", "share/bash-completion/completions/vantor"},
      {"zsh", "share/zsh/vendor-completions/_vantor"},
      {"fish", "share/fish/vendor_completions.d/vantor.fish"}};
  // The installed scripts must match the binary's own output byte for byte, so a script left from
  // an earlier build shows up here.
  for (const auto& [shell, file] : scripts)
    EXPECT_EQ(run_vantor({"completions", shell}).out, read_text(installed(file))) << shell;
}

TEST_F(Installed, ManualPageRendersWithoutWarnings) {
  const std::string page = installed("share/man/man1/vantor.1");
  // -ww turns on all warnings and -z drops the formatted page, which leaves only diagnostics.
  // Warnings do not change groff's exit status, so the empty stderr is the real check.
  auto groff = run_program("groff", {"-ww", "-z", "-man", page});
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.err, "");
  RunOptions o;
  // A fixed width keeps line breaks independent of the terminal; the example searched for below
  // must stay on one line. With cat as the pager, man writes the page and ends.
  o.env["MANWIDTH"] = "100";
  o.env["MANPAGER"] = "cat";
  auto man = run_program("man", {"-l", page}, o);
  ASSERT_EQ(man.status, 0) << man.err;
  // A heading must fill its whole line without indentation, so the same word inside running text
  // does not count.
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "GLOBAL OPTIONS", "THE INTERFACE",
        "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
    EXPECT_NE(man.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  EXPECT_NE(man.out.find("vantor fit --json --sort tps"), std::string::npos);
  EXPECT_EQ(man.out.find("\\"), std::string::npos);  // no escape left unrendered
}

// Every variable the code reads is in the manual's ENVIRONMENT section.
TEST_F(Installed, ManualNamesEveryEnvironmentVariableTheCodeReads) {
  const std::string page = read_text(installed("share/man/man1/vantor.1"));
  auto at = page.find(".SH ENVIRONMENT");
  ASSERT_NE(at, std::string::npos);
  // The slice runs from one heading to the next, which relies on FILES following ENVIRONMENT in
  // the page. A name that is mentioned only in another section does not count.
  const std::string environment = page.substr(at, page.find(".SH FILES") - at);
  // This finds only calls with a literal name, such as getenv("HOME"), also when the argument is
  // on the next line. A name passed in a variable is not seen, nor is a call under another
  // function name.
  static const std::regex read(R"((?:get_env|getenv)\(\s*"([A-Z_][A-Z0-9_]*)\")");
  std::set<std::string> names;
  for (const char* dir : {"/vantor-core/src", "/vantor-tui/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSource + dir)) {
      const std::string path = entry.path().string();
      // Test sources are left out because they may read variables that are no concern of the user.
      // Headers are not scanned.
      if (!path.ends_with(".cpp") || path.ends_with("_test.cpp")) continue;
      const std::string code = read_text(path);
      for (std::sregex_iterator it(code.begin(), code.end(), read), end; it != end; ++it)
        names.insert((*it)[1]);
    }
  }
  // Without this, a moved source folder or a renamed helper could leave the set empty and the loop
  // below would pass without checking anything.
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    std::string escaped = std::regex_replace(name, std::regex("-"), "\\-");
    // The name has to appear in bold, \fBNAME\fR, as an entry of its own; a plain mention in a
    // sentence is not enough.
    EXPECT_NE(environment.find("\\fB" + escaped + "\\fR"), std::string::npos) << name;
  }
}

// A fake Ollama that has two models installed.
FakeResponse ollama_tags(const FakeRequest& req) {
  if (req.target != "/api/tags") return FakeResponse::json(404, "{}");
  return FakeResponse::json(
      200, R"({"models":[{"name":"llama3.1:8b"},{"name":"llama3.1:70b-instruct-q4_K_M"}]})");
}

// Each test gets its own fake server on its own port. The options point every shell and program
// started with them at that server.
class Completion : public ::testing::Test {
 protected:
  Completion() : ollama(ollama_tags) {
    opts.env["OLLAMA_HOST"] = "http://127.0.0.1:" + std::to_string(ollama.port());
    // The built binary's folder comes first, so a script that calls vantor by name gets this build
    // and not one installed on the machine. The system folders are needed for the shells
    // themselves.
    opts.env["PATH"] = binary_dir() + ":/usr/bin:/bin";
  }

  // The candidates bash's completion function offers for `words`, the last
  // one being completed (COMP_WORDS as bash splits them, ':' and '=' apart).
  std::vector<std::string> bash_candidates(const Args& words) {
    // The script does by hand what bash does on Tab: fill COMP_WORDS, point COMP_CWORD at the last
    // word, call the function and read COMPREPLY. For {"vantor", "f"} that is COMP_WORDS=('vantor'
    // 'f' ) and COMP_CWORD=1.
    std::string script = "source " + kBuild + "/docs/vantor.bash\nCOMP_WORDS=(";
    // The quotes keep an empty last word as an element, which is how "nothing typed yet" is
    // expressed. A word must not contain a single quote itself.
    for (const auto& w : words) script += "'" + w + "' ";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\n_vantor vantor\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    auto r = run_program("bash", {"-c", script}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    // In real use anything on stderr would be printed into the line the user is typing.
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    // With an empty COMPREPLY, printf still prints one blank line; dropping it turns "no
    // candidates" into an empty list.
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(line);
    // Sorting leaves the order of the offers out of the comparison, so the expected lists must be
    // written in byte order: "70b-instruct-q4_K_M" comes before "8b".
    std::sort(out.begin(), out.end());
    return out;
  }

  FakeHttpServer ollama;
  RunOptions opts;
};

TEST_F(Completion, BashCompletesCommandsOptionsValuesAndModels) {
  struct Case {
    Args words;
    std::vector<std::string> candidates;
  };
  // The rows also fix some less visible rules: a global option and its value may stand before the
  // command, a value may follow "=" as a word of its own, and model names match without regard to
  // case, so llama-3.1-8 finds Llama-3.1-8B.
  const Case cases[] = {
      {{"vantor", "f"}, {"fit", "fleet"}},
      {{"vantor", "fit", "--so"}, {"--sort"}},
      {{"vantor", "fit", "--sort", ""}, {"ctx", "date", "mem", "params", "score", "tps", "use"}},
      {{"vantor", "fit", "--sort", "=", "t"}, {"tps"}},
      {{"vantor", "--memory", "24G", "f"}, {"fit", "fleet"}},
      {{"vantor", "--sort", "s"}, {"score"}},
      {{"vantor", "info", "llama-3.1-8"}, {"Llama-3.1-8B", "Llama-3.1-8B-Instruct"}},
      {{"vantor", "diff", "qwen2.5-7b", "llama-3.1-8"}, {"Llama-3.1-8B", "Llama-3.1-8B-Instruct"}},
      {{"vantor", "recommend", "--min-fit", ""}, {"good", "marginal", "perfect"}},
      {{"vantor", "serve", "--log-format", "j"}, {"json"}},
      {{"vantor", "completions", ""}, {"bash", "fish", "zsh"}},
      // An Ollama tag: bash splits it at ':', the answer is the part after it.
      {{"vantor", "run", "llama3.1", ":", "7"}, {"70b-instruct-q4_K_M"}},
      {{"vantor", "run", "llama3.1", ":"}, {"70b-instruct-q4_K_M", "8b"}},
      // A number has nothing to offer; options still complete after it.
      {{"vantor", "fit", "-n", ""}, {}},
      {{"vantor", "fit", "-n", "5", "--p"}, {"--perfect"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(bash_candidates(c.words), c.candidates) << shown;
  }
}

// What zsh's completion puts on the line after `typed` and Tab, typed into an
// interactive zsh on a pseudo-terminal, as a person would.
std::string zsh_completed_line(const std::string& typed, const RunOptions& opts) {
  // The inner zsh starts without startup files and loads the completion from the build folder;
  // compinit's -u avoids its question about folder ownership and -D its dump file. The widget on
  // Ctrl-X (\x18) prints the edit buffer between "LINE<" and ">". READY is written RE""ADY because
  // the terminal echoes what is typed: only the printed result matches the pattern, not the echo.
  const std::string script =
      "zmodload zsh/zpty\n"
      "zpty z zsh -f -i\n"
      "zpty -w z \"fpath=(" +
      kBuild +
      "/docs \\$fpath); autoload -Uz compinit; compinit -u -D\"\n"
      "zpty -w z 'shown() { zle -I; print -r -- \"LINE<$BUFFER>\" }; zle -N shown; "
      "bindkey \"^X\" shown; print RE\"\"ADY'\n"
      "zpty -r z out '*READY*'\n"
      "zpty -w -n z \"$1\"$'\\t\\x18'\n"
      "zpty -r z out '*LINE<*>*'\n"
      "print -r -- \"${${out##*LINE<}%%>*}\"\n"
      "zpty -d z\n";
  // Only a hang of zsh itself reaches the bound.
  auto r = run_program("timeout", {"60", "zsh", "-f", "-c", script, "zsh", typed}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

TEST_F(Completion, ZshCompletesCommandsValuesAndModels) {
  struct Case {
    std::string typed, line;
  };
  // Each expected line ends in a blank, which zsh adds when exactly one candidate is left. The
  // typed text therefore has to go far enough to be unique: Llama-3.1-8B alone would also fit
  // Llama-3.1-8B-Instruct.
  const Case cases[] = {
      {"vantor compl", "vantor completions "},
      {"vantor fit --sort tp", "vantor fit --sort tps "},
      {"vantor info Llama-3.1-8B-Instruc", "vantor info Llama-3.1-8B-Instruct "},
      {"vantor --memory 24G diff qwen2.5-7b Llama-3.1-8B-Instruc",
       "vantor --memory 24G diff qwen2.5-7b Llama-3.1-8B-Instruct "},
      {"vantor run llama3.1:70b-instr", "vantor run llama3.1:70b-instruct-q4_K_M "},
  };
  for (const Case& c : cases) EXPECT_EQ(zsh_completed_line(c.typed, opts), c.line) << c.typed;
}

TEST_F(Completion, ZshAndFishAcceptTheirScripts) {
  // -n parses the script without running it, so this finds syntax errors only and needs no server.
  auto zsh = run_program("zsh", {"-n", kBuild + "/docs/_vantor"});
  EXPECT_EQ(zsh.status, 0) << zsh.err;
  auto fish = run_program("fish", {"-n", kBuild + "/docs/vantor.fish"});
  EXPECT_EQ(fish.status, 0) << fish.err;
  // fish also loads it: every condition and value list it names must parse.
  auto loaded = run_program(
      "fish", {"-c", "source " + kBuild + "/docs/vantor.fish; complete -C 'vantor fit --sort '"},
      opts);
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_NE(loaded.out.find("tps"), std::string::npos) << loaded.out;
}

TEST_F(Completion, HiddenPathPrintsCatalogNamesAndInstalledTags) {
  auto r = run_vantor({"__complete-models", "llama"}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The newlines on both sides demand a complete line; Llama-3.1-8B-Instruct alone would not pass
  // for Llama-3.1-8B.
  EXPECT_NE(r.out.find("\nLlama-3.1-8B\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nllama3.1:8b\n"), std::string::npos) << r.out;
  // Without an Ollama the catalog still answers, and a bad address warns nobody.
  RunOptions away = opts;
  away.env["OLLAMA_HOST"] = "not a url at all";
  // The whole output is compared, so the prefix must select these two names and nothing else,
  // again without regard to case.
  auto alone = run_vantor({"__complete-models", "qwen2.5-7b-instruct-g"}, away);
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.err, "");
  EXPECT_EQ(alone.out, "Qwen2.5-7B-Instruct-GPTQ-Int4\nQwen2.5-7B-Instruct-GPTQ-Int8\n");
}

// --- examples ---------------------------------------------------------------

// Splits a command line as a shell would: blanks, and single or double quotes.
Args shell_words(std::string_view line) {
  Args words;
  std::string word;
  // This is kept apart from word.empty() so that '' still yields an empty word while a run of
  // blanks yields none.
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// Example command lines: code spans of the README that begin with "vantor".
std::vector<std::string> readme_examples() {
  const std::string readme = read_text(kSource + "/README.md");
  // After "vantor" must come a blank or the closing backtick, so a span such as `vantor-core` is
  // not taken for a command.
  static const std::regex span("`(vantor(?: [^`]*)?)`");
  std::vector<std::string> out;
  for (std::sregex_iterator it(readme.begin(), readme.end(), span), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

// The EXAMPLES section of the built manual page, unescaped.
std::vector<std::string> manual_examples() {
  const std::string page = read_text(kBuild + "/docs/vantor.1");
  std::vector<std::string> out;
  // The text runs on to the end of the page, but only lines between .EX and .EE are collected, so
  // later sections add nothing unless they contain such a block.
  std::istringstream lines(page.substr(page.find(".SH EXAMPLES")));
  bool in_example = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == ".EX") in_example = true;
    if (line == ".EE") in_example = false;
    // Lines that begin with a dot are roff requests, the .EX line itself among them, and not
    // commands.
    if (!in_example || line.starts_with(".")) continue;
    // "\-" has to be replaced before "\e". The other way round, the source \e- would first become
    // \- and then lose its backslash.
    out.push_back(std::regex_replace(std::regex_replace(line, std::regex(R"(\\-)"), "-"),
                                     std::regex(R"(\\e)"), "\\"));
  }
  return out;
}

// The AGENT USAGE lines of every command's --help that begin with "vantor".
std::vector<std::string> help_examples() {
  std::vector<std::string> out;
  // The list of commands comes from the program's own help, so a new command is covered without a
  // change here.
  std::istringstream top(run_vantor({"--help"}).out);
  bool in_commands = false;
  for (std::string line; std::getline(top, line);) {
    if (line == "Commands:") {
      in_commands = true;
      continue;
    }
    if (!in_commands || !line.starts_with("  ")) continue;
    // The first word of an indented line is the command; the rest is its description.
    std::string command = shell_words(line).front();
    std::istringstream help(run_vantor({command, "--help"}).out);
    bool in_usage = false;
    for (std::string l; std::getline(help, l);) {
      if (l == "AGENT USAGE:") in_usage = true;
      // A blank line ends the usage block, so a line beginning with "vantor" further down is not
      // collected.
      if (l.empty()) in_usage = false;
      auto at = l.find_first_not_of(' ');
      if (in_usage && at != std::string::npos && l.compare(at, 7, "vantor ") == 0)
        out.push_back(l.substr(at));
    }
  }
  return out;
}

// Why an example is not run here, or empty when it is.
std::string reason_to_skip(const std::string& line, const Args& words) {
  if (line.find_first_of("<[") != std::string::npos || line.find("...") != std::string::npos)
    return "a placeholder, not a command";
  std::string command;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // These options take their value as a separate word, which must be skipped: in `vantor
    // --memory 24G fit` the command is fit, not 24G. Another global option used this way in an
    // example belongs in this list.
    if (words[i] == "--memory" || words[i] == "--max-context" || words[i] == "--sort" ||
        words[i] == "-n" || words[i] == "--limit") {
      ++i;
      continue;
    }
    if (!words[i].starts_with("-")) {
      command = words[i];
      break;
    }
  }
  // Without a command the program opens its interface unless --cli or --json asks for plain
  // output, and the interface would wait for keys.
  if (command.empty() && std::find(words.begin(), words.end(), "--cli") == words.end() &&
      std::find(words.begin(), words.end(), "--json") == words.end())
    return "opens the interactive interface";
  if (command == "download" || command == "hf-search" || command == "add-model")
    return "needs the model hub";
  if (command == "inspect") return "reads a model file, Ollama or the model hub";
  if (command == "serve") return "a server that runs until it is stopped";
  if (command == "fleet") return "asks the servers of other machines";
  // bench --list is let through; other forms of bench are skipped.
  if (command == "bench" && std::find(words.begin(), words.end(), "--list") == words.end())
    return "measures through Ollama or llama-bench";
  // Only an absolute path is a reason to skip. A trailing --output without a value is left for the
  // program to judge.
  auto output = std::find(words.begin(), words.end(), "--output");
  if (output != words.end() && output + 1 != words.end() && (output + 1)->starts_with("/"))
    return "writes into the system's folders";
  return {};
}

TEST(Examples, EveryExampleCommandRunsAsWritten) {
  TempDir bin, models;
  // The stubs end at once with success, so an example that starts a model returns immediately.
  // Their folder comes first on PATH and hides real copies.
  vantor::testkit::write_script(bin.path + "/llama-server", "exit 0\n");
  vantor::testkit::write_script(bin.path + "/llama-cli", "exit 0\n");
  std::ofstream(models.path + "/Llama-3.1-8B-Instruct-Q4_K_M.gguf") << "GGUF";
  RunOptions machine;
  machine.env["PATH"] =
      bin.path + ":" + e2e::fixtures_dir() + "/hardware/workstation:/usr/bin:/bin";
  machine.env["VANTOR_MODELS_DIR"] = models.path;
  // The port was free a moment ago and nothing is started on it, so the program finds no Ollama,
  // even when the machine runs one on the usual port.
  machine.env["OLLAMA_HOST"] = "http://127.0.0.1:" + std::to_string(e2e::free_port());

  const std::pair<const char*, std::vector<std::string>> sources[] = {
      {"README.md", readme_examples()},
      {"the manual page", manual_examples()},
      {"the help texts", help_examples()},
  };
  for (const auto& [source, examples] : sources) {
    int ran = 0;
    for (const auto& line : examples) {
      Args words = shell_words(line);
      if (!reason_to_skip(line, words).empty()) continue;
      // The first word is dropped because run_vantor supplies the binary itself.
      auto r = run_vantor(Args(words.begin() + 1, words.end()), machine);
      EXPECT_EQ(r.status, 0) << source << ": " << line << "\n" << r.err.substr(0, 400);
      ++ran;
    }
    // At least four examples must have run from each source. If the README or the help changed
    // format and the extraction found nothing, the loop alone would still pass.
    EXPECT_GT(ran, 3) << source;
  }
}

// The example of each row of the README's command table: its code spans that
// begin with "vantor".
std::vector<std::string> readme_table_examples() {
  const std::string readme = read_text(kSource + "/README.md");
  const auto begin = readme.find("\n## Commands\n");
  // The search starts one character further on so that it does not find the Commands heading
  // again. If no section follows, the slice reaches the end of the file.
  const auto end = readme.find("\n## ", begin + 1);
  std::istringstream table(readme.substr(begin, end - begin));
  static const std::regex span("`(vantor(?: [^`]*)?)`");
  std::vector<std::string> out;
  for (std::string line; std::getline(table, line);) {
    // Only rows whose first cell opens with a code span count, which leaves out the table's head
    // and the line under it.
    if (!line.starts_with("| `")) continue;
    // The first cell is cut off because it names the command itself; examples are taken from the
    // cells after it.
    const std::string example = line.substr(line.find('|', 1));
    for (std::sregex_iterator it(example.begin(), example.end(), span), e; it != e; ++it)
      out.push_back((*it)[1]);
  }
  return out;
}

// The peers the README's commands talk to: a model hub with the repositories
// they name, an Ollama with llama3.1:8b installed (its counters say 60 tok/s)
// and its files in a models folder, llama.cpp's programs, and folders of
// their own for what they write.
class ReadmeWorld {
 public:
  // Both handlers are static and look only at the request, so the answers do not depend on which
  // commands ran before.
  ReadmeWorld()
      : hub_([](const FakeRequest& r) { return hub_answer(r); }),
        ollama_([](const FakeRequest& r) { return ollama_answer(r); }) {
    vantor::testkit::write_script(bin_.path + "/llama-server", "exit 0\n");
    vantor::testkit::write_script(bin_.path + "/llama-cli", "exit 0\n");
    std::ofstream(models_.path + "/Llama-3.1-8B-Instruct-Q4_K_M.gguf") << "GGUF";
    // The manifest names this digest after "sha256:" and the blob's file name carries it after
    // "sha256-"; if they differed, the model's file could not be found through its manifest.
    const std::string digest(64, 'a');
    const std::string manifests = ollama_models_.path + "/manifests/registry.ollama.ai/library";
    fs::create_directories(manifests + "/llama3.1");
    fs::create_directories(ollama_models_.path + "/blobs");
    std::ofstream(manifests + "/llama3.1/8b")
        << R"({"layers": [{"mediaType": "application/vnd.ollama.image.model", "digest": "sha256:)"
        << digest << R"("}]})";
    vantor::testkit::shape_writer(vantor::testkit::llama31_8b())
        .write(ollama_models_.path + "/blobs/sha256-" + digest);
  }

  // Each call returns new options but the same folders and servers, so what one example writes is
  // there for the next one.
  RunOptions options() const {
    RunOptions o;
    o.env["PATH"] = bin_.path + ":" + e2e::fixtures_dir() + "/hardware/workstation:/usr/bin:/bin";
    o.env["VANTOR_MODELS_DIR"] = models_.path;
    o.env["HF_ENDPOINT"] = hub_.url();
    o.env["OLLAMA_HOST"] = ollama_.url();
    o.env["OLLAMA_MODELS"] = ollama_models_.path;
    o.env["XDG_STATE_HOME"] = state_.path;
    o.env["XDG_CONFIG_HOME"] = state_.path + "/config";
    return o;
  }
  // A file in a scratch folder for a command that names a system path.
  std::string scratch_file(const std::string& path) const {
    return state_.path + "/scratch/" + fs::path(path).filename().string();
  }

 private:
  // Requests are matched by their exact target, and anything unknown gets the 404 at the end. A
  // README example that names another repository needs its answers added here.
  static FakeResponse hub_answer(const FakeRequest& r) {
    const std::string& t = r.target;
    if (t.starts_with("/api/models?") && t.find("search=qwen%20coder") != std::string::npos)
      return FakeResponse::json(
          200, R"([{"id": "org/Qwen-Coder-GGUF", "pipeline_tag": "text-generation"}])");
    // The size of 4 is the length of "GGUF", the content served for this file below; the two must
    // agree.
    if (t == "/api/models/quantwright/Llama-3.1-8B-Instruct-GGUF/tree/main")
      return FakeResponse::json(200, R"([{"type": "file", "size": 4,
          "path": "Llama-3.1-8B-Instruct-Q4_K_M.gguf"}])");
    if (t ==
        "/quantwright/Llama-3.1-8B-Instruct-GGUF/resolve/main/"
        "Llama-3.1-8B-Instruct-Q4_K_M.gguf")
      return FakeResponse::file("GGUF", r);
    if (t == "/api/models/allenai/Olmo-3-7B-Instruct")
      return FakeResponse::json(200, R"({"safetensors": {"total": 7298011136},
          "pipeline_tag": "text-generation",
          "siblings": [{"rfilename": "model.safetensors"}, {"rfilename": "config.json"}]})");
    if (t == "/allenai/Olmo-3-7B-Instruct/resolve/main/config.json")
      return FakeResponse::json(200, R"({"max_position_embeddings": 65536,
          "num_hidden_layers": 32, "num_attention_heads": 32, "num_key_value_heads": 32,
          "hidden_size": 4096})");
    return FakeResponse::json(404, R"({"error": "Repository not found"})");
  }
  static FakeResponse ollama_answer(const FakeRequest& r) {
    if (r.target == "/api/version") return FakeResponse::json(200, R"({"version": "0.9.1"})");
    if (r.target == "/api/tags")
      return FakeResponse::json(200, R"({"models": [{"name": "llama3.1:8b",
          "details": {"quantization_level": "Q4_K_M"}}]})");
    // Durations are in nanoseconds: 120 tokens in 2 s give the 60 tok/s, and the prompt's 500
    // tokens in 0.5 s give 1000 tok/s.
    if (r.target == "/api/generate")
      return FakeResponse::json(200, R"({"model": "llama3.1:8b", "response": "...",
          "done": true, "eval_count": 120, "eval_duration": 2000000000,
          "prompt_eval_count": 500, "prompt_eval_duration": 500000000})");
    return FakeResponse::json(404, "{}");
  }

  TempDir bin_, models_, ollama_models_, state_;
  FakeHttpServer hub_, ollama_;
};

// Runs `serve` until it answers /health, then stops it; its exit status.
int serve_until_healthy(const Args& args, std::uint16_t port, const RunOptions& o) {
  e2e::BackgroundVantor serve(args, o);
  std::optional<vantor::testkit::HttpReply> health;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Any reply ends the wait, also one with an error status, which the check below then reports.
  // Only a server that does not answer uses up the 60 seconds.
  while (!health && std::chrono::steady_clock::now() < deadline) {
    health = vantor::testkit::http_get(port, "/health");
    if (!health) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(health) << serve.stderr_text();
  // The first expectation does not stop the function, so this guard keeps an empty reply from
  // being dereferenced, and the server is still stopped afterwards.
  if (health) {
    EXPECT_EQ(health->status, 200);
  }
  return serve.terminate(std::chrono::seconds(30));
}

// Every example of the command table runs as written on the fake workstation
// against stand-ins for its peers; only a port becomes a free one and a
// system path one in a scratch folder.
TEST(Examples, EveryCommandOfTheReadmeTableWorksAgainstItsPeers) {
  ReadmeWorld world;
  const std::vector<std::string> examples = readme_table_examples();
  std::set<std::string> commands;
  for (const std::string& line : examples) {
    Args words = shell_words(line);
    words.erase(words.begin());
    if (words.empty()) continue;  // the interface itself: driven in tmux by its own tests
    std::optional<std::uint16_t> port;
    // The bound i + 1 makes sure that an option has a value to replace; an option at the very end
    // stays as it is.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "--port") {
        // A free port avoids a clash with a service of the machine and is remembered so that the
        // health request goes to the same place.
        port = e2e::free_port();
        words[i + 1] = std::to_string(*port);
      }
      if (words[i] == "--output" && words[i + 1].starts_with("/")) {
        words[i + 1] = world.scratch_file(words[i + 1]);
        fs::create_directories(fs::path(words[i + 1]).parent_path());
      }
    }
    // When options come first, the last word is taken as the command: --memory 24G fit gives fit.
    // This holds for examples in which nothing follows the command.
    const std::string command = words[0].starts_with("-") ? words.back() : words[0];
    commands.insert(command);
    // serve does not return by itself, so it is started in the background and must exit with 0
    // when stopped. The example has to name --port, since the health request needs the number.
    if (command == "serve" && port) {
      EXPECT_EQ(serve_until_healthy(words, *port, world.options()), 0) << line;
      continue;
    }
    auto r = run_vantor(words, world.options());
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err.substr(0, 600);
    // The third word is read as the file that labels writes; by now a system path there has been
    // replaced by the scratch one.
    if (command == "labels" && words.size() > 2) {
      EXPECT_TRUE(fs::exists(words[2])) << line;
    }
  }
  // The table's rows that need a peer were all among them.
  for (const char* needed :
       {"download", "hf-search", "run", "serve", "bench", "inspect", "add-model", "labels"})
    EXPECT_TRUE(commands.count(needed)) << needed;
}

// --- installing what is missing --------------------------------------------

// On a machine where it cannot install (no sudo for a user, no apt-get), the
// script says why, names what is missing and how to install it, and fails.
TEST(InstallDeps, SaysWhatToDoWhenItCannotInstall) {
  struct Case {
    const char* uid;
    std::string why;
  };
  // The user ID decides which obstacle is met first: an ordinary user lacks sudo, while root gets
  // past that point and lacks apt-get.
  const Case cases[] = {
      {"1000", "install-deps: not running as root, and sudo is not installed"},
      {"0", "install-deps: apt-get is not available"},
  };
  for (const Case& c : cases) {
    // A machine with nothing installed and only the programs the script asks about.
    TempDir bin;
    vantor::testkit::write_script(bin.path + "/id", std::string("echo ") + c.uid + "\n");
    // A failing dpkg-query makes every package look absent, whatever the machine has installed.
    vantor::testkit::write_script(bin.path + "/dpkg-query", "exit 1\n");
    fs::create_symlink("/bin/grep", bin.path + "/grep");
    RunOptions o;
    // PATH holds only this folder, so sudo and apt-get are not found even where they exist.
    o.env["PATH"] = bin.path;
    // bash is called by its full path because the child's PATH does not contain it.
    auto r = run_program("/bin/bash", {kSource + "/scripts/install-deps"}, o);
    EXPECT_EQ(r.status, 1) << c.uid << "\n" << r.err;
    // The reason must come first on stderr; the list of packages and the command to install them
    // may follow anywhere after it.
    EXPECT_EQ(r.err.rfind(c.why, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\ninstall-deps: these Debian packages are missing: cmake ninja-build "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n  apt-get install --no-install-recommends cmake ninja-build "),
              std::string::npos)
        << r.err;
  }
}

// --- the Debian package -----------------------------------------------------

TEST(Package, BuildsInstallsAndPassesLintian) {
  TempDir out, scratch;
  RunOptions o;
  // A fixed time takes the place of the clock for tools that honour this variable, so the
  // package's timestamps do not depend on the day of the run.
  o.env["SOURCE_DATE_EPOCH"] = "1765756800";
  auto built = run_program(kSource + "/scripts/package",
                           {"--build-dir", kBuild, "--output-dir", out.path}, o);
  ASSERT_EQ(built.status, 0) << built.err;
  // The packaging script prints the path of the finished package as the first line of its output.
  std::string deb = built.out.substr(0, built.out.find('\n'));
  EXPECT_TRUE(fs::path(deb).filename().string().starts_with("vantor_")) << deb;
  EXPECT_TRUE(deb.ends_with(".deb")) << deb;

  auto info = run_program("dpkg-deb", {"--info", deb});
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* field : {" Package: vantor\n", " Section: utils\n", " Depends: "})
    EXPECT_NE(info.out.find(field), std::string::npos) << field << info.out;
  // Depends names the package of every library the program links, and
  // libcurl, which it opens at run time for its HTTP requests.
  auto depends_at = info.out.find(" Depends: ");
  ASSERT_NE(depends_at, std::string::npos);
  const std::string depends =
      info.out.substr(depends_at, info.out.find('\n', depends_at) - depends_at);
  // ldd gives the path of each linked library and dpkg -S its package. Where a path is not
  // registered as ldd prints it, for instance through a linked /lib, the resolved path is tried.
  // The cut leaves the bare name: "libc6:amd64: /usr/lib/..." becomes libc6.
  auto linked = run_program(
      "sh", {"-c",
             "ldd \"$1\" | awk '/=>/ {print $3}' | while read -r p; do "
             "dpkg -S \"$p\" 2>/dev/null || dpkg -S \"$(readlink -f \"$p\")\"; done | cut -d: -f1",
             "sh", VANTOR_BINARY});
  ASSERT_EQ(linked.status, 0) << linked.err;
  std::set<std::string> depended;
  // The field is split at commas and only the first word of each entry is kept, so "libc6 (>=
  // 2.34)" counts as libc6 and the version is not compared.
  std::istringstream entries(depends.substr(depends.find(':') + 1));
  for (std::string entry; std::getline(entries, entry, ',');) {
    std::istringstream words(entry);
    std::string name;
    words >> name;
    depended.insert(name);
  }
  // ldd does not list a library that is opened at run time, so its package is added by hand.
  std::istringstream packages(linked.out + "libcurl4\n");
  int named = 0;
  for (std::string p; std::getline(packages, p); ++named)
    EXPECT_TRUE(depended.count(p)) << p << depends;
  // libcurl4 alone would give 1, so a pipeline that printed nothing fails here instead of passing
  // unnoticed.
  EXPECT_GT(named, 3);

  auto contents = run_program("dpkg-deb", {"--contents", deb});
  ASSERT_EQ(contents.status, 0);
  // In the listing the path ends the line, so the added newline demands the exact name and rejects
  // a longer one.
  for (const char* f :
       {"./usr/bin/vantor", "./usr/share/man/man1/vantor.1.gz",
        "./usr/share/bash-completion/completions/vantor",
        "./usr/share/zsh/vendor-completions/_vantor",
        "./usr/share/fish/vendor_completions.d/vantor.fish", "./usr/share/doc/vantor/copyright",
        "./usr/share/doc/vantor/changelog.gz", "./usr/share/doc/vantor/README.md",
        "./usr/share/doc/vantor/API.md", "./usr/share/doc/vantor/ESTIMATES.md"})
    EXPECT_NE(contents.out.find(std::string(f) + "\n"), std::string::npos) << f;

  auto lintian = run_program("lintian", {"--no-tag-display-limit", deb});
  // Only tags of the error level fail the test; warnings are let through, and the exit status is
  // not looked at.
  EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;

  // Installed into a scratch root with its own dpkg database; the libraries
  // it depends on are this machine's.
  const std::string admin = scratch.path + "/var/lib/dpkg";
  fs::create_directories(admin + "/updates");
  fs::create_directories(admin + "/info");
  // dpkg expects a status file. An empty one means that no package is installed, which is why
  // --force-depends is needed below.
  std::ofstream(admin + "/status").close();
  RunOptions sbin;
  sbin.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";  // dpkg wants ldconfig at hand
  // The force options let an ordinary user install: no root is demanded, and maintainer scripts
  // run without the chroot that would need it. The log goes to /dev/null because dpkg would
  // otherwise write to its usual log file.
  auto installed =
      run_program("dpkg",
                  {"--root=" + scratch.path, "--admindir=" + admin, "--force-depends",
                   "--force-not-root", "--force-script-chrootless", "--log=/dev/null", "-i", deb},
                  sbin);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  // The program is started straight from the scratch root, without a chroot, so the loader finds
  // the machine's own libraries.
  auto version = run_program(scratch.path + "/usr/bin/vantor", {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("vantor ")) << version.out;
  RunOptions pager;
  pager.env["MANPAGER"] = "cat";
  // man reads the compressed page directly, so this also shows that the packaged .gz file is
  // intact.
  auto man = run_program("man", {"-l", scratch.path + "/usr/share/man/man1/vantor.1.gz"}, pager);
  EXPECT_EQ(man.status, 0) << man.err;
  EXPECT_NE(man.out.find("GLOBAL OPTIONS"), std::string::npos);
}

}  // namespace
