// The scan and apply commands of tagwright-cli, run as a separate process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "dicomcore/engine/engine_test_support.h"
#include "support/read_file.h"

namespace tw {
namespace {

using namespace tw::test;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};


class Cli : public EngineTest {
 protected:
  // Arguments are single-quoted; the test's own paths hold no quote.
  CliRun cli(const std::vector<std::string>& args) {
    std::string cmd = std::string("'") + TW_CLI_PATH + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
    int raw = std::system(cmd.c_str());
    CliRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(base / "stdout");
    r.err = slurp(base / "stderr");
    return r;
  }
  std::string rules(const std::string& json) {
    fs::path p = base / "rules.json";
    std::ofstream(p) << json;
    return p.string();
  }
  // Starts the CLI with standard output and error in files, without waiting.
  pid_t spawnCli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TW_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (base / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (base / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, TW_CLI_PATH, &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  }
  CliRun wait(pid_t pid) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    CliRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(base / "stdout");
    r.err = slurp(base / "stderr");
    return r;
  }
  // Whether the process has a handler installed for SIGINT.
  static bool catchesInterrupt(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
  }
  // Polls `ready` until it holds or the process has ended.
  template <class Pred>
  static bool waitFor(pid_t pid, Pred ready) {
    for (;;) {
      if (ready()) return true;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
        return ready();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  void putMany(int count) {
    Bytes file = ctFile();
    for (int i = 0; i < count; ++i) put("f" + std::to_string(1000 + i) + ".dcm", file);
  }
  static std::string lastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    auto nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
  }
};

TEST_F(Cli, ScanPrintsTheSummaryAndCommonTags) {
  put("a.dcm", ctFile());
  CliRun r = cli({"scan", src.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress bar when standard error is not a terminal";
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["scan"]["valid"], 1);
  EXPECT_EQ(j["scan"]["files"][0]["relativePath"], "a.dcm");
  ASSERT_TRUE(j["commonTags"].is_array());
  EXPECT_GE(j["commonTags"].size(), 12u);
}

TEST_F(Cli, FailuresAndUsage) {
  CliRun missing = cli({"scan", (base / "missing").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(lastLine(missing.err), "输入路径不可访问");

  EXPECT_EQ(cli({"scan"}).status, 2);
  CliRun help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("exit codes:"), std::string::npos);
  EXPECT_NE(help.out.find("130"), std::string::npos);
  EXPECT_EQ(cli({"apply", "--output", out.string(), src.string()}).status, 2);
  EXPECT_EQ(cli({"apply", "--rules", "r.json", src.string()}).status, 2);
  EXPECT_EQ(cli({"apply", "--rules", "r.json", "--output", out.string(), "--conflict", "merge", src.string()}).status, 2);

  put("a.dcm", ctFile());
  CliRun badRules = cli({"apply", "--rules", rules("{\"not\": \"an array\"}"), "--output", out.string(), src.string()});
  EXPECT_EQ(badRules.status, 1);
  EXPECT_EQ(lastLine(badRules.err), "规则格式无效");
  CliRun noRule = cli({"apply", "--rules", rules("[]"), "--output", out.string(), src.string()});
  EXPECT_EQ(noRule.status, 1);
  EXPECT_EQ(noRule.out, "");
  EXPECT_EQ(lastLine(noRule.err), "请至少添加并启用一条修改规则");
}

TEST_F(Cli, ApplyDryRunThenWrite) {
  put("d/a.dcm", ctFile({.patientId = "OLD"}));
  std::string r = rules(R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "NEW"}])j");

  CliRun dry = cli({"apply", "--rules", r, "--output", out.string(), "--dry-run", src.string()});
  ASSERT_EQ(dry.status, 0) << dry.err;
  auto d = nlohmann::json::parse(dry.out);
  EXPECT_EQ(d["preview"]["changeCount"], 1);
  EXPECT_EQ(d["preview"]["changes"][0]["after"], "NEW");
  EXPECT_FALSE(d.contains("result"));
  EXPECT_FALSE(fs::exists(out));

  CliRun write = cli({"apply", "--rules", r, "--output", out.string(), "--flat", src.string()});
  ASSERT_EQ(write.status, 0) << write.err;
  auto w = nlohmann::json::parse(write.out);
  EXPECT_EQ(w["result"]["succeeded"], 1);
  EXPECT_EQ(w["result"]["files"][0]["outputPath"], (out / "a.dcm").string());
  auto copy = readDocument(out / "a.dcm");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->value(0x00100020), "NEW");

  // Again into the same folder: taken with the default strategy, renamed with auto_rename.
  CliRun again = cli({"apply", "--rules", r, "--output", out.string(), "--flat", src.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(lastLine(again.err), "输出文件已存在，请选择空目录或其他冲突策略");
  CliRun renamed = cli({"apply", "--rules", r, "--output", out.string(), "--flat", "--conflict", "auto_rename", src.string()});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_TRUE(fs::exists(out / "a_1.dcm"));
}

// A stopped preview: standard error says where (file, rule) on the line
// before the message, which stays the last line; nothing is written.
TEST_F(Cli, APreviewFailureNamesTheFileAndTheRule) {
  const fs::path one = put("one/a.dcm", ctFile({.patientId = "P1"}));
  const fs::path two = put("two/a.dcm", ctFile({.patientId = std::string(60, 'P')}));
  const std::string name = R"j({"id": "n", "targetTag": "00100010", "action": "set", "value": "X"})j";
  const std::string suffix = R"j({"id": "s", "targetTag": "(0010,0020)", "action": "suffix", "value": "-SUFFIX"})j";

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string rules;
    std::string err;  // all of standard error
  };
  const Case cases[] = {
      {"two sources, one output path", {"--flat"}, "[" + name + "]",
       "两个源文件对应同一输出路径：" + one.string() + " 与 " + two.string() + "\n"},
      {"the same with skip", {"--flat", "--conflict", "skip"}, "[" + name + "]",
       "两个源文件对应同一输出路径：" + one.string() + " 与 " + two.string() + "\n"},
      {"a value one file cannot take", {"--conflict", "auto_rename"}, "[" + name + ", " + suffix + "]",
       "文件：" + two.string() + "；第 2 条规则（00100020）\nLO 值超过标准长度限制 64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"apply", "--rules", rules(c.rules), "--output", out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(src.string());
    CliRun r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(out));
  }
}

// SIGINT while apply writes: the files linked so far stay, the report and
// the printed record say so, and the exit status is 130. The signal is sent
// once the first copy exists, so it lands mid-run on a dataset this size.
TEST_F(Cli, InterruptDuringWriteKeepsWhatWasWrittenAndExits130) {
  constexpr int kFiles = 300;
  putMany(kFiles);
  std::string r = rules(R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "NEW"}])j");
  pid_t pid = spawnCli({"apply", "--rules", r, "--output", out.string(), src.string()});
  ASSERT_GT(pid, 0);
  bool seen = waitFor(pid, [&] { return !filesUnder(out, [](const std::string& n) { return n.ends_with(".dcm"); }).empty(); });
  ::kill(pid, SIGINT);
  CliRun run = wait(pid);
  ASSERT_TRUE(seen) << run.err;
  ASSERT_EQ(run.status, 130) << run.err;

  auto result = nlohmann::json::parse(run.out)["result"];
  EXPECT_EQ(result["cancelled"], true);
  EXPECT_EQ(result["failed"], 0);
  const auto written = result["succeeded"].get<std::size_t>();
  EXPECT_GE(written, 1u);
  EXPECT_LT(written, static_cast<std::size_t>(kFiles));
  EXPECT_EQ(result["files"].size(), written);
  EXPECT_EQ(result["processed"], written) << "only the files actually handled";
  EXPECT_EQ(filesUnder(out, [](const std::string& n) { return n.ends_with(".dcm"); }).size(), written);
  EXPECT_TRUE(partials(out).empty());
  ASSERT_EQ(reports(out).size(), 1u);
  auto report = nlohmann::json::parse(std::ifstream(reports(out)[0]));
  EXPECT_EQ(report["cancelled"], true);
  EXPECT_EQ(report["succeeded"], written);
}

// SIGINT before anything is written (the scan and dry run of apply): 130,
// the cancel message, no output.
TEST_F(Cli, InterruptBeforeWritingWritesNothing) {
  putMany(300);
  std::string r = rules(R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "NEW"}])j");
  pid_t pid = spawnCli({"apply", "--rules", r, "--output", out.string(), "--dry-run", src.string()});
  ASSERT_GT(pid, 0);
  bool armed = waitFor(pid, [&] { return catchesInterrupt(pid); });
  ::kill(pid, SIGINT);
  CliRun run = wait(pid);
  ASSERT_TRUE(armed) << run.err;
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(lastLine(run.err), "操作已取消，未写入任何文件");
  EXPECT_FALSE(fs::exists(out));
}

// SIGTERM (timeout, a service manager) and SIGHUP (a closed terminal) while
// apply writes stop it as SIGINT does: the files linked so far stay, the
// record and the report say "cancelled", no staging file is left, and the
// exit status is 128 + the signal.
TEST_F(Cli, TerminateOrHangUpDuringWriteStopsLikeAnInterrupt) {
  constexpr int kFiles = 300;
  putMany(kFiles);
  std::string r = rules(R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "NEW"}])j");
  struct Case {
    int signal;
    int status;
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    fs::remove_all(out);
    pid_t pid = spawnCli({"apply", "--rules", r, "--output", out.string(), src.string()});
    ASSERT_GT(pid, 0);
    bool seen = waitFor(pid, [&] { return !filesUnder(out, [](const std::string& n) { return n.ends_with(".dcm"); }).empty(); });
    ::kill(pid, c.signal);
    CliRun run = wait(pid);
    ASSERT_TRUE(seen) << run.err;
    ASSERT_EQ(run.status, c.status) << run.err;

    auto result = nlohmann::json::parse(run.out)["result"];
    EXPECT_EQ(result["cancelled"], true);
    const auto written = result["succeeded"].get<std::size_t>();
    EXPECT_GE(written, 1u);
    EXPECT_LT(written, static_cast<std::size_t>(kFiles));
    EXPECT_EQ(filesUnder(out, [](const std::string& n) { return n.ends_with(".dcm"); }).size(), written);
    EXPECT_TRUE(partials(out).empty());
    ASSERT_EQ(reports(out).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(reports(out)[0]))["cancelled"], true);
  }
}

// The disk fills while the report is written: the copies stay, no report
// (whole or cut short) and no staging file is left, the record has a
// failure row for the report and the exit status is 3. The output tree is
// a small tmpfs that holds the copies (a page each) and one page more.
TEST_F(Cli, ReportOnAFullDiskIsAFailureRowAndExits3) {
  constexpr int kFiles = 40;
  putMany(kFiles);
  const fs::path disk = base / "disk";
  fs::create_directories(disk);
  const std::string size = "size=" + std::to_string((kFiles + 1) * 4096);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path output = disk / "out";
  std::string r = rules(R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "NEW"}])j");
  CliRun run = cli({"apply", "--rules", r, "--output", output.string(), src.string()});
  ASSERT_EQ(run.status, 3) << run.err;
  auto result = nlohmann::json::parse(run.out)["result"];
  EXPECT_EQ(result["succeeded"], kFiles);
  EXPECT_EQ(result["failed"], 0);
  EXPECT_EQ(result["reportPath"], "");
  ASSERT_EQ(result["failures"].size(), 1u);
  EXPECT_TRUE(result["failures"][0]["fileName"].get<std::string>().starts_with("tagwright-report-"));
  EXPECT_EQ(result["failures"][0]["reason"], "文件已导出，但验证报告写入不完整");
  EXPECT_TRUE(reports(output).empty());
  EXPECT_TRUE(partials(output).empty());
  EXPECT_EQ(filesUnder(output, [](const std::string& n) { return n.ends_with(".dcm"); }).size(),
            static_cast<std::size_t>(kFiles));
}

// A link below the output root stops apply before anything is written, with
// a last line that names the link.
TEST_F(Cli, ApplyNamesALinkBelowTheOutputRoot) {
  put("a/f.dcm", ctFile());
  fs::create_directories(out);
  fs::create_directory_symlink(src / "a", out / "a");
  std::string r = rules(R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "NEW"}])j");
  CliRun run = cli({"apply", "--rules", r, "--output", out.string(), "--conflict", "skip", src.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(lastLine(run.err), "输出目录中不能有符号链接：" + (out / "a").string());
}

// A root others can write to: the run goes on, and says so on standard
// error as well as in the record.
TEST_F(Cli, ApplyWarnsOfARootOthersCanWrite) {
  put("a.dcm", ctFile());
  fs::create_directories(out);
  fs::permissions(out, fs::perms::all);
  std::string r = rules(R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "NEW"}])j");
  CliRun run = cli({"apply", "--rules", r, "--output", out.string(), src.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lastLine(run.err), "输出目录可被其他用户写入");
  EXPECT_EQ(nlohmann::json::parse(run.out)["result"]["warnings"], nlohmann::json::array({"输出目录可被其他用户写入"}));
}

}  // namespace
}  // namespace tw
