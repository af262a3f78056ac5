// The larkspin command tree as a user meets it: whole help texts, every
// command-line failure with its streams and exit status, flag parsing into
// the settings, and the product texts.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "cmd/settings.h"

namespace lark::cmd {
namespace {

// These are the setting names bound to serve's flags. run() reads each one inside serve, and the
// Settings test checks that each is bound.
const std::string kKeys[] = {"bindto", "user", "pass", "dir", "readonly", "nolog", "nocolor"};

// rc -1 and served false are the starting values, so a run that never sets them is visible in the
// comparison.
struct Outcome {
  int rc = -1;
  std::string out, err;
  bool served = false;
  std::map<std::string, std::string> settings;  // as read inside serve()
};

// Each call builds a fresh registry and Program, so settings never carry over between cases. The
// callback records the settings at the moment serve runs. The three boolean keys are re-read
// through GetBool and stored as "T" or "F", overwriting the GetString text, so the comparison does
// not depend on how a boolean is spelled as a string.
Outcome run(const std::vector<std::string>& args) {
  Outcome o;
  SettingsRegistry registry;
  Program program(registry, [&] {
    o.served = true;
    for (const std::string& key : kKeys) {
      o.settings[key] = registry.GetString(key);
      if (key == "readonly" || key == "nolog" || key == "nocolor") o.settings[key] = registry.GetBool(key) ? "T" : "F";
    }
  });
  std::ostringstream out, err;
  o.rc = program.Run(args, out, err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

// The false form has no Flags section; it is what follows "Unknown help topic". The true form
// appears in the root help and after a root-level flag error.
std::string rootUsage(bool withHelpFlag) {
  std::string u =
      "Usage:\n"
      "  larkspin [command]\n"
      "\n"
      "Available Commands:\n"
      "  completion  generate the autocompletion script for the specified shell\n"
      "  help        Help about any command\n"
      "  serve       Starts the SFTP server\n"
      "  version     Prints software name and version number\n";
  if (withHelpFlag) u += "\nFlags:\n  -h, --help   help for larkspin\n";
  u += "\nUse \"larkspin [command] --help\" for more information about a command.\n";
  return u;
}

// Uses the same identification, blank line and disclaimer as ProductNotice, then the root usage in
// place of ProductNotice's single trailing newline.
std::string rootHelp() {
  return "Quenvault Larkspindle! v4.0.0\n\n" + std::string(DisclaimerText) + "\n\n" + rootUsage(true);
}

// Flags are listed by long name. The boolean flags show no type word and no default because all
// default to false, and -h is listed among them.
const std::string kServeUsage =
    "Usage:\n"
    "  larkspin serve [flags]\n"
    "\n"
    "Flags:\n"
    "  -b, --bindto string   IP:Port to bind to (default \"0.0.0.0:22\")\n"
    "  -d, --dir string      Directory to serve (default \"./\")\n"
    "  -h, --help            help for serve\n"
    "      --nocolor         Set to \"true\" to disable log coloring\n"
    "      --nolog           Set to \"true\" to disable logging entirely\n"
    "  -p, --pass string     Password (default \"wobblefen\")\n"
    "  -r, --readonly        Set to \"true\" to disable uploads\n"
    "  -u, --user string     Username (default \"user\")\n";

const std::string kServeHelp = "Starts the SFTP server (Quenvault Larkspindle!)\n\n" + kServeUsage;

const std::string kVersionHelp =
    "Prints software name and version number\n"
    "\n"
    "Usage:\n"
    "  larkspin version [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for version\n";

// This usage follows the error when "completion bash" is given an extra word.
const std::string kBashUsage =
    "Usage:\n"
    "  larkspin completion bash [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for bash\n"
    "      --no-descriptions   disable completion descriptions\n";

// Characters are counted by skipping UTF-8 continuation bytes. The 612 bytes against 608
// characters leave 4 extra bytes, exactly what the two three-byte curly quotes add, so every other
// character is one byte. Lines are the newline count plus one, there is no trailing newline, and
// there is no lower-case ASCII anywhere.
TEST(ProductTexts, DisclaimerShape) {
  const std::string_view d = DisclaimerText;
  EXPECT_EQ(d.size(), 612u);
  std::size_t chars = 0, lines = 1, lineChars = 0, longest = 0;
  for (unsigned char c : d) {
    if ((c & 0xC0) == 0x80) continue;  // UTF-8 continuation byte
    ++chars;
    if (c == '\n') {
      ++lines;
      lineChars = 0;
      continue;
    }
    // lineChars counts the current line without its newline, and the running maximum is taken
    // after each character.
    longest = std::max(longest, ++lineChars);
    EXPECT_FALSE(c >= 'a' && c <= 'z') << "lower-case letter " << c;
  }
  EXPECT_EQ(chars, 608u);
  EXPECT_EQ(lines, 12u);
  EXPECT_LE(longest, 53u);
  EXPECT_NE(d.back(), '\n');
  EXPECT_EQ(d.find("\u201C"), d.rfind("\u201C"));  // one opening quote
  EXPECT_EQ(d.find("\u201D"), d.rfind("\u201D"));  // one closing quote
  EXPECT_LT(d.find("\u201C"), d.find("\u201D"));
}

// ProductNotice differs from the root help prefix only by ending in one newline where the help
// continues with its usage.
TEST(ProductTexts, NoticeAndIdentification) {
  EXPECT_EQ(ShortIdentification(), "Quenvault Larkspindle! v4.0.0");
  EXPECT_EQ(ProductNotice(), "Quenvault Larkspindle! v4.0.0\n\n" + std::string(DisclaimerText) + "\n");
}

// Invocations that succeed without running serve: what goes where.
TEST(CommandLine, HelpVersionAndCompletion) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  // An unknown help topic writes to stderr yet still exits 0. "version extra" ignores the extra
  // word. Help wins when combined with other flags, as in "-rh" and "-h --nolog". "--help=true"
  // shows the root help.
  const Case cases[] = {
      {{}, rootHelp(), ""},
      {{"-h"}, rootHelp(), ""},
      {{"--help"}, rootHelp(), ""},
      {{"help"}, rootHelp(), ""},
      {{"--help=true"}, rootHelp(), ""},
      {{"help", "serve"}, kServeHelp, ""},
      {{"serve", "--help"}, kServeHelp, ""},
      {{"serve", "-rh"}, kServeHelp, ""},
      {{"help", "version"}, kVersionHelp, ""},
      {{"version", "-h"}, kVersionHelp, ""},
      {{"help", "foo"}, "", "Unknown help topic [`foo`]\n" + rootUsage(false)},
      {{"help", "foo", "bar baz"}, "", "Unknown help topic [`foo` `bar baz`]\n" + rootUsage(false)},
      {{"version"}, "Quenvault Larkspindle! v4.0.0\n", ""},
      {{"version", "extra"}, "Quenvault Larkspindle! v4.0.0\n", ""},
      {{"serve", "-h", "--nolog"}, kServeHelp, ""},
  };
  // Each case must exit 0, match both streams exactly, and never reach serve.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = run(c.args);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_FALSE(o.served);
  }
}

// Without a shell name, completion prints its own help to stdout. Each shell script must call the
// "__complete " request command. With --no-descriptions the script calls "__completeNoDesc"
// instead, and the trailing space in the search makes sure the described form is then absent.
TEST(CommandLine, CompletionCommands) {
  Outcome help = run({"completion"});
  EXPECT_EQ(help.rc, 0);
  EXPECT_EQ(help.err, "");
  const std::string head =
      "\nGenerate the autocompletion script for larkspin for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n\n"
      "Usage:\n  larkspin completion [command]\n\nAvailable Commands:\n"
      "  bash        generate the autocompletion script for bash\n"
      "  fish        generate the autocompletion script for fish\n"
      "  powershell  generate the autocompletion script for powershell\n"
      "  zsh         generate the autocompletion script for zsh\n\n"
      "Flags:\n  -h, --help   help for completion\n\n"
      "Use \"larkspin completion [command] --help\" for more information about a command.\n";
  EXPECT_EQ(help.out, head);

  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    Outcome o = run({"completion", shell});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("__complete "), std::string::npos);
    Outcome plain = run({"completion", shell, "--no-descriptions"});
    EXPECT_EQ(plain.rc, 0);
    EXPECT_NE(plain.out.find("__completeNoDesc"), std::string::npos);
    EXPECT_EQ(plain.out.find("__complete "), std::string::npos);
  }
}

// Every failure: "Error: <text>" on stderr plus the usage and an empty line
// (or the --help hint for an unknown command), the text again on stdout,
// status 1.
TEST(CommandLine, Failures) {
  // The usage printed after an error ends with an extra empty line.
  const std::string serveUsage = kServeUsage + "\n";
  const std::string rootUsageAfterError = rootUsage(true) + "\n";
  // The suggestion is part of the error text, so it appears on stdout as well as after "Error:".
  const std::string suggestServe = "\n\nDid you mean this?\n\tserve\n";
  struct Case {
    std::vector<std::string> args;
    std::string text;
    std::string after;  // what follows the "Error:" line on stderr
  };
  // "serv", "SERVE" and "se" all get serve suggested, but "xyzzy" and "hepl" get no suggestion.
  // Unknown commands end with the --help hint instead of a usage. An unknown flag shows the usage
  // of the command that was reached: root, version without its description line, or serve. A
  // control byte is escaped inside the quotes but raw after "in".
  const Case cases[] = {
      {{"serv"}, "unknown command \"serv\" for \"larkspin\"" + suggestServe, "Run 'larkspin --help' for usage.\n"},
      {{"SERVE"}, "unknown command \"SERVE\" for \"larkspin\"" + suggestServe, "Run 'larkspin --help' for usage.\n"},
      {{"se"}, "unknown command \"se\" for \"larkspin\"" + suggestServe, "Run 'larkspin --help' for usage.\n"},
      {{"vresion"},
       "unknown command \"vresion\" for \"larkspin\"\n\nDid you mean this?\n\tversion\n",
       "Run 'larkspin --help' for usage.\n"},
      {{"xyzzy"}, "unknown command \"xyzzy\" for \"larkspin\"", "Run 'larkspin --help' for usage.\n"},
      {{"hepl"}, "unknown command \"hepl\" for \"larkspin\"", "Run 'larkspin --help' for usage.\n"},
      {{"--nolog", "x", "foo"}, "unknown command \"foo\" for \"larkspin\"", "Run 'larkspin --help' for usage.\n"},
      {{"--bindto", "1.2.3.4:22"}, "unknown flag: --bindto", rootUsageAfterError},
      {{"version", "--user=x"}, "unknown flag: --user", kVersionHelp.substr(kVersionHelp.find("Usage:")) + "\n"},
      {{"serve", "--bogus"}, "unknown flag: --bogus", serveUsage},
      {{"serve", "-h", "--bogus"}, "unknown flag: --bogus", serveUsage},
      {{"serve", "-x"}, "unknown shorthand flag: 'x' in -x", serveUsage},
      {{"serve", "-rxb"}, "unknown shorthand flag: 'x' in -xb", serveUsage},
      {{"serve", "-r="}, "unknown shorthand flag: '=' in -=", serveUsage},
      {{"serve", "-\x01"}, "unknown shorthand flag: '\\x01' in -\x01", serveUsage},
      {{"serve", "--bindto"}, "flag needs an argument: --bindto", serveUsage},
      {{"serve", "-b"}, "flag needs an argument: 'b' in -b", serveUsage},
      {{"serve", "-rb"}, "flag needs an argument: 'b' in -b", serveUsage},
      {{"serve", "---x"}, "bad flag syntax: ---x", serveUsage},
      {{"serve", "--=x"}, "bad flag syntax: --=x", serveUsage},
      {{"serve", "--readonly=maybe"},
       "invalid argument \"maybe\" for \"-r, --readonly\" flag: parsing \"maybe\": invalid boolean value", serveUsage},
      {{"serve", "-r=yes"},
       "invalid argument \"yes\" for \"-r, --readonly\" flag: parsing \"yes\": invalid boolean value", serveUsage},
      {{"serve", "--nolog=tRUE"},
       "invalid argument \"tRUE\" for \"--nolog\" flag: parsing \"tRUE\": invalid boolean value", serveUsage},
      {{"completion", "bash", "extra"}, "unknown command \"extra\" for \"larkspin completion bash\"", kBashUsage + "\n"},
  };
  // Each failure exits 1, repeats the bare text plus newline on stdout, and never reaches serve.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = run(c.args);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.err, "Error: " + c.text + "\n" + c.after);
    EXPECT_EQ(o.out, c.text + "\n");
    EXPECT_FALSE(o.served);
  }
}

// Flag parsing as serve sees it, through the settings registry.
TEST(CommandLine, ServeSettings) {
  // The boolean defaults are given in run()'s "T"/"F" form.
  const std::map<std::string, std::string> defaults = {
      {"bindto", "0.0.0.0:22"}, {"user", "user"}, {"pass", "wobblefen"}, {"dir", "./"},
      {"readonly", "F"},        {"nolog", "F"},   {"nocolor", "F"}};
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> changed;  // keys that differ from the defaults
  };
  // "-r false" does not consume "false", but a text flag does consume "--nolog". "-b=" keeps "="
  // as the value, and "-ud" after two other settings of user wins. After "--", flags are not
  // parsed, while a lone "-" does not stop parsing. "--help=false" still runs serve.
  const Case cases[] = {
      {{"serve"}, {}},
      {{"serve", "extra", "words"}, {}},
      {{"serve", "-r", "false"}, {{"readonly", "T"}}},
      {{"serve", "-r=false"}, {}},
      {{"serve", "--readonly=false"}, {}},
      {{"serve", "--readonly"}, {{"readonly", "T"}}},
      {{"serve", "--bindto", "--nolog"}, {{"bindto", "--nolog"}}},
      {{"serve", "--user="}, {{"user", ""}}},
      {{"serve", "-u", ""}, {{"user", ""}}},
      {{"serve", "-b=1.2.3.4:5"}, {{"bindto", "1.2.3.4:5"}}},
      {{"serve", "-b1.2.3.4:5"}, {{"bindto", "1.2.3.4:5"}}},
      {{"serve", "--bindto=1.2.3.4:5"}, {{"bindto", "1.2.3.4:5"}}},
      {{"serve", "--pass=a=b"}, {{"pass", "a=b"}}},
      {{"serve", "-b="}, {{"bindto", "="}}},
      {{"serve", "-rb", "1.2.3.4:5"}, {{"readonly", "T"}, {"bindto", "1.2.3.4:5"}}},
      {{"serve", "-rb1.2.3.4:5"}, {{"readonly", "T"}, {"bindto", "1.2.3.4:5"}}},
      {{"serve", "-u", "a", "--user", "b", "-ud"}, {{"user", "d"}}},
      {{"serve", "--", "-r", "--nolog"}, {}},
      {{"serve", "x", "--nolog", "y", "-p", "pw", "z"}, {{"nolog", "T"}, {"pass", "pw"}}},
      {{"serve", "-d", "/srv/files", "--nocolor=1"}, {{"dir", "/srv/files"}, {"nocolor", "T"}}},
      {{"serve", "--readonly", "--readonly=0"}, {}},
      {{"serve", "-", "-r"}, {{"readonly", "T"}}},
      {{"serve", "-r=t", "--nolog=T", "--nocolor=TRUE"}, {{"readonly", "T"}, {"nolog", "T"}, {"nocolor", "T"}}},
      {{"serve", "--nolog=True", "--nolog=F"}, {}},
      {{"serve", "--help=false"}, {}},
  };
  // Serve must run silently. Each case's expectation starts from the defaults with only its
  // changed keys overwritten, so an unexpected change to any other setting fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = run(c.args);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    ASSERT_TRUE(o.served);
    std::map<std::string, std::string> want = defaults;
    for (const auto& [k, v] : c.changed) want[k] = v;
    EXPECT_EQ(o.settings, want);
  }
}

// Names given in any case reach the same setting. An unbound key such as "port" reads as empty
// text and false rather than failing.
TEST(Settings, KeysAreCaseInsensitiveAndUnboundKeysAreEmpty) {
  SettingsRegistry registry;
  Program program(registry, [] {});
  std::ostringstream out, err;
  ASSERT_EQ(program.Run({"serve", "-b", "10.0.0.1:2022", "--readonly"}, out, err), 0);
  EXPECT_EQ(registry.GetString("BindTo"), "10.0.0.1:2022");
  EXPECT_EQ(registry.GetString("BINDTO"), "10.0.0.1:2022");
  EXPECT_TRUE(registry.GetBool("ReadOnly"));
  EXPECT_EQ(registry.GetString("dir"), "./");  // unchanged flags read their default
  EXPECT_FALSE(registry.GetBool("nolog"));
  EXPECT_FALSE(registry.IsBound("port"));
  EXPECT_EQ(registry.GetString("port"), "");
  EXPECT_FALSE(registry.GetBool("port"));
  for (const std::string& key : kKeys) EXPECT_TRUE(registry.IsBound(key)) << key;
}

// The settings have values before any command line is parsed.
TEST(Settings, BoundWhenTheTreeIsBuilt) {
  // Only the Program constructor runs here, yet the defaults are already readable, so binding
  // happens while the command tree is built.
  SettingsRegistry registry;
  Program program(registry, [] {});
  EXPECT_EQ(registry.GetString("bindto"), "0.0.0.0:22");
  EXPECT_EQ(registry.GetString("user"), "user");
  EXPECT_EQ(registry.GetString("pass"), "wobblefen");
  EXPECT_FALSE(registry.GetBool("readonly"));
}

}  // namespace
}  // namespace lark::cmd
