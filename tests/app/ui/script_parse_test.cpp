// The script language: quoting, comments, arity and the line numbers of
// failures. The driver itself runs in the script tests under X.
#include <gtest/gtest.h>

#include "app/script/script_driver.h"
#include "app/window/drop_items.h"

namespace tw::app {
namespace {

TEST(ScriptParse, ArgumentsQuotesAndEscapes) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  // The command name stays at index 0. Runs of spaces and tabs separate arguments, and quotes keep
  // spaces inside one. An empty pair of quotes still yields an argument, as the last row shows.
  const Case cases[] = {
      {"click 添加规则", {"click", "添加规则"}},
      {"  type   修改后的值\tANON  ", {"type", "修改后的值", "ANON"}},
      {"select \"选择并搜索 Tag\" \"(0010,0020)\"", {"select", "选择并搜索 Tag", "(0010,0020)"}},
      {R"(type x "a \"quoted\" word")", {"type", "x", "a \"quoted\" word"}},
      {R"(drop "C:\\dir\\" "\n")", {"drop", "C:\\dir\\", "\\n"}},  // only \" and \\ are escapes
      {"answer", {"answer"}},
      {"type x \"\"", {"type", "x", ""}},
  };
  for (const Case& c : cases) {
    auto args = splitScriptLine(c.line);
    ASSERT_TRUE(args.has_value()) << c.line << ": " << args.error();
    EXPECT_EQ(*args, c.args) << c.line;
  }
}

TEST(ScriptParse, CommentsBlankLinesAndLineNumbers) {
  auto script = parseScript("# journey\n\n  # indented comment\r\ndrop /a \"/b c\"\r\nwait\nquit");
  ASSERT_TRUE(script.has_value()) << script.error();
  ASSERT_EQ(script->size(), 3u);
  EXPECT_EQ((*script)[0].line, 4);
  // Unlike the result of splitScriptLine, args here leaves out the command name, which is held in
  // its own field.
  EXPECT_EQ((*script)[0].args, (std::vector<std::string>{"/a", "/b c"}));
  EXPECT_EQ((*script)[2].line, 6);
  EXPECT_EQ((*script)[2].name, "quit");
}

TEST(ScriptParse, ErrorsNameTheLine) {
  // The argument count is checked before the values: size 1100 fails on the count, while size 1100
  // tall has the right count and fails on its values. A zero width is refused as well.
  const std::pair<std::string, std::string> cases[] = {
      {"wait\nfly away\n", "script line 2: unknown command \"fly\""},
      {"click\n", "script line 1: wrong number of arguments for click"},
      {"drop\n", "script line 1: wrong number of arguments for drop"},
      {"quit now\n", "script line 1: wrong number of arguments for quit"},
      {"\n\nkey Tab\n", "script line 3: key must be Escape, Enter or Alt"},
      {"expect \"open\n", "script line 1: unterminated quote"},
      {"expect \"a\"b\n", "script line 1: text right after a closing quote"},
      {"expect a\"b\"\n", "script line 1: quote inside an unquoted argument"},
      {"sleep soon\n", "script line 1: sleep takes milliseconds from 0 to 600000"},
      {"size 1100\n", "script line 1: wrong number of arguments for size"},
      {"size 1100 tall\n", "script line 1: size takes a width and a height in pixels"},
      {"size 0 760\n", "script line 1: size takes a width and a height in pixels"},
  };
  for (const auto& [text, message] : cases) {
    auto script = parseScript(text);
    ASSERT_FALSE(script.has_value()) << text;
    EXPECT_EQ(script.error(), message);
  }
}

TEST(DropText, OneItemPerLineOfAUriList) {
  // Items are split but not decoded, so %20 stays as it is. The carriage return goes with the line
  // break, and the final break adds no empty item.
  EXPECT_EQ(dropTextItems("file:///data/a%20b\r\nfile:///data/c\r\n"),
            (std::vector<std::string>{"file:///data/a%20b", "file:///data/c"}));
  EXPECT_EQ(dropTextItems("# comment\n/plain/path"), (std::vector<std::string>{"/plain/path"}));
  // Quotes around a dropped path are kept as part of the item.
  EXPECT_EQ(dropTextItems("'/quoted path'"), (std::vector<std::string>{"'/quoted path'"}));
  EXPECT_TRUE(dropTextItems("\r\n\n").empty());
}

}  // namespace
}  // namespace tw::app
