// FlagSet parsing and help lines on a set shaped like a real command's:
// text flags with and without shorthand, boolean flags with and without.
#include <gtest/gtest.h>

#include <map>

#include "platform/cli/flags.h"

namespace lark::cli {
namespace {

// Each test builds its own Fixture, so no parse leaves a changed mark or value behind for the next
// case. The set has text flags with and without shorthand, and boolean flags with and without
// shorthand. "on" defaults to true, so setting it to false gives a visible change.
struct Fixture {
  FlagSet set;
  Fixture() {
    set.addText("addr", 'a', "0.0.0.0:22", "address to use");
    set.addText("name", 'n', "", "a `who` to greet");
    set.addText("long-only", 0, "x", "");
    set.addBool("quiet", 'q', false, "say less");
    set.addBool("verbose", 'v', false, "say more");
    set.addBool("plain", 0, false, "no colour");
    set.addBool("on", 0, true, "on by default");
  }
  // Keeps only the flags whose changed mark is set, keyed by long name, with the final value text.
  // An expected map therefore lists exactly the flags the arguments touched, whatever their
  // defaults.
  std::map<std::string, std::string> changed() const {
    std::map<std::string, std::string> out;
    for (const Flag* f : set.sorted()) {
      if (f->changed) out[f->name] = f->value;
    }
    return out;
  }
};

TEST(FlagParse, Accepted) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> changed;
    std::vector<std::string> positional;
  };
  // A text flag always takes the next word, even one that looks like a flag, as in "-a --quiet". A
  // boolean never takes a separate word: "-q false" sets quiet to true and leaves "false"
  // positional. When a flag repeats, the last setting wins. Only the first "--" is dropped, and it
  // ends flag parsing. A lone "-" and an empty word stay positional.
  const Case cases[] = {
      {{}, {}, {}},
      {{"--addr", "1.2.3.4:5"}, {{"addr", "1.2.3.4:5"}}, {}},
      {{"--addr=1.2.3.4:5"}, {{"addr", "1.2.3.4:5"}}, {}},
      {{"--addr="}, {{"addr", ""}}, {}},
      {{"--addr=a=b"}, {{"addr", "a=b"}}, {}},
      {{"-a", "h:1"}, {{"addr", "h:1"}}, {}},
      {{"-ah:1"}, {{"addr", "h:1"}}, {}},
      {{"-a=h:1"}, {{"addr", "h:1"}}, {}},
      {{"-a="}, {{"addr", "="}}, {}},  // "=" alone is the attached value
      {{"-a", "--quiet"}, {{"addr", "--quiet"}}, {}},
      {{"-qva", "h:1"}, {{"quiet", "true"}, {"verbose", "true"}, {"addr", "h:1"}}, {}},
      {{"-qvah:1", "x"}, {{"quiet", "true"}, {"verbose", "true"}, {"addr", "h:1"}}, {"x"}},
      {{"-q", "false"}, {{"quiet", "true"}}, {"false"}},
      {{"--quiet", "false"}, {{"quiet", "true"}}, {"false"}},
      {{"--quiet=false"}, {{"quiet", "false"}}, {}},
      {{"-q=0", "-v=F"}, {{"quiet", "false"}, {"verbose", "false"}}, {}},
      {{"--on=false"}, {{"on", "false"}}, {}},
      {{"-a", "1", "--addr", "2", "-a3"}, {{"addr", "3"}}, {}},
      {{"--quiet", "--quiet=f"}, {{"quiet", "false"}}, {}},
      {{"x", "-q", "y", "--addr", "z", "w"}, {{"quiet", "true"}, {"addr", "z"}}, {"x", "y", "w"}},
      {{"--", "-q", "--addr", "z"}, {}, {"-q", "--addr", "z"}},
      {{"-q", "--", "--"}, {{"quiet", "true"}}, {"--"}},
      {{"-", ""}, {}, {"-", ""}},
      {{"--long-only", "v", "-n", "w"}, {{"long-only", "v"}, {"name", "w"}}, {}},
  };
  // SCOPED_TRACE tags each failure with its argument list. ASSERT_TRUE ends the test at the first
  // refused parse, before the maps are compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture f;
    Status s = f.set.parse(c.args);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(f.changed(), c.changed);
    EXPECT_EQ(f.set.positional(), c.positional);
  }
}

// Exactly six spellings per side are accepted. Mixed case like "tRUE", an empty value, "yes", "on"
// and a leading space are all refused. "--on=false" comes first so that reaching "true" proves the
// word was parsed, since "on" already defaults to true.
TEST(FlagParse, BooleanWords) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    Fixture f;
    ASSERT_TRUE(f.set.parse({std::string("--on=false"), std::string("--on=") + word}).ok()) << word;
    EXPECT_EQ(f.set.lookup("on")->value, "true") << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    Fixture f;
    ASSERT_TRUE(f.set.parse({std::string("--quiet=") + word}).ok()) << word;
    EXPECT_EQ(f.set.lookup("quiet")->value, "false") << word;
  }
  for (const char* word : {"", "yes", "no", "tRUE", "2", " true", "on"}) {
    Fixture f;
    EXPECT_FALSE(f.set.parse({std::string("--quiet=") + word}).ok()) << word;
  }
}

// The shorthand error quotes the rest of the cluster from the bad letter: "-qxv" reports "-xv".
// "-q=0" is accepted, but "-q=" with nothing after the "=" reads "=" as another shorthand letter.
// The bad-boolean message names the flag in its help form, "-q, --quiet" or just "--plain", and
// escapes quotes in the value. "--nope=1" names the flag without its value.
TEST(FlagParse, Refused) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"---quiet"}, "bad flag syntax: ---quiet"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-qxv"}, "unknown shorthand flag: 'x' in -xv"},
      {{"-q="}, "unknown shorthand flag: '=' in -="},
      {{"--addr"}, "flag needs an argument: --addr"},
      {{"-a"}, "flag needs an argument: 'a' in -a"},
      {{"-qa"}, "flag needs an argument: 'a' in -a"},
      {{"--quiet=maybe"}, "invalid argument \"maybe\" for \"-q, --quiet\" flag: parsing \"maybe\": invalid boolean value"},
      {{"-q=\"x\""},
       "invalid argument \"\\\"x\\\"\" for \"-q, --quiet\" flag: parsing \"\\\"x\\\"\": invalid boolean value"},
      {{"--plain=2"}, "invalid argument \"2\" for \"--plain\" flag: parsing \"2\": invalid boolean value"},
      {{"ok", "--addr", "x", "--nope", "--quiet"}, "unknown flag: --nope"},
  };
  for (const auto& [args, want] : cases) {
    Fixture f;
    Status s = f.set.parse(args);
    EXPECT_FALSE(s.ok()) << ::testing::PrintToString(args);
    EXPECT_EQ(s.message(), want);
  }
}

// The hidden flag is left out. Lines are sorted by long name, and a missing shorthand becomes
// blanks so the columns line up. A back-quoted word in the usage text replaces the type word
// "string", and its quotes are dropped. A default is shown for non-empty text defaults and for
// true booleans only: "name" shows none, "on" shows "(default true)".
TEST(FlagHelp, AlignedSortedWithDefaults) {
  Fixture f;
  f.set.addBool("secret", 's', false, "not shown")->hidden = true;
  EXPECT_EQ(f.set.usages(),
            "  -a, --addr string        address to use (default \"0.0.0.0:22\")\n"
            "      --long-only string    (default \"x\")\n"  // empty usage, then the default
            "  -n, --name who           a who to greet\n"
            "      --on                 on by default (default true)\n"
            "      --plain              no colour\n"
            "  -q, --quiet              say less\n"
            "  -v, --verbose            say more\n");
}

}  // namespace
}  // namespace lark::cli
