// The built program and its bash completion script in a real bash: the
// script is produced by "larkspin completion bash", sourced, and asked for
// the candidates of partial command lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

#ifndef LARKSPIN_BINARY
#error "LARKSPIN_BINARY must name the built program"
#endif

// status stays -1 when popen fails or the child does not exit normally.
struct Ran {
  int status = -1;
  std::string out;
};

// All of stdout is read to end of file before pclose waits for the child, so a child with large
// output cannot stall on a full pipe. Only a normal exit yields its exit code.
Ran runShell(const std::string& command) {
  Ran r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Runs bash with the program's directory first on PATH; the script body
// sources the completion script and calls the completion function.
Ran bash(const std::string& body) {
  // mkstemp fills in the XXXXXX in tmpl's own buffer and creates the file. The descriptor is
  // closed and the file is reopened by name for writing.
  std::string tmpl = (fs::temp_directory_path() / "larkspin-comp-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  EXPECT_GE(fd, 0);
  ::close(fd);
  // complete_line sets the variables bash sets for a completion request, with the cursor at the
  // end of the line. A trailing space adds an empty word so the cursor sits on a new word. It then
  // calls the script's function and prints each reply on its own line. set -u turns any use of an
  // unset variable into an error.
  std::ofstream(tmpl) << "set -u\n"
                      << "complete_line() {\n"
                      << "  COMP_LINE=\"$1\"; COMP_POINT=${#1}\n"
                      << "  read -r -a COMP_WORDS <<< \"$1\"\n"
                      << "  [[ $1 == *' ' ]] && COMP_WORDS+=('')\n"
                      << "  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                      << "  COMPREPLY=()\n"
                      << "  _larkspin_complete\n"
                      << "  printf '%s\\n' \"${COMPREPLY[@]}\"\n"
                      << "}\n"
                      << body;
  const std::string dir = fs::path(LARKSPIN_BINARY).parent_path().string();
  // Putting the binary's directory first on PATH makes "larkspin" inside the script run the built
  // program. 2>&1 lets any bash error show up in the compared output.
  Ran r = runShell("PATH='" + dir + "':\"$PATH\" bash --norc --noprofile '" + tmpl + "' 2>&1");
  fs::remove(tmpl);
  return r;
}

// complete -p shows the function registered for larkspin. Candidates come back sorted, and "help
// v" completes to a command name.
TEST(BashCompletion, SubcommandAndFlagCandidates) {
  Ran r = bash(
      "source <(larkspin completion bash)\n"
      "complete -p larkspin\n"
      "echo '--- se'; complete_line 'larkspin se'\n"
      "echo '--- serve --'; complete_line 'larkspin serve --'\n"
      "echo '--- serve --no'; complete_line 'larkspin serve --no'\n"
      "echo '--- completion'; complete_line 'larkspin completion '\n"
      "echo '--- help'; complete_line 'larkspin help v'\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "complete -F _larkspin_complete larkspin\n"
            "--- se\nserve\n"
            "--- serve --\n--bindto\n--dir\n--help\n--nocolor\n--nolog\n--pass\n--readonly\n--user\n"
            "--- serve --no\n--nocolor\n--nolog\n"
            "--- completion\nbash\nfish\npowershell\nzsh\n"
            "--- help\nversion\n");
}

TEST(BashCompletion, DescriptionsOnlyWhenListingAndNotInPlainScript) {
  // Setting COMP_TYPE as bash does when listing alternatives makes described candidates come back
  // with their usage text. The no-descriptions script returns bare names either way.
  const std::string listing = "COMP_TYPE=63; complete_line 'larkspin serve --no'\n";
  Ran described = bash("source <(larkspin completion bash)\n" + listing);
  EXPECT_EQ(described.status, 0);
  EXPECT_EQ(described.out,
            "--nocolor  (Set to \"true\" to disable log coloring)\n"
            "--nolog    (Set to \"true\" to disable logging entirely)\n");
  Ran plain = bash("source <(larkspin completion bash --no-descriptions)\n" + listing);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "--nocolor\n--nolog\n");
}

// The request command prints candidate, tab, description, then a directive line. In "2>&1
// >/dev/null" the order sends stderr to the pipe and discards stdout, so only the directive name
// written to stderr is captured. The unknown-command text ends with the suggestion's newline plus
// the one added when it is printed.
TEST(Program, RequestCommandAndExitStatus) {
  const std::string bin = std::string("'") + LARKSPIN_BINARY + "'";
  Ran se = runShell(bin + " __complete se 2>/dev/null");
  EXPECT_EQ(se.status, 0);
  EXPECT_EQ(se.out, "serve\tStarts the SFTP server\n:4\n");
  Ran plain = runShell(bin + " __completeNoDesc serve -- 2>&1 >/dev/null");
  EXPECT_EQ(plain.out, "Completion ended with directive: CompNoFileComp\n");
  Ran value = runShell(bin + " __completeNoDesc serve --dir '' 2>/dev/null");
  EXPECT_EQ(value.out, ":0\n");  // a flag value: the shell falls back to file names

  Ran bad = runShell(bin + " serv 2>/dev/null");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "unknown command \"serv\" for \"larkspin\"\n\nDid you mean this?\n\tserve\n\n");
  Ran version = runShell(bin + " version 2>&1");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Quenvault Larkspindle! v4.0.0\n");
}

}  // namespace
