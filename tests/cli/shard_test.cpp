// Keyed projects and sharded batches, run as separate processes: N shards
// started at once, their outputs merged, equal byte for byte to one
// unsharded run; the merge of their reports and its refusals; the project
// commands that create, export and import keyed projects.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "dicomcore/engine/engine_test_support.h"
#include "support/read_file.h"

namespace tw {
namespace {

using namespace tw::test;
using nlohmann::json;

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string lastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Arguments are single-quoted; the test's own paths hold no quote.
std::string commandLine(const std::vector<std::string>& args) {
  std::string cmd = std::string("'") + TW_CLI_PATH + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  return cmd;
}

constexpr const char* kProfile = "basic,retain_long_modified_dates";

class ShardCli : public EngineTest {
 protected:
  CliResult cli(const std::vector<std::string>& args) {
    const std::string cmd =
        commandLine(args) + " >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
    int raw = std::system(cmd.c_str());
    return CliResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(base / "stdout"), slurp(base / "stderr")};
  }

  // Starts every command at once and waits for all of them.
  std::vector<CliResult> together(const std::vector<std::vector<std::string>>& commands) {
    std::string script;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const std::string n = (base / ("run" + std::to_string(i))).string();
      script += "(" + commandLine(commands[i]) + " >'" + n + ".out' 2>'" + n + ".err'; echo $? >'" + n + ".rc') & ";
    }
    script += "wait";
    EXPECT_EQ(std::system(script.c_str()), 0);
    std::vector<CliResult> results;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const fs::path n = base / ("run" + std::to_string(i));
      results.push_back({std::stoi(slurp(n.string() + ".rc")), slurp(n.string() + ".out"), slurp(n.string() + ".err")});
    }
    return results;
  }

  std::string write(const std::string& name, const std::string& text) {
    fs::path p = base / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  static Bytes instance(const std::string& patient, const std::string& study, const std::string& series,
                        const std::string& sop, const std::string& referenced) {
    DicomBuilder b(kExplicit);
    b.el(0x00080005, "CS", "ISO_IR 192")                  // Specific Character Set
        .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")  // SOP Class UID
        .el(0x00080018, "UI", sop)                          // SOP Instance UID
        .el(0x00080020, "DA", "20200228")                   // Study Date
        .el(0x00080050, "SH", "ACC-" + patient)             // Accession Number
        .el(0x00080060, "CS", "CT");                        // Modality
    b.seq(0x00081140, {b.encode(0x00081150, "UI", "1.2.840.10008.5.1.4.1.1.2"),   // Referenced Image Sequence
                       b.encode(0x00081155, "UI", referenced)});
    b.el(0x00100010, "PN", "Name^" + patient)  // Patient's Name
        .el(0x00100020, "LO", patient);         // Patient ID
    if (!study.empty()) b.el(0x0020000D, "UI", study);  // Study Instance UID
    b.el(0x0020000E, "UI", series);                     // Series Instance UID
    return b.bytes();
  }

  // Five patients, six studies of two series of two instances, each
  // instance referring to the first of its series, and one file without a
  // Study Instance UID.
  void putStudies() {
    int study = 0;
    for (int p = 1; p <= 5; ++p) {
      const std::string patient = "P" + std::to_string(p);
      for (int s = 0; s < (p == 5 ? 2 : 1); ++s) {
        const std::string studyUid = "1.2.826.0.1." + std::to_string(++study);
        for (int r = 1; r <= 2; ++r) {
          const std::string seriesUid = studyUid + "." + std::to_string(r);
          for (int i = 1; i <= 2; ++i)
            put(patient + "/study" + std::to_string(s) + "/series" + std::to_string(r) + "/" + std::to_string(i) +
                    ".dcm",
                instance(patient, studyUid, seriesUid, seriesUid + "." + std::to_string(i), seriesUid + ".1"));
        }
      }
    }
    put("loose/no-study.dcm", instance("P6", "", "1.2.826.0.9.1", "1.2.826.0.9.1.1", "1.2.826.0.9.1.1"));
  }

  std::string rules() {
    // Every instance UID at every depth (references included); then the
    // Study Instance UID once more, which adds one to the file lacking it.
    return write("rules.json", R"j([
      {"id": "u", "targetTag": "**.uids", "action": "generate_uid"},
      {"id": "s", "targetTag": "0020000D", "action": "generate_uid"},
      {"id": "i", "targetTag": "00100020", "action": "pseudonymize", "value": "ID-"},
      {"id": "n", "targetTag": "00100010", "action": "pseudonymize", "value": "SUBJ-"},
      {"id": "a", "targetTag": "00080050", "action": "pseudonymize", "value": "A-"},
      {"id": "d", "targetTag": "00080020", "action": "shift_date", "value": "-400,400"}])j");
  }

  // A keyed project made from the key file.
  fs::path projectFromKey(const std::string& name, const fs::path& key) {
    const fs::path dir = base / name;
    CliResult made = cli({"project", "create", dir.string(), "--key-file", key.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    return dir;
  }

  // A keyed project, and its key exported beside it.
  fs::path keyedProject(const std::string& name, fs::path* key) {
    const fs::path dir = base / name;
    CliResult made = cli({"project", "create", dir.string(), "--keyed"});
    EXPECT_EQ(made.status, 0) << made.err;
    *key = base / (name + ".key");
    CliResult exported = cli({"project", "key", dir.string(), key->string()});
    EXPECT_EQ(exported.status, 0) << exported.err;
    return dir;
  }

  std::vector<std::string> apply(const fs::path& output, const fs::path& project,
                                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"apply", "--rules", rules(), "--output", output.string(),
                                     "--project", project.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(src.string());
    return args;
  }

  // Runs N shards at once, each with its own project made from the key.
  void runShards(unsigned n, const fs::path& key, const fs::path& output, const std::vector<std::string>& extra = {}) {
    std::vector<std::vector<std::string>> commands;
    for (unsigned k = 1; k <= n; ++k) {
      const fs::path project = projectFromKey("shard-project-" + std::to_string(k) + "-" + std::to_string(n), key);
      std::vector<std::string> options = extra;
      options.insert(options.end(), {"--shard", std::to_string(k) + "/" + std::to_string(n)});
      commands.push_back(apply(output, project, options));
    }
    for (const CliResult& r : together(commands)) ASSERT_EQ(r.status, 0) << r.err;
  }
};

// Relative path -> content of every DICOM file below `dir`.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::path& p : filesUnder(dir, [](const std::string& n) { return n.ends_with(".dcm"); }))
    files[p.lexically_relative(dir).string()] = slurp(p);
  return files;
}

// The file rows as the merge must give them: everything but the run's own
// identifier and the output's folder.
json comparable(json files) {
  for (json& row : files) {
    row.erase("fileId");
    row.erase("outputPath");
  }
  return files;
}

json onlyReport(const fs::path& dir) {
  auto found = reports(dir);
  EXPECT_EQ(found.size(), 1u) << dir;
  return found.empty() ? json() : json::parse(slurp(found.front()));
}

TEST_F(ShardCli, ShardsStartedAtOnceMergeIntoTheUnshardedRun) {
  putStudies();
  fs::path key;
  keyedProject("main", &key);
  struct Case {
    unsigned n;
    std::vector<std::string> extra;
  };
  for (const Case& c : {Case{1, {}}, Case{3, {"--name-by", "uid"}}, Case{7, {"--profile", kProfile}}}) {
    SCOPED_TRACE("N = " + std::to_string(c.n));
    const std::string tag = std::to_string(c.n);
    // The unsharded run, on a second machine's copy of the key.
    const fs::path whole = base / ("whole-" + tag), sharded = base / ("sharded-" + tag);
    const fs::path wholeProject = projectFromKey("whole-project-" + tag, key);
    std::vector<std::string> wholeArgs = apply(whole, wholeProject, c.extra);
    CliResult single = cli(wholeArgs);
    ASSERT_EQ(single.status, 0) << single.err;
    const json wholeReport = onlyReport(whole);
    EXPECT_EQ(wholeReport["keyFingerprint"], json::parse(single.out)["result"]["keyFingerprint"]);
    EXPECT_EQ(wholeReport["succeeded"], 25);
    EXPECT_FALSE(wholeReport.contains("shard"));

    runShards(c.n, key, sharded, c.extra);

    // Every shard has its folder and its report, even one without files.
    std::map<std::string, std::string> union_;
    unsigned busy = 0;
    for (unsigned k = 1; k <= c.n; ++k) {
      const fs::path folder = sharded / ("shard-" + std::to_string(k) + "-of-" + tag);
      EXPECT_EQ(onlyReport(folder)["shard"]["index"], k);
      const auto files = tree(folder);
      busy += files.empty() ? 0 : 1;
      for (auto& [relative, bytes] : files) EXPECT_TRUE(union_.emplace(relative, bytes).second) << relative;
    }
    EXPECT_GE(busy, std::min(c.n, 3u));  // the studies spread over the shards
    // A study never spans two shards: references stay within one.
    const auto wholeTree = tree(whole);
    ASSERT_EQ(wholeTree.size(), 25u);
    EXPECT_EQ(union_.size(), wholeTree.size());
    EXPECT_TRUE(union_ == wholeTree);
    // Every source UID was replaced, references inside sequences included.
    for (const auto& [relative, bytes] : wholeTree) EXPECT_EQ(bytes.find("1.2.826.0."), std::string::npos) << relative;

    const fs::path mergedPath = base / ("merged-" + tag + ".json");
    CliResult merged = cli({"report", "merge", "--output", mergedPath.string(), sharded.string()});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(modeOf(mergedPath), 0644u);
    const json report = json::parse(slurp(mergedPath));
    EXPECT_EQ(report["reportPath"], mergedPath.string());
    for (const char* count : {"processed", "succeeded", "failed", "skipped", "pixelDataVerified", "keyFingerprint"})
      EXPECT_EQ(report[count], wholeReport[count]) << count;
    EXPECT_EQ(comparable(report["files"]), comparable(wholeReport["files"]));

    // The shards' projects hold exactly the unsharded run's pairs.
    const fs::path joined = projectFromKey("joined-" + tag, key);
    for (unsigned k = 1; k <= c.n; ++k) {
      CliResult imported =
          cli({"project", "import", joined.string(), (base / ("shard-project-" + std::to_string(k) + "-" + tag)).string()});
      ASSERT_EQ(imported.status, 0) << imported.err;
    }
    ASSERT_EQ(cli({"project", "export", joined.string(), (base / ("joined-" + tag + ".csv")).string()}).status, 0);
    ASSERT_EQ(cli({"project", "export", wholeProject.string(), (base / ("whole-" + tag + ".csv")).string()}).status, 0);
    EXPECT_EQ(slurp(base / ("joined-" + tag + ".csv")), slurp(base / ("whole-" + tag + ".csv")));
  }
}

TEST_F(ShardCli, ReportMergeRefusesShardsOfDifferentRequests) {
  putStudies();
  fs::path key;
  keyedProject("main", &key);
  runShards(3, key, out);
  const fs::path s1 = out / "shard-1-of-3", s2 = out / "shard-2-of-3", s3 = out / "shard-3-of-3";
  // A copy of shard 1's folder with its report changed.
  auto altered = [&](const std::string& name, const std::function<void(json&)>& change) {
    const fs::path dir = base / name;
    fs::create_directories(dir);
    json report = onlyReport(s1);
    change(report);
    std::ofstream(dir / "tagwright-report-x.json") << report.dump();
    return dir.string();
  };
  const std::string otherKey = altered("other-key", [](json& r) { r["keyFingerprint"] = "0000000000000000"; });
  const std::string otherRules = altered("other-rules", [](json& r) { r["shard"]["rulesDigest"] = "0"; });
  const std::string otherProfile = altered("other-profile", [](json& r) { r["shard"]["profile"] = "basic"; });
  const std::string otherCount = altered("other-count", [](json& r) { r["shard"]["count"] = 4; });
  const std::string notShard = altered("not-shard", [](json& r) { r.erase("shard"); });
  // Shard 2's codes with one of them given to another value.
  json second = onlyReport(s2);
  const fs::path collides = base / "collides";
  fs::create_directories(collides);
  json& codes = second["shard"]["pseudonyms"]["00100020"];
  ASSERT_FALSE(onlyReport(s1)["shard"]["pseudonyms"]["00100020"].empty());
  const std::string firstCode = onlyReport(s1)["shard"]["pseudonyms"]["00100020"].begin().key();
  codes[firstCode] = "ffffffffffffffffffffffffffffffff";
  std::ofstream(collides / "tagwright-report-x.json") << second.dump();
  // Shard 2 with a file at the path one of shard 1's files has.
  json third = onlyReport(s2);
  json stolen = onlyReport(s1)["files"][0];
  stolen["outputPath"] = (s2 / stolen["relativePath"].get<std::string>()).string();
  third["files"].push_back(stolen);
  const fs::path samePath = base / "same-path";
  fs::create_directories(samePath);
  std::ofstream(samePath / "tagwright-report-x.json") << third.dump();

  struct Case {
    const char* what;
    std::vector<std::string> dirs;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing shard", {s1.string(), s3.string()}, "缺少分片报告：shard-2-of-3"},
      {"duplicate shard", {out.string(), altered("again", [](json&) {})}, "同一分片有多份报告：shard-1-of-3"},
      {"different key", {otherKey, s2.string(), s3.string()}, "分片报告的项目密钥不一致"},
      {"different rules", {s2.string(), otherRules, s3.string()}, "分片报告的规则不一致"},
      {"different profile", {s2.string(), otherProfile, s3.string()}, "分片报告的去标识化配置不一致"},
      {"different count", {s2.string(), otherCount, s3.string()}, "分片报告的分片总数不一致"},
      {"not a shard's report", {notShard, s2.string(), s3.string()}, "分片报告无法读取或格式无效"},
      {"no report", {(base / "src").string()}, "目录中找不到分片报告"},
      {"code collision", {s1.string(), collides.string(), s3.string()}, "两个不同的原值得到了相同的假名编码，已拒绝"},
      {"one output path twice", {s1.string(), samePath.string(), s3.string()}, "两个分片写入了同一输出路径"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"report", "merge"};
    args.insert(args.end(), c.dirs.begin(), c.dirs.end());
    CliResult r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(lastLine(r.err).starts_with(c.message)) << r.err;
  }
  // The three shard folders given one by one merge; to stdout without --output.
  CliResult fine = cli({"report", "merge", s3.string(), s1.string(), s2.string()});
  ASSERT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(json::parse(fine.out)["succeeded"], 25);
  // Never over an existing file.
  const std::string taken = write("taken.json", "keep");
  CliResult over = cli({"report", "merge", "--output", taken, out.string()});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(lastLine(over.err), "合并报告文件已存在，未覆盖");
  EXPECT_EQ(slurp(taken), "keep");
}

TEST_F(ShardCli, ShardNeedsAKeyedProject) {
  putStudies();
  const fs::path randomProject = base / "random";
  ASSERT_EQ(cli({"project", "import", randomProject.string(), write("t.csv", "kind,tag,old,new\r\n")}).status, 0);
  fs::path key;
  const fs::path keyed = keyedProject("keyed", &key);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--shard", "1/2", "--project", randomProject.string()},
        std::vector<std::string>{"--shard", "1/2"},
        std::vector<std::string>{"--shard", "0/2", "--project", keyed.string()},
        std::vector<std::string>{"--shard", "3/2", "--project", keyed.string()},
        std::vector<std::string>{"--shard", "1/", "--project", keyed.string()},
        std::vector<std::string>{"--shard", "+1/2", "--project", keyed.string()}}) {
    std::vector<std::string> args = {"apply", "--rules", rules(), "--output", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(src.string());
    CliResult r = cli(args);
    EXPECT_EQ(r.status, 2) << extra[1] << " " << r.err;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ShardCli, KeyedProjectCreateKeyAndImport) {
  const fs::path project = base / "keyed";
  CliResult made = cli({"project", "create", project.string(), "--keyed"});
  ASSERT_EQ(made.status, 0) << made.err;
  const json created = json::parse(made.out);
  EXPECT_EQ(created["created"], project.string());
  const std::string fingerprint = created["keyFingerprint"];
  EXPECT_EQ(fingerprint.size(), 16u);
  EXPECT_EQ(modeOf(project), 0700u);
  EXPECT_EQ(modeOf(project / "tagwright-project.key"), 0600u);
  // The key file is the key in hexadecimal; its fingerprint is SHA-256's first 16 digits.
  const std::string keyText = slurp(project / "tagwright-project.key");
  ASSERT_EQ(keyText.size(), 65u);
  EXPECT_EQ(made.out.find(keyText.substr(0, 64)), std::string::npos);

  EXPECT_EQ(lastLine(cli({"project", "create", project.string(), "--keyed"}).err),
            "所选位置已存在；新建项目请输入一个新的文件夹名称");
  const fs::path exported = base / "exported.key";
  CliResult key = cli({"project", "key", project.string(), exported.string()});
  ASSERT_EQ(key.status, 0) << key.err;
  EXPECT_EQ(json::parse(key.out)["keyFingerprint"], fingerprint);
  EXPECT_EQ(slurp(exported), keyText);
  EXPECT_EQ(modeOf(exported), 0600u);
  EXPECT_EQ(lastLine(cli({"project", "key", project.string(), exported.string()}).err), "导出文件已存在，未覆盖");
  EXPECT_EQ(lastLine(cli({"project", "create", (base / "bad").string(), "--key-file", write("bad.key", "abc\n")}).err),
            "项目密钥文件格式无效");
  const fs::path copy = base / "copy";
  CliResult copied = cli({"project", "create", copy.string(), "--key-file", exported.string()});
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(json::parse(copied.out)["keyFingerprint"], fingerprint);

  // A project without a key has none to export.
  const fs::path randomProject = base / "random";
  ASSERT_EQ(cli({"project", "import", randomProject.string(), write("t.csv", "kind,tag,old,new\r\n")}).status, 0);
  EXPECT_EQ(lastLine(cli({"project", "key", randomProject.string(), (base / "r.key").string()}).err), "该项目没有密钥");

  // Imports between projects: a key of its own is refused; a pseudonym the
  // project gave to one value, arriving for another, is a collision.
  putStudies();
  ASSERT_EQ(cli(apply(out, project)).status, 0);
  const fs::path table = base / "table.csv";
  ASSERT_EQ(cli({"project", "export", project.string(), table.string()}).status, 0);
  const std::string csv = slurp(table);
  const std::size_t row = csv.find("pseudonym,00100020,P1,");
  ASSERT_NE(row, std::string::npos) << csv;
  const std::string code = csv.substr(row + 22, csv.find("\r\n", row) - row - 22);
  ASSERT_EQ(cli({"project", "import", copy.string(),
                 write("crafted.csv", "kind,tag,old,new\r\npseudonym,00100020,P9," + code + "\r\n")})
                .status,
            0);
  CliResult collision = cli({"project", "import", project.string(), copy.string()});
  EXPECT_EQ(collision.status, 1);
  EXPECT_EQ(lastLine(collision.err), "两个不同的原值得到了相同的假名编码，已拒绝");
  fs::path otherKey;
  const fs::path other = keyedProject("other", &otherKey);
  CliResult mismatch = cli({"project", "import", project.string(), other.string()});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(lastLine(mismatch.err), "两个项目的密钥不同，未合并任何内容");
  // Nothing of either reached the project.
  const fs::path after = base / "after.csv";
  ASSERT_EQ(cli({"project", "export", project.string(), after.string()}).status, 0);
  EXPECT_EQ(slurp(after), csv);
  // A project of the same key that holds only its key merges nothing, and is no error.
  const fs::path bare = projectFromKey("bare", exported);
  CliResult empty = cli({"project", "import", project.string(), bare.string()});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(json::parse(empty.out)["imported"], json({{"uids", 0}, {"pseudonyms", 0}, {"offsets", 0}}));
  // ... and exports an empty table.
  const fs::path bareTable = base / "bare.csv";
  CliResult exportedBare = cli({"project", "export", bare.string(), bareTable.string()});
  ASSERT_EQ(exportedBare.status, 0) << exportedBare.err;
  EXPECT_EQ(slurp(bareTable), "kind,tag,old,new\r\n");
}

}  // namespace
}  // namespace tw
