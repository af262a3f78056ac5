// The generic command layer on a small tree of its own:
//   app
//   ├── run [target] (alias go; flags --addr/-a, --fast/-f)
//   ├── status
//   ├── tool (not runnable)
//   │   ├── fix
//   │   └── secret (hidden)
//   └── debug (hidden)
#include <gtest/gtest.h>

#include <sstream>

#include "platform/cli/command.h"
#include "platform/cli/completion.h"

namespace lark::cli {
namespace {

// Each test or case builds a fresh App, so the recorded runs and both output streams start empty.
struct App {
  // The trailing spaces and blank lines of the long text are trimmed on output: RootLayout expects
  // "Long text." followed by a single blank line before the usage.
  std::unique_ptr<Command> root = std::make_unique<Command>("app", "The app", "The app.\nLong text.  \n\n");
  std::ostringstream out, err;
  std::vector<std::string> ran;  // "<path>: <args>"

  App() {
    root->setOut(out);
    root->setErr(err);
    // Every runnable command shares this run function; a first argument "fail" makes it return an
    // error, which the Errors test uses to show that a failed run prints the command's usage.
    auto record = [this](Command& c, const std::vector<std::string>& args) -> Status {
      std::string line = c.commandPath() + ":";
      for (const auto& a : args) line += " " + a;
      ran.push_back(line);
      if (!args.empty() && args[0] == "fail") return Error{"it failed"};
      return Status::Ok();
    };
    auto run = std::make_unique<Command>("run [target]", "Run something");
    run->addAlias("go");
    run->flags().addText("addr", 'a', "", "where");
    run->flags().addBool("fast", 'f', false, "hurry");
    run->setRun(record);
    root->addCommand(std::move(run));
    auto status = std::make_unique<Command>("status", "Show status");
    status->setRun(record);
    // With no arguments allowed, any extra word makes status fail with "unknown command".
    status->setNoArgs(true);
    root->addCommand(std::move(status));
    // tool has no run function, so invoking it prints its help instead of failing.
    auto tool = std::make_unique<Command>("tool", "Tools");
    auto fix = std::make_unique<Command>("fix", "Fix it");
    fix->setRun(record);
    tool->addCommand(std::move(fix));
    auto secret = std::make_unique<Command>("secret", "Hidden tool");
    secret->setRun(record);
    secret->setHidden(true);
    tool->addCommand(std::move(secret));
    root->addCommand(std::move(tool));
    auto debug = std::make_unique<Command>("debug", "Debugging");
    debug->setRun(record);
    debug->setHidden(true);
    root->addCommand(std::move(debug));
  }
  Status exec(const std::vector<std::string>& args) { return root->execute(args); }
};

// help and completion are listed even though they are not added here, because execute attaches
// them; hidden debug is left out. Names are padded to at least 11 characters plus a space, so
// "completion" (10) fills 12 columns.
const std::string kAppUsage =
    "Usage:\n"
    "  app [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  generate the autocompletion script for the specified shell\n"
    "  help        Help about any command\n"
    "  run         Run something\n"
    "  status      Show status\n"
    "  tool        Tools\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for app\n"
    "\n"
    "Use \"app [command] --help\" for more information about a command.\n";

// The root cannot run, so an empty command line prints the long text and the usage to out and
// still succeeds.
TEST(CommandHelp, RootLayout) {
  App app;
  ASSERT_TRUE(app.exec({}).ok());
  EXPECT_EQ(app.out.str(), "The app.\nLong text.\n\n" + kAppUsage);
  EXPECT_EQ(app.err.str(), "");
  EXPECT_TRUE(app.ran.empty());
}

// The alias go resolves to run, "help help" shows help's own long text, tool's listing omits
// hidden secret, and a hidden command still has help. Flag descriptions line up after the widest
// flag, "-a, --addr string".
TEST(CommandHelp, SubcommandLayouts) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"run", "-h"},
       "Run something\n\nUsage:\n  app run [target] [flags]\n\nFlags:\n"
       "  -a, --addr string   where\n  -f, --fast          hurry\n  -h, --help          help for run\n"},
      {{"help", "go"},
       "Run something\n\nUsage:\n  app run [target] [flags]\n\nFlags:\n"
       "  -a, --addr string   where\n  -f, --fast          hurry\n  -h, --help          help for run\n"},
      {{"tool"},
       "Tools\n\nUsage:\n  app tool [command]\n\nAvailable Commands:\n  fix         Fix it\n\n"
       "Flags:\n  -h, --help   help for tool\n\nUse \"app tool [command] --help\" for more information about a command.\n"},
      {{"help", "tool", "fix"}, "Fix it\n\nUsage:\n  app tool fix [flags]\n\nFlags:\n  -h, --help   help for fix\n"},
      {{"help", "help"},
       "Help provides help for any command in the application.\nSimply type app help [path to command] for full "
       "details.\n\nUsage:\n  app help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n"},
      {{"debug", "--help"}, "Debugging\n\nUsage:\n  app debug [flags]\n\nFlags:\n  -h, --help   help for debug\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    App app;
    ASSERT_TRUE(app.exec(c.args).ok());
    EXPECT_EQ(app.out.str(), c.out);
    EXPECT_EQ(app.err.str(), "");
    EXPECT_TRUE(app.ran.empty());
  }
}

// An 18-character name widens the padding to 18, so its column is 19 wide and "completion" gets
// nine spaces after it instead of two.
TEST(CommandHelp, LongSiblingNameWidensTheColumn) {
  App app;
  auto wide = std::make_unique<Command>("a-rather-long-name", "Wide");
  wide->setRun([](Command&, const std::vector<std::string>&) { return Status::Ok(); });
  app.root->addCommand(std::move(wide));
  ASSERT_TRUE(app.exec({"--help"}).ok());
  EXPECT_NE(app.out.str().find("\n  a-rather-long-name Wide\n  completion         generate"), std::string::npos)
      << app.out.str();
}

TEST(CommandDispatch, RunsTheNamedCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string ran;
  };
  // A bool flag consumes no word, so "-f false" leaves "false" as an argument; after "--" even
  // "-f" and "tool" are arguments; and once run is chosen, "status" is just an argument because
  // run has no children.
  const Case cases[] = {
      {{"run"}, "app run:"},
      {{"go", "x"}, "app run: x"},
      {{"run", "x", "-f", "y", "--addr", "z", "w"}, "app run: x y w"},
      {{"run", "-f", "false"}, "app run: false"},
      {{"run", "--", "-f", "tool"}, "app run: -f tool"},
      {{"-a", "v", "run", "x"}, "app run: x"},  // a flag's value before the command is skipped
      {{"tool", "fix", "a", "b"}, "app tool fix: a b"},
      {{"tool", "secret"}, "app tool secret:"},
      {{"debug"}, "app debug:"},
      {{"run", "status"}, "app run: status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    App app;
    Status s = app.exec(c.args);
    EXPECT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(app.ran.size(), 1u);
    EXPECT_EQ(app.ran[0], c.ran);
    EXPECT_EQ(app.out.str(), "");
    EXPECT_EQ(app.err.str(), "");
  }
}

// find returns the deepest command reached together with the remaining words; flags keep their
// order and only the command words are removed.
TEST(CommandDispatch, Find) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::vector<std::string> rest;
    bool ok;
  };
  // Matching is case-sensitive ("Run" fails) and "--" stops the search; an unknown word fails at
  // the root but not below tool, and an empty word at the root is not a failure.
  const Case cases[] = {
      {{}, "app", {}, true},
      {{"run", "-a", "status"}, "app run", {"-a", "status"}, true},
      {{"--x", "run"}, "app", {"--x", "run"}, true},  // "run" is taken as the value of --x
      {{"--x", "v", "run"}, "app run", {"--x", "v"}, true},
      {{"--", "run"}, "app", {"--", "run"}, true},
      {{"Run"}, "app", {"Run"}, false},
      {{"tool", "zzz"}, "app tool", {"zzz"}, true},
      {{"zzz", "run"}, "app", {"zzz", "run"}, false},
      {{""}, "app", {""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    App app;
    Command::Found f = app.root->find(c.args);
    ASSERT_NE(f.command, nullptr);
    EXPECT_EQ(f.command->commandPath(), c.path);
    EXPECT_EQ(f.args, c.rest);
    EXPECT_EQ(f.status.ok(), c.ok);
  }
}

TEST(CommandDispatch, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string err;
  };
  const std::string runUsage =
      "Usage:\n  app run [target] [flags]\n\nFlags:\n"
      "  -a, --addr string   where\n  -f, --fast          hurry\n  -h, --help          help for run\n\n";
  // Each failure writes "Error: <message>" to err. An unknown root command then gets a hint. A
  // failed run, a bad flag value or a refused argument instead gets the command's usage, without
  // its short description and with an extra blank line.
  const Case cases[] = {
      {{"rnu"}, "unknown command \"rnu\" for \"app\"\n\nDid you mean this?\n\trun\n", "Run 'app --help' for usage.\n"},
      {{"run", "fail"}, "it failed", runUsage},
      {{"run", "--fast=2"}, "invalid argument \"2\" for \"-f, --fast\" flag: parsing \"2\": invalid boolean value",
       runUsage},
      {{"status", "now"}, "unknown command \"now\" for \"app status\"",
       "Usage:\n  app status [flags]\n\nFlags:\n  -h, --help   help for status\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    App app;
    Status s = app.exec(c.args);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(app.err.str(), "Error: " + c.message + "\n" + c.err);
    EXPECT_EQ(app.out.str(), "");
  }
}

// Help for an unknown path writes "Unknown help topic", with the words in backticks, and the root
// usage without its Flags block to err, yet the call succeeds.
TEST(CommandDispatch, UnknownHelpTopic) {
  App app;
  ASSERT_TRUE(app.exec({"help", "tool", "nope"}).ok());  // "tool" ignores the extra word
  EXPECT_EQ(app.out.str().substr(0, 6), "Tools\n");
  App other;
  ASSERT_TRUE(other.exec({"help", "nope", "x"}).ok());
  EXPECT_EQ(other.out.str(), "");
  std::string usageWithoutFlags = kAppUsage;
  // find lands on the newline of the blank line before "Flags:", so erasing the block leaves
  // exactly one blank line before the "Use ..." line.
  usageWithoutFlags.erase(usageWithoutFlags.find("\nFlags:"), std::string("\nFlags:\n  -h, --help   help for app\n").size());
  EXPECT_EQ(other.err.str(), "Unknown help topic [`nope` `x`]\n" + usageWithoutFlags);
}

// Suggestions come from prefix matches ("t", "stat") or from a case-insensitive edit distance of
// up to 2 ("sttaus" is two substitutions). "toolbox" is 3 away from tool and not a prefix of it.
// Hidden commands and help are never offered, although "hlep" is as close to help as "sttaus" is
// to status.
TEST(Suggestions, DistanceAndPrefix) {
  struct Case {
    const char* word;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"rn", {"run"}},        {"RUN", {"run"}},          {"ru", {"run"}},     {"stat", {"status"}},
      {"STATSU", {"status"}}, {"sttaus", {"status"}},    {"tol", {"tool"}},   {"t", {"tool"}},
      {"debu", {}},           {"secret", {}},            {"hlep", {}},        {"xyz", {}},
      {"toolbox", {}},        {"", {"run", "status", "tool"}},
  };
  for (const Case& c : cases) {
    App app;
    app.exec({"--help"}).ok();  // attaches help and completion
    std::vector<std::string> want = c.want;
    // completion sits last in attach order; it matches only by prefix here
    if (std::string_view("completion").substr(0, std::string_view(c.word).size()) == c.word) want.push_back("completion");
    EXPECT_EQ(app.root->suggestionsFor(c.word), want) << c.word;
  }
}

// Distances count bytes: SERVE against serve is five substitutions unless case is ignored, and a
// two-byte character against "e" is one substitution plus one deletion, giving 2.
TEST(Suggestions, EditDistance) {
  struct Case {
    const char *a, *b;
    bool ignoreCase;
    std::size_t want;
  };
  const Case cases[] = {
      {"", "", false, 0},         {"serve", "serve", false, 0}, {"serv", "serve", false, 1},
      {"sevre", "serve", false, 2}, {"SERVE", "serve", false, 5}, {"SERVE", "serve", true, 0},
      {"kitten", "sitting", false, 3}, {"", "abc", false, 3},  {"\xc3\xa9", "e", false, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(editDistance(c.a, c.b, c.ignoreCase), c.want) << c.a << " / " << c.b;
}

// The last word is the one being completed. A flag already given is not offered again, each long
// form comes before its short one, and after "--" no flags are offered.
TEST(Completion, Candidates) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> want;  // "value\tdescription"
    unsigned directive;
  };
  // After a flag that takes a value, whether given as "--addr", as grouped "-fa" or as "--addr=",
  // nothing is offered and the directive is CompDefault; an unknown command gives CompError.
  const Case cases[] = {
      {{""}, {"completion\tgenerate the autocompletion script for the specified shell", "help\tHelp about any command",
              "run\tRun something", "status\tShow status", "tool\tTools"}, kCompNoFileComp},
      {{"s"}, {"status\tShow status"}, kCompNoFileComp},
      {{"d"}, {}, kCompNoFileComp},  // hidden commands are not offered
      {{"tool", ""}, {"fix\tFix it"}, kCompNoFileComp},
      {{"run", "--"}, {"--addr\twhere", "--fast\thurry", "--help\thelp for run"}, kCompNoFileComp},
      {{"run", "-"}, {"--addr\twhere", "-a\twhere", "--fast\thurry", "-f\thurry", "--help\thelp for run",
                      "-h\thelp for run"}, kCompNoFileComp},
      {{"run", "-f", "--"}, {"--addr\twhere", "--help\thelp for run"}, kCompNoFileComp},
      {{"run", "--addr", ""}, {}, kCompDefault},
      {{"run", "-fa", ""}, {}, kCompDefault},
      {{"run", "--addr="}, {}, kCompDefault},
      {{"run", "--", "-"}, {}, kCompNoFileComp},
      {{"help", "t"}, {"tool\tTools"}, kCompNoFileComp},
      {{"help", "tool", ""}, {"fix\tFix it"}, kCompNoFileComp},
      {{"nope", ""}, {}, kCompError},
      {{"completion", "b"}, {"bash\tgenerate the autocompletion script for bash"}, kCompNoFileComp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    App app;
    app.exec({"--help"}).ok();
    std::vector<Candidate> got;
    unsigned directive = completeWords(*app.root, c.words, got);
    std::vector<std::string> flat;
    for (const Candidate& cand : got) flat.push_back(cand.value + "\t" + cand.description);
    EXPECT_EQ(flat, c.want);
    EXPECT_EQ(directive, c.directive);
  }
  EXPECT_EQ(directiveNames(kCompDefault), "CompDefault");
  // Several directive bits are named in one text, joined by ", ".
  EXPECT_EQ(directiveNames(kCompNoSpace | kCompNoFileComp), "CompNoSpace, CompNoFileComp");
}

// __completeNoDesc prints bare values, then ":" and the directive number, and writes the
// directive's name to err; once the run ends, the request command is gone from the tree.
TEST(Completion, RequestCommandExistsOnlyForItsRun) {
  App app;
  ASSERT_TRUE(app.exec({"__completeNoDesc", "ru"}).ok());
  EXPECT_EQ(app.out.str(), "run\n:4\n");
  EXPECT_EQ(app.err.str(), "Completion ended with directive: CompNoFileComp\n");
  EXPECT_EQ(app.root->findChild("__complete"), nullptr);

  App bare;  // no words at all: complete the empty word
  ASSERT_TRUE(bare.exec({"__complete"}).ok());
  EXPECT_EQ(bare.out.str().substr(0, 11), "completion\t");

  App help;  // not attached for other runs, so no help topic either
  ASSERT_TRUE(help.exec({"help", "__complete"}).ok());
  EXPECT_EQ(help.out.str(), "");
  EXPECT_EQ(help.err.str().substr(0, 34), "Unknown help topic [`__complete`]\n");
}

}  // namespace
}  // namespace lark::cli
