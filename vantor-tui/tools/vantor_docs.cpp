// Build-time generator of the documents that must match the program: the
// manual page and the three shell completion scripts.
//
//   vantor-docs OUTDIR DATE
#include <fstream>
#include <iostream>
#include <string>

#include "main/command_line_info.hpp"
#include "main/completion_scripts.hpp"
#include "main/manual_page.hpp"

namespace {

bool write_file(const std::string& path, const std::string& text) {
  // Binary mode keeps line ends as they are in the text on any platform.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the check, because buffered text may fail to reach the disk only at this point.
  out.close();
  if (out) return true;
  std::cerr << "vantor-docs: cannot write " << path << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vantor-docs OUTDIR DATE\n";
    // Exit code 2 means wrong arguments, 1 a file that could not be written.
    return 2;
  }
  // The directory must already exist, as opening a file does not create it.
  const std::string dir = argv[1];
  const vantor::CommandLineInfo info = vantor::describe_command_line();
  bool ok = write_file(dir + "/vantor.1",
                       vantor::manual_page(info, vantor::interface_key_sections(), argv[2]));
  // write_file stands before `&& ok`, so the remaining files are still written after one fails.
  ok = write_file(dir + "/vantor.bash", vantor::completion_script(vantor::Shell::Bash, info)) && ok;
  ok = write_file(dir + "/_vantor", vantor::completion_script(vantor::Shell::Zsh, info)) && ok;
  ok = write_file(dir + "/vantor.fish", vantor::completion_script(vantor::Shell::Fish, info)) && ok;
  return ok ? 0 : 1;
}
