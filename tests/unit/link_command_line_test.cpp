// The link-time stamp's command-line logic: response files, dependency
// files, the identity compile's recording and replay, compile databases.
#include <gtest/gtest.h>

#include <map>

#include "link/compile_command.h"
#include "link/compile_database.h"
#include "link/depfile.h"
#include "link/record.h"
#include "link/response_file.h"

namespace vestrel::link {
namespace {

using Args = std::vector<std::string>;

// Both quote kinds join text into one argument and keep the other kind literally. Outside quotes a
// backslash takes the next character as it is, so \\" gives a plain quote, but one that ends the
// text has nothing to escape and stays. An empty pair of quotes still counts as an argument.
TEST(ResponseFile, ParseTable) {
  const struct {
    std::string text;
    Args args;
  } cases[] = {
      {"", {}},
      {"  -c\t x.c\n-o x.o\r\n", {"-c", "x.c", "-o", "x.o"}},
      {"-I\"dir with space\"", {"-Idir with space"}},
      {"'a \"b\"' \"c 'd'\"", {"a \"b\"", "c 'd'"}},
      // GCC writes a space in a path as "\ ": one argument.
      {"-I/a\\ b/placeholder x\\\\y", {"-I/a b/placeholder", "x\\y"}},
      {"\"\" ''", {"", ""}},
      {"-DQ=\\\"it\\'s\\\"", {"-DQ=\"it's\""}},
      {"last\\", {"last\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_response_file(c.text), c.args) << c.text;
}

TEST(ResponseFile, RenderedArgumentsComeBackUnchanged) {
  // One argument for each thing the parser treats specially: nothing at all, each kind of white
  // space, both quotes and the backslash. "@at" has to come back as a word, since following such
  // names is left to expand_response_files.
  const Args args = {"plain",  "",     "with space",  "tab\there", "new\nline",
                     "q'uote", "d\"q", "back\\slash", "@at"};
  EXPECT_EQ(parse_response_file(render_response_file(args)), args);
}

// A colon ends the target only where white space follows, so "x.o :" loses it while "C:\\dir\\x.h"
// keeps its drive letter. A backslash before a line end, LF or CRLF, continues the rule; before a
// space or '#' it escapes, and before other characters, as in \\dir, it is part of the path. "$$"
// stands for one dollar.
TEST(Depfile, ParseTable) {
  const struct {
    std::string text;
    // Target first, then prerequisites, in one flat list; check_header_read relies on that order
    // to skip the object's own name.
    Args paths;
  } cases[] = {
      {"x.o: x.c a.h\n", {"x.o", "x.c", "a.h"}},
      {"x.o: x.c \\\n  /with\\ space/id.h \\\r\n b\\#c.h $$d.h\n",
       {"x.o", "x.c", "/with space/id.h", "b#c.h", "$d.h"}},
      {"x.o : x.c\n", {"x.o", "x.c"}},
      {"C:\\dir\\x.h", {"C:\\dir\\x.h"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_depfile(c.text), c.paths) << c.text;
}

TEST(Depfile, AppendedPrerequisiteIsReadBack) {
  // The text ends in a blank line, which would cut a path simply added at the end off from the
  // rule. The path holds a space, '$' and '#', so it survives only if escaped the way
  // parse_depfile undoes it.
  const std::string text = append_prerequisite("x.o: x.c \\\n a.h\n\n", "/build/my dir/$rec#ord");
  EXPECT_EQ(parse_depfile(text), (Args{"x.o", "x.c", "a.h", "/build/my dir/$rec#ord"}));
}

// The Make recipe's link keeps the mark's symbol, whatever runs it.
TEST(KeepSymbolInLink, Table) {
  // A compiler driver must hand the option on to its linker, hence the single word -Wl,-u,m, while
  // a linker run directly takes -u and m as two words. The option goes right after the program
  // that links, past launchers such as ccache and distcc. Archivers link nothing and keep their
  // arguments, even arm-none-eabi-gcc-ar, whose name also contains gcc.
  const struct {
    Args link, kept;
  } cases[] = {
      {{"cc", "-o", "app", "a.o"}, {"cc", "-Wl,-u,m", "-o", "app", "a.o"}},
      {{"/usr/bin/arm-none-eabi-gcc", "-o", "fw.elf"},
       {"/usr/bin/arm-none-eabi-gcc", "-Wl,-u,m", "-o", "fw.elf"}},
      {{"ccache", "distcc", "g++", "-o", "app"}, {"ccache", "distcc", "g++", "-Wl,-u,m", "-o", "app"}},
      {{"ld", "-o", "app"}, {"ld", "-u", "m", "-o", "app"}},
      {{"arm-none-eabi-ld", "-o", "fw"}, {"arm-none-eabi-ld", "-u", "m", "-o", "fw"}},
      {{"ld.lld", "-o", "app"}, {"ld.lld", "-u", "m", "-o", "app"}},
      {{"x86_64-linux-gnu-ld.bfd", "-o", "app"}, {"x86_64-linux-gnu-ld.bfd", "-u", "m", "-o", "app"}},
      {{"ar", "rcs", "libid.a", "id.o"}, {"ar", "rcs", "libid.a", "id.o"}},
      {{"arm-none-eabi-gcc-ar", "rcs", "libid.a"}, {"arm-none-eabi-gcc-ar", "rcs", "libid.a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_symbol_in_link(c.link, "m"), c.kept) << c.link[0];
}

// Only the first "--" divides: in "distcc -x -- cc -- y" the second one stays in the compile. The
// launcher may be empty, but a missing "--" or nothing after it gives no result.
TEST(SplitLaunch, Table) {
  const struct {
    Args args;
    bool ok;
    Args launcher;
    Args compile;
  } cases[] = {
      {{"--", "cc", "-c"}, true, {}, {"cc", "-c"}},
      {{"ccache", "--", "cc"}, true, {"ccache"}, {"cc"}},
      {{"distcc", "-x", "--", "cc", "--", "y"}, true, {"distcc", "-x"}, {"cc", "--", "y"}},
      {{"cc", "-c"}, false, {}, {}},
      {{"ccache", "--"}, false, {}, {}},
  };
  for (const auto& c : cases) {
    const auto launch = split_launch(c.args);
    // ASSERT ends the test on a mismatch, so the skip below passes over just the rows that expect
    // a refusal.
    ASSERT_EQ(launch.has_value(), c.ok);
    if (!launch) continue;
    EXPECT_EQ(launch->launcher, c.launcher);
    EXPECT_EQ(launch->compile, c.compile);
  }
}

TEST(ExpandResponseFiles, ReadsNestedFilesAndKeepsUnreadableOnes) {
  const std::map<std::string, std::string> files = {
      {"a.rsp", "-I/x/app_vestrel/placeholder @b.rsp"},
      {"b.rsp", "-DB=1"},
      {"loop.rsp", "@loop.rsp"},
  };
  // Stands in for the disk: false means the file cannot be read, and the caller then keeps the @
  // argument as written.
  const ReadFile read = [&](const std::string& path, std::string& contents) {
    const auto it = files.find(path);
    if (it == files.end()) return false;
    contents = it->second;
    return true;
  };
  // The contents take the place of the argument that named them: @a.rsp becomes the -I option and
  // @b.rsp, which in turn becomes -DB=1, all still ahead of @missing.rsp and -c.
  EXPECT_EQ(expand_response_files({"cc", "@a.rsp", "@missing.rsp", "-c"}, read),
            (Args{"cc", "-I/x/app_vestrel/placeholder", "-DB=1", "@missing.rsp", "-c"}));
  // A file that names itself ends at the depth limit, not in a hang.
  EXPECT_EQ(expand_response_files({"@loop.rsp"}, read), (Args{"@loop.rsp"}));
}

// The work directory is what lies between -I and /placeholder. The name must fill a whole path
// component, either the last one or the one before a single configuration directory:
// app_vestrel/Debug is accepted, app_vestrel/a/b is one level too deep.
TEST(PlaceholderWorkDir, Table) {
  const struct {
    std::string arg;
    std::string work;  // empty: not the marker
  } cases[] = {
      {"-I/b/CMakeFiles/app_vestrel/placeholder", "/b/CMakeFiles/app_vestrel"},
      {"-I/b/CMakeFiles/app_vestrel/Debug/placeholder", "/b/CMakeFiles/app_vestrel/Debug"},
      {"-Iapp_vestrel/placeholder", "app_vestrel"},
      {"-I/b/with space/app_vestrel/placeholder", "/b/with space/app_vestrel"},
      // Another target whose name ends like this one's.
      {"-I/b/CMakeFiles/myapp_vestrel/placeholder", ""},
      {"-I/b/CMakeFiles/app_vestrel/a/b/placeholder", ""},
      {"-I/b/CMakeFiles/app_vestrel/placeholders", ""},
      {"-isystem/b/CMakeFiles/app_vestrel/placeholder", ""},
      {"-I/placeholder", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(placeholder_work_dir(c.arg, "app_vestrel").value_or(""), c.work) << c.arg;
}

// Options that name outputs or ask for dependencies go together with their values, whether joined
// (-ox.o) or separate (-o x.o). The values of -o and -MF are handed back, those of -MT and -MQ are
// dropped, and the rest keeps its order. Both strings stay empty when the compile names no such
// file.
TEST(StripOutputs, Table) {
  const struct {
    Args compile;
    Args args;
    std::string object;
    std::string depfile;
  } cases[] = {
      {{"cc", "-DX", "-MD", "-MT", "x.o", "-MF", "x.o.d", "-o", "x.o", "-c", "x.c"},
       {"cc", "-DX", "-c", "x.c"},
       "x.o",
       "x.o.d"},
      {{"c++", "-MMD", "-MP", "-MFdeps/x.d", "-MQx.o", "-ox.o", "-c", "x.cpp"},
       {"c++", "-c", "x.cpp"},
       "x.o",
       "deps/x.d"},
      {{"cc", "-MQ", "$x.o", "-c", "x.c", "-o", "dir with space/x.o"},
       {"cc", "-c", "x.c"},
       "dir with space/x.o",
       ""},
      // Options that only start like those are the compile's own.
      {{"cc", "-O2", "-MDx", "-Wl,-o,y", "-c", "x.c"},
       {"cc", "-O2", "-MDx", "-Wl,-o,y", "-c", "x.c"},
       "",
       ""},
      // The compiler itself is never taken for an option.
      {{"-o"}, {"-o"}, "", ""},
  };
  for (const auto& c : cases) {
    const StrippedCompile s = strip_outputs(c.compile);
    EXPECT_EQ(s.args, c.args);
    EXPECT_EQ(s.object, c.object);
    EXPECT_EQ(s.depfile, c.depfile);
  }
}

TEST(ReplayCompile, PlaceholderBecomesTheHeaderDirectoryAndOutputsAreOurs) {
  // The forced include comes straight after the compiler, ahead of the compile's own options. The
  // placeholder option is swapped where it stands, so the include search order is kept, and a
  // directory with a space remains one argument. The object is passed before the dependency file,
  // though -MF is written before -o.
  EXPECT_EQ(replay_compile({"cc", "-I/p/placeholder", "-DX", "-c", "x.c"}, "-I/p/placeholder", "/h dir",
                           {"-include", "/m.h"}, "x.o.new", "/w/identity.d"),
            (Args{"cc", "-include", "/m.h", "-I/h dir", "-DX", "-c", "x.c", "-MD", "-MF", "/w/identity.d",
                  "-o", "x.o.new"}));
  // The compiler's name is never swapped, even if it looks like the option.
  EXPECT_EQ(replay_compile({"-I/p/placeholder"}, "-I/p/placeholder", "/h", {}, "o", "d"),
            (Args{"-I/p/placeholder", "-MD", "-MF", "d", "-o", "o"}));
}

TEST(CheckHeaderRead, Table) {
  // Paths are compared as text, so the table needs no files on disk.
  const SameFile same = [](const std::string& a, const std::string& b) { return a == b; };
  const std::string fresh = "/b/app_identity/build_identity.h";
  const struct {
    // As parse_depfile returns them: the first entry is the object, the others are what the
    // compile read.
    Args deps;
    std::string verdict;  // empty: fine; else the start of what went wrong
  } cases[] = {
      {{"x.o", "/s/x.c", fresh, "/usr/include/stdio.h"}, ""},
      {{"x.o", "/s/x.c", "/s/build_identity.h"}, "the identity source read /s/build_identity.h instead"},
      // Read both: a leftover first, whose guard hid the fresh one.
      {{"x.o", "/s/x.c", "/s/build_identity.h", fresh},
       "the identity source read /s/build_identity.h instead"},
      {{"x.o", "/s/x.c"}, "the identity source did not include " + fresh},
      // The object's own name is not a header read.
      {{"build_identity.h", "/s/x.c", fresh}, ""},
  };
  for (const auto& c : cases) {
    const std::string verdict = check_header_read(c.deps, fresh, same);
    // An empty expectation needs a check of its own: cut to length 0, any message would match it.
    if (c.verdict.empty()) {
      EXPECT_EQ(verdict, "");
    } else {
      EXPECT_EQ(verdict.substr(0, c.verdict.size()), c.verdict);
    }
  }
}

TEST(Record, RoundTripsAnyArgument) {
  // The arguments include an empty one and one with a line break, so the written form can neither
  // drop empty fields nor treat a line end as a separator.
  const Record record{"/b dir",
                      "-I/b/app_vestrel/placeholder",
                      "CMakeFiles/app.dir/id.c.o",
                      {"cc", "-DQ=\"it's\"", "", "new\nline", "-c", "id.c"}};
  const auto back = parse_record(render_record(record));
  // Stops here on a failed parse, since the lines below dereference the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->directory, record.directory);
  EXPECT_EQ(back->placeholder, record.placeholder);
  EXPECT_EQ(back->object, record.object);
  EXPECT_EQ(back->args, record.args);
}

TEST(Record, RefusesTornOrForeignText) {
  // Losing even the last byte must be noticed, or a record cut short while being written would
  // replay a different compile.
  const std::string whole = render_record({"/b", "-I/p", "x.o", {"cc", "-c"}});
  // The explicit length is needed because a plain C string would stop at the first zero byte. 24
  // bytes cover the 21 characters of the first field, its zero byte and "/b", so the second field
  // lacks its terminator.
  for (const std::string& text : {std::string(), whole.substr(0, whole.size() - 1), std::string("cwd='/b'\n"),
                                  std::string("vestrel-link record 1\0/b\0", 24)})
    EXPECT_FALSE(parse_record(text)) << text;
}

TEST(Placeholder, HoldsTheMacrosWithEmptyValues) {
  // The text is compared whole, so a change to the placeholder has to be made here as well. The
  // used attribute makes the compiler keep the string in each object though nothing refers to it;
  // unused silences the warning about that.
  EXPECT_EQ(placeholder_header("id.h"),
            "/* Placeholder for id.h: the link compiles against a fresh one. */\n"
            "#ifndef VESTREL_H\n#define VESTREL_H\n"
            "#define CODE_GUID {0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00}\n"
            "#define COMPILE_TIME_DATE_STR \"Thu Jan 01 00:00:00 1970\"\n"
            "#define COMPILE_TIME_DATE_INT 0x00000000\n"
            "#define USER_NAME \"Unknown\"\n"
            "/* In every object compiled against this file: a link that finds it in\n"
            "   any object but the identity source's fails. */\n"
            "static const char vestrel_placeholder_included[] __attribute__((used, unused)) =\n"
            "    \"\\177VESTREL-PLACEHOLDER-1\";\n"
            "#endif\n");
  // A name cannot end the comment.
  EXPECT_EQ(placeholder_header("a*/b.h").find("*/b.h"), std::string::npos);
}

// Adjacent quoted pieces join into one word: '-DQ="it' then "'" then 's"' gives -DQ="it's". Inside
// double quotes a backslash still escapes a quote or a dollar. A quote left open refuses the whole
// command instead of returning the words so far.
TEST(SplitShellWords, Table) {
  const struct {
    std::string command;
    bool ok;
    Args words;
  } cases[] = {
      {"cc -c x.c", true, {"cc", "-c", "x.c"}},
      {"cc '-DQ=\"it'\"'\"'s\"' -I'/a b'", true, {"cc", "-DQ=\"it's\"", "-I/a b"}},
      {"cc \"-DX=\\\"\\$y\\\"\" a\\ b", true, {"cc", "-DX=\"$y\"", "a b"}},
      {"cc ''", true, {"cc", ""}},
      {"cc 'open", false, {}},
      {"cc \"open", false, {}},
  };
  for (const auto& c : cases) {
    const auto words = split_shell_words(c.command);
    ASSERT_EQ(words.has_value(), c.ok) << c.command;
    if (words) {
      EXPECT_EQ(*words, c.words);
    }
  }
}

TEST(CompileDatabase, ReadsCommandsAndArguments) {
  const auto entries = parse_compile_database(R"([
  {"directory": "/b", "command": "ccache cc '-I/a b' -o x.o -c ../x.c", "file": "../x.c", "output": "x.o"},
  {"directory": "/b", "arguments": ["c++", "-DU=\u00e9\"", "-c", "y.cpp"], "file": "y.cpp", "extra": {"k": [1, true, null]}}
])");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].arguments, (Args{"ccache", "cc", "-I/a b", "-o", "x.o", "-c", "../x.c"}));
  EXPECT_EQ((*entries)[0].output, "x.o");
  EXPECT_EQ((*entries)[1].arguments, (Args{"c++", "-DU=\xC3\xA9\"", "-c", "y.cpp"}));
  EXPECT_EQ((*entries)[1].directory, "/b");
}

TEST(CompileDatabase, RefusesWhatIsNotOne) {
  // Read as strictly as ledger records are (one JSON reader): a misspelt
  // word, a number with a leading zero and nesting no build system writes
  // are refused too.
  const std::string deep = "[{\"x\": " + std::string(100, '[') + std::string(100, ']') + "}]";
  // Some of these fail for one reason only: the deep text has balanced brackets, so just its 100
  // levels count against it, and the entry whose command is a lone quote is valid JSON that cannot
  // be split into shell words.
  for (const std::string& text :
       {std::string(""), std::string("{}"), std::string("["), std::string("[{\"file\": \"x\""),
        std::string("[{\"file\": \"\\q\"}]"), std::string("[] x"), std::string("[{\"command\": \"'\"}]"),
        std::string("[{\"x\": tru}]"), std::string("[{\"x\": 01}]"), deep})
    EXPECT_FALSE(parse_compile_database(text)) << text;
  // An empty list is a valid database with no entries; what is tested is that a result exists, not
  // that it holds anything.
  EXPECT_TRUE(parse_compile_database(" [ ] "));
}

}  // namespace
}  // namespace vestrel::link
