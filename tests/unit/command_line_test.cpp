#include "vestrel/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrel {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, Table) {
  const struct {
    const char* line;
    Args expected;
  } cases[] = {
      // Separators: runs of spaces and tabs, leading and trailing ones too.
      {"vestrel", {}},
      {"vestrel   ", {}},
      {"vestrel a", {"a"}},
      {"vestrel  a \t b\t", {"a", "b"}},
      {"vestrel\ta", {"a"}},
      {"", {}},
      // Quotes group and are dropped; touching stretches join.
      {"vestrel \"my dir\\id.h\"", {"my dir\\id.h"}},
      {"vestrel my dir\\id.h", {"my", "dir\\id.h"}},
      {"vestrel a\"b c\"d", {"ab cd"}},
      {"vestrel \"a\"\"\"b", {"a\"b"}},
      {"vestrel \"a b", {"a b"}},
      {"vestrel \"a\tb\" c", {"a\tb", "c"}},
      // Empty arguments.
      {"vestrel \"\"", {""}},
      {"vestrel \"\" \"\"", {"", ""}},
      {"vestrel x \"\" y", {"x", "", "y"}},
      // "" inside a quoted stretch is a literal quote and the stretch goes on.
      {"vestrel \"a\"\"b c\"", {"a\"b c"}},
      {"vestrel \"\"\"\"", {"\""}},
      {"vestrel \"\"\"", {"\""}},
      // A backslash ahead of a quote escapes it, in or out of a quoted stretch,
      // without opening or closing quoting.
      {"vestrel \\\"", {"\""}},
      {"vestrel a\\\"b c", {"a\"b", "c"}},
      {"vestrel \"a\\\"b c\"", {"a\"b c"}},
      {"vestrel \"a\\\" b\" c", {"a\" b", "c"}},
      {"vestrel \\\"a b\\\"", {"\"a", "b\""}},
      {"vestrel \"end\\\\\"", {"end\\\""}},
      // Every other backslash stays, two or more in a row included.
      {"vestrel a\\\\\"b", {"a\\\"b"}},
      {"vestrel a\\\\\\\"b", {"a\\\\\"b"}},
      {"vestrel C:\\dir\\sub\\id.h", {"C:\\dir\\sub\\id.h"}},
      {"vestrel \\\\server\\share\\id.h", {"\\\\server\\share\\id.h"}},
      {"vestrel dir\\ a\\", {"dir\\", "a\\"}},
      {"vestrel \"C:\\Program Files\\\\\" x", {"C:\\Program Files\\\" x"}},
      // Wildcards and other characters are never expanded or changed.
      {"vestrel *.h ?x.h", {"*.h", "?x.h"}},
      {"vestrel -x /y %PATH%", {"-x", "/y", "%PATH%"}},
      {"vestrel caf\xC3\xA9.h", {"caf\xC3\xA9.h"}},
      // The program name: up to a space or tab outside quotes, no escapes.
      {"\"C:\\Program Files\\vestrel.exe\" a", {"a"}},
      {"C:\\tools\\vestrel.exe\ta b", {"a", "b"}},
      {"\"C:\\a dir\\\"vestrel.exe x", {"x"}},
      {"C:\\a\\\"b c\" d", {"d"}},
      {"\"vestrel\"a b", {"b"}},
      {" a b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_command_line(c.line), c.expected) << "command line: [" << c.line << "]";
  }
}

}  // namespace
}  // namespace vestrel
