// Each command that reads a file named on its command line, given a FIFO or
// a link to /dev/zero: it answers at once with "不是普通文件" (exit 1),
// prints nothing on standard output and creates nothing. Each run is awaited
// at most a bound, so a command that blocks again fails the test instead of
// hanging it.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dicomcore/engine/engine_test_support.h"
#include "support/bounded_child.h"
#include "support/read_file.h"

namespace tw {
namespace {

using namespace tw::test;


class SpecialFilesCli : public EngineTest {};

TEST_F(SpecialFilesCli, CommandsRefuseFifosAndDevicesAtOnce) {
  put("a.dcm", ctFile());
  const fs::path fifo = base / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = base / "zero";
  fs::create_symlink("/dev/zero", zero);
  const fs::path project = base / "project", png = base / "out.png";

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"inspect a FIFO", {"inspect", fifo.string()}},
      {"inspect a link to /dev/zero", {"inspect", zero.string()}},
      {"inspect /dev/zero", {"inspect", "/dev/zero"}},
      {"render a FIFO", {"render", fifo.string(), png.string()}},
      {"render a link to /dev/zero", {"render", zero.string(), png.string()}},
      {"project import of a FIFO", {"project", "import", project.string(), fifo.string()}},
      {"project import of a link to /dev/zero", {"project", "import", project.string(), zero.string()}},
      {"apply with a FIFO for rules", {"apply", "--rules", fifo.string(), "--output", out.string(), src.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cmd = std::string("'") + TW_CLI_PATH + "'";
    for (const auto& a : c.args) cmd += " '" + a + "'";
    cmd += " >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
    auto status = inBoundedChild([&] {
      int raw = std::system(cmd.c_str());
      return std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
    });
    ASSERT_TRUE(status.has_value()) << "no answer: the command blocked";
    EXPECT_EQ(*status, "1");
    EXPECT_EQ(slurp(base / "stdout"), "");
    EXPECT_EQ(slurp(base / "stderr"), "不是普通文件\n");
    EXPECT_FALSE(fs::exists(png));
    EXPECT_FALSE(fs::exists(project));
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace tw
