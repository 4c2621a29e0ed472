// What apply's exit code and record say when files fail or the arguments are
// wrong. Run as an unprivileged user (nobody, through setpriv), so folder
// permissions hold as they do for a user; the fixtures are readable by
// everyone.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "dicomcore/engine/engine_test_support.h"
#include "support/read_file.h"

namespace tw {
namespace {

using namespace tw::test;

// Runs the CLI's apply under an unprivileged uid and compares its exit status, output and written
// files with a table of cases. The fixture builds the shell command, sends both streams to files
// under base and reads them back once the command ends. Each case starts from a fresh source tree,
// then runs its own preparation, then the permission pass, then the command. That order matters,
// because the permission pass must reach whatever the preparation created.
constexpr uid_t kNobody = 65534;


// Trailing newlines go first, so "a\nb\n" gives "b" and not an empty string. Text with no inner
// newline comes back whole.
std::string lastLine(std::string t) {
  while (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

class ApplyOutcomes : public EngineTest {
 protected:
  struct Run {
    int status = -1;
    std::string out, err;
  };
  // Arguments are wrapped in single quotes without escaping, so none may contain one. Clearing the
  // groups keeps root's supplementary groups from granting access.
  Run applyAsNobody(const std::vector<std::string>& args) {
    std::string cmd = std::string("setpriv --reuid=") + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
                      " --clear-groups '" + TW_CLI_PATH + "' apply";
    for (const auto& a : args) cmd += " '" + a + "'";
    // The shell opens these files before setpriv changes the user, so base need not be writable by
    // nobody.
    cmd += " >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
    int raw = std::system(cmd.c_str());
    Run r;
    // The exit code has meaning only after a normal exit; -1 matches no case.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(base / "stdout");
    r.err = slurp(base / "stderr");
    return r;
  }
  // Everything under base readable by everyone, whatever the umask.
  void openToAll() {
    // The iterator below yields only what is inside base, so base itself is set first. Links are
    // skipped because permissions() would change their target. 0755 lets only the owner write, so
    // a folder's owner decides whether nobody can write there.
    fs::permissions(base, fs::perms(0755));
    for (const auto& e : fs::recursive_directory_iterator(base))
      if (!e.is_symlink()) fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  std::string rulesFile(const std::string& text) {
    fs::path p = base / "rules.json";
    std::ofstream(p) << text;
    return p.string();
  }
};

TEST_F(ApplyOutcomes, ExitCodesSayWhatWasWritten) {
  // Both setpriv and the chown below need root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  const std::string setPatient = R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "NEW"}])j";
  // About 200 KB: a condition nested 100000 deep.
  const std::string deep = R"([{"targetTag": "00100020", "action": "clear", "condition": )" +
                           std::string(100000, '[') + "1" + std::string(100000, ']') + "}]";

  struct Case {
    const char* name;
    std::string rules;
    std::function<void(const fs::path& out)> prepare;
    std::vector<std::string> options;  // before the source
    int status;
    std::string lastError;  // empty: success, the record is checked
  };
  const Case cases[] = {
      {"output root not writable: nothing written", setPatient,
       [](const fs::path& o) { fs::create_directory(o); }, {"--flat"}, 1, "无法创建输出文件"},
      {"one output folder not writable: the rest written", setPatient,
       [](const fs::path& o) {
         // The output root goes to nobody but b does not, so a/x.dcm can be written and b/y.dcm
         // cannot: one of two, status 3.
         fs::create_directory(o);
         fs::create_directory(o / "b");  // stays root's
         ::chown(o.c_str(), kNobody, kNobody);
       },
       {}, 3, ""},
      {"--output names a file", setPatient, [](const fs::path& o) { std::ofstream(o) << "x"; }, {}, 1,
       "输出路径不是文件夹"},
      {"--output runs through a file", setPatient, [](const fs::path& o) { std::ofstream(o) << "x"; },
       {"--output-below"}, 1, "输出路径不是文件夹"},
      {"rules nested 100000 deep", deep, [](const fs::path&) {}, {}, 1, "规则格式无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftover files or owners from the previous case would change this one's outcome.
    fs::remove_all(src);
    fs::remove_all(out);
    put("a/x.dcm", ctFile({.patientId = "X"}));
    put("b/y.dcm", ctFile({.patientId = "Y"}));
    const std::string rules = rulesFile(c.rules);
    c.prepare(out);
    openToAll();

    std::vector<std::string> args{"--rules", rules};
    std::string output = out.string();
    for (const std::string& o : c.options) {
      // A marker for this loop, not passed on: it moves the output to out/sub, where out is a
      // plain file.
      if (o == "--output-below") output = (out / "sub").string();
      else args.push_back(o);
    }
    args.insert(args.end(), {"--output", output, src.string()});
    Run r = applyAsNobody(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.lastError.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(lastLine(r.err), c.lastError);
      // The search covers all of base, so a copy written anywhere in it would raise the count
      // above two.
      EXPECT_TRUE(filesUnder(base, [](const std::string& n) { return n.ends_with(".dcm"); }).size() == 2)
          << "only the two sources";
      // Some cases leave out as a plain file or absent, and then there is no folder to search.
      if (fs::is_directory(out)) {
        EXPECT_TRUE(reports(out).empty());
      }
    } else {
      // A partial failure still prints a complete record on stdout.
      auto result = nlohmann::json::parse(r.out)["result"];
      EXPECT_EQ(result["processed"], 2);
      EXPECT_EQ(result["succeeded"], 1);
      EXPECT_EQ(result["failed"], 1);
      EXPECT_EQ(result["failures"][0]["fileName"], "y.dcm");
      EXPECT_EQ(result["failures"][0]["reason"], "无法创建输出文件");
      EXPECT_TRUE(fs::exists(out / "a" / "x.dcm"));
      EXPECT_EQ(reports(out).size(), 1u);
    }
    if (fs::is_directory(out)) {
      EXPECT_TRUE(partials(out).empty());
    }
  }
}

}  // namespace
}  // namespace tw
