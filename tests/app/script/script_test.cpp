// Runs every UI script of this folder (*.tws) against the real program
// under a virtual X server, with generated DICOM files, and checks what the
// scripts leave behind. Screenshots go to the build directory's ui-shots/.
//
// Placeholders in a script, replaced before it runs:
//   @DATA@    "data": 12 files, 2 studies × 2 series
//   @SECOND@  "second": 5 files of one study
//   @NAMES@   "names": 4 files whose names are in four character sets
//   @WORLD@   "world": 8 UTF-8 files named in eight scripts, right-to-left
//             ones among them
//   @BIG@     "big": 1500 files (made only when a script uses it)
//   @LARGE@   "large": 10000 files, for a scan that is surely still running
//             a few frames later, and a write long enough to stop
//   @HUGE@    "huge": 60000 files, for a scan long enough to stop
//   @MIXED@   "mixed": 4 files of one series and "broken.dcm", which the
//             reader refuses
//   @OUT@     an empty output folder
//   @WORK@    the script's own scratch folder
//   @SHOTS@   the screenshot folder
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/desktop.h"
#include "dicomcore/document/document.h"
#include "dicomcore/rules/rules.h"
#include "script/script_data.h"

namespace fs = std::filesystem;

namespace {

bool haveXvfb() { return !std::string(TW_XVFB_RUN).empty() && ::access(TW_XVFB_RUN, X_OK) == 0; }

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A scratch folder with the data sets a script asks for.
struct ScriptRun {
  fs::path work;
  fs::path script;
  int status = -1;
  std::string output;

  explicit ScriptRun(const std::string& text) {
    char dir[] = "/tmp/tw-script-XXXXXX";
    work = ::mkdtemp(dir);
    fs::create_directories(work / "out");
    fs::create_directories(work / "config");
    fs::create_directories(TW_SHOTS_DIR);
    std::string body = text;
    if (body.find("@DATA@") != std::string::npos) tw::test::writeScriptDataset(work / "data", 12);
    if (body.find("@SECOND@") != std::string::npos) tw::test::writeScriptDataset(work / "second", 5, 1, 1);
    if (body.find("@NAMES@") != std::string::npos) tw::test::writeCharsetDataset(work / "names");
    if (body.find("@WORLD@") != std::string::npos) tw::test::writeWorldNamesDataset(work / "world");
    if (body.find("@BIG@") != std::string::npos) tw::test::writeScriptDataset(work / "big", 1500, 2, 4);
    if (body.find("@LARGE@") != std::string::npos) tw::test::writeScriptDataset(work / "large", 10000, 2, 4);
    if (body.find("@HUGE@") != std::string::npos) tw::test::writeScriptDataset(work / "huge", 60000, 2, 4);
    if (body.find("@MIXED@") != std::string::npos) {
      tw::test::writeScriptDataset(work / "mixed", 4, 1, 1);
      tw::test::writeFile(work / "mixed" / "broken.dcm", tw::test::toBytes("not a DICOM file"));
    }
    body = expand(body);
    script = work / "script.tws";
    std::ofstream(script, std::ios::binary) << body;
  }
  ~ScriptRun() { fs::remove_all(work); }

  // The text with its placeholders replaced.
  std::string expand(std::string body) const {
    replaceAll(body, "@DATA@", (work / "data").string());
    replaceAll(body, "@SECOND@", (work / "second").string());
    replaceAll(body, "@NAMES@", (work / "names").string());
    replaceAll(body, "@WORLD@", (work / "world").string());
    replaceAll(body, "@BIG@", (work / "big").string());
    replaceAll(body, "@LARGE@", (work / "large").string());
    replaceAll(body, "@HUGE@", (work / "huge").string());
    replaceAll(body, "@MIXED@", (work / "mixed").string());
    replaceAll(body, "@OUT@", (work / "out").string());
    replaceAll(body, "@WORK@", work.string());
    replaceAll(body, "@SHOTS@", TW_SHOTS_DIR);
    return body;
  }

  // The program's options a script asks for in a first line of the form
  // "# options: -demo", placed before -script.
  std::vector<std::string> options() const {
    std::vector<std::string> words;
    std::istringstream lines(readText(script));
    std::string first;
    std::getline(lines, first);
    const std::string marker = "# options:";
    if (!first.starts_with(marker)) return words;
    std::istringstream rest(first.substr(marker.size()));
    for (std::string word; rest >> word;) words.push_back(word);
    return words;
  }

  // The program on the script, with its options.
  std::vector<std::string> program() const {
    std::vector<std::string> argv{TW_APP_PATH};
    for (const std::string& option : options()) argv.push_back(option);
    argv.insert(argv.end(), {"-script", script.string()});
    return argv;
  }

  // Runs the program on the script (or `wrapper` instead); standard error
  // is kept in `output`.
  void run(const std::vector<std::string>& wrapper = {}) {
    // A private configuration folder: the user's remembered output
    // directory neither shows up nor changes. The same for the data folder,
    // where a real file dialog notes the files it chose.
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "share").c_str(), 1);
    const std::string log = (work / "stderr.txt").string();
    // An authority file of our own: xvfb-run then makes no temporary folder,
    // whose removal sometimes fails on exit and turns the status into 5.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", log, TW_XVFB_RUN, "-a", "-f",
                                  (work / "Xauthority").string(), "-s", "-screen 0 1600x1000x24"};
    const std::vector<std::string> what = wrapper.empty() ? program() : wrapper;
    argv.insert(argv.end(), what.begin(), what.end());
    auto ran = tw::app::runProgram(argv);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    status = ran->status;
    output = readText(log);
  }
};

// ---- Checks after particular scripts ---------------------------------------------

std::vector<fs::path> dicomFiles(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".dcm") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string bytesOf(tw::ByteView view) { return std::string(reinterpret_cast<const char*>(view.data()), view.size()); }

// The journey set Patient ID and gave Study Instance UID a new UID: every
// other element of every written file is byte for byte the source's, and
// the files of one study share one new study UID.
void checkJourneyOutput(const fs::path& work) {
  const fs::path data = work / "data";
  const fs::path out = work / "out";
  const std::vector<fs::path> sources = dicomFiles(data);
  ASSERT_EQ(sources.size(), 12u);
  std::map<std::string, std::set<std::string>> newStudyUids;  // old study UID -> new ones
  std::set<std::string> allNew;
  for (const fs::path& source : sources) {
    const fs::path written = out / fs::relative(source, data);
    ASSERT_TRUE(fs::exists(written)) << written;
    auto before = tw::readDocument(source);
    auto after = tw::readDocument(written);
    ASSERT_TRUE(before.has_value()) << source;
    ASSERT_TRUE(after.has_value()) << written;
    EXPECT_EQ(before->prefix, after->prefix);
    EXPECT_EQ(after->value(0x00100020), "ANON-001");
    const std::string oldUid(before->value(0x0020000D));
    const std::string newUid(after->value(0x0020000D));
    EXPECT_NE(newUid, oldUid);
    EXPECT_TRUE(newUid.starts_with("2.25.")) << newUid;
    newStudyUids[oldUid].insert(newUid);
    allNew.insert(newUid);

    std::map<tw::Tag, std::string> left;
    std::map<tw::Tag, std::string> right;
    for (const tw::Element& e : before->elements) left[e.tag] = bytesOf(e.raw);
    for (const tw::Element& e : after->elements) right[e.tag] = bytesOf(e.raw);
    std::set<tw::Tag> tags;
    for (const auto& [tag, raw] : left) tags.insert(tag);
    for (const auto& [tag, raw] : right) tags.insert(tag);
    for (tw::Tag tag : tags) {
      const bool edited = tag == 0x00100020 || tag == 0x0020000D;
      const bool groupLength = (tag & 0xFFFF) == 0;
      if (edited || groupLength) continue;
      EXPECT_EQ(left.count(tag), right.count(tag)) << std::hex << tag << " in " << written;
      EXPECT_TRUE(left[tag] == right[tag]) << "element " << std::hex << tag << " differs in " << written;
    }
  }
  ASSERT_EQ(newStudyUids.size(), 2u);
  for (const auto& [old, uids] : newStudyUids) EXPECT_EQ(uids.size(), 1u) << "study " << old;
  EXPECT_EQ(allNew.size(), 2u);
  // The report sits beside the copies.
  bool report = false;
  for (const auto& entry : fs::directory_iterator(out)) {
    report = report || entry.path().filename().string().starts_with("tagwright-report-");
  }
  EXPECT_TRUE(report);
}

// The copy saved through the save dialog holds the staged value; the source
// keeps its own.
void checkDialogsOutcome(const fs::path& work) {
  auto saved = tw::readDocument(work / "IMG00001-saved.dcm");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->value(0x00100020), "RESEARCH-7");
  auto source = tw::readDocument(work / "data" / "study1" / "series1" / "IMG00001.dcm");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->value(0x00100020), "PAT1");
}

// The preset journey named its outputs by UID, kept its mappings in a new
// project and left its rule list as a rules file the CLI reads.
void checkDeidOutcome(const fs::path& work) {
  const fs::path out = work / "out";
  const std::vector<fs::path> written = dicomFiles(out);
  ASSERT_EQ(written.size(), 12u);
  for (const fs::path& file : written) {
    const fs::path relative = fs::relative(file, out);
    EXPECT_EQ(std::distance(relative.begin(), relative.end()), 3) << relative;
    auto document = tw::readDocument(file);
    ASSERT_TRUE(document.has_value()) << file;
    EXPECT_EQ(relative.filename().string(), std::string(document->value(0x00080018)) + ".dcm");
    EXPECT_EQ(document->value(0x00100010), "ANON");
    EXPECT_EQ(document->value(0x00100020), "SUBJ");
  }
  struct stat st {};
  ASSERT_EQ(::stat((work / "project").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(work / "project" / "tagwright-project.sqlite"));
  auto rules = tw::rulesFromJsonText(readText(work / "rules.json"));
  ASSERT_TRUE(rules.has_value());
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[0].TargetKeyword, "PatientID");
  EXPECT_EQ((*rules)[1].TargetKeyword, "PatientName");
}

const std::map<std::string, void (*)(const fs::path&)> kAfterScript = {
    {"journey.tws", checkJourneyOutput},
    {"deid_preset.tws", checkDeidOutcome},
    {"dialogs.tws", checkDialogsOutcome},
};

// ---- Every script of the folder ------------------------------------------------------

std::vector<std::string> scriptNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(TW_SCRIPT_DIR)) {
    if (entry.path().extension() == ".tws") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Scripts : public ::testing::TestWithParam<std::string> {};

TEST_P(Scripts, RunToTheirEnd) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is missing";
  ScriptRun run(readText(fs::path(TW_SCRIPT_DIR) / GetParam()));
  run.run();
  ASSERT_EQ(run.status, 0) << run.output;
  if (auto after = kAfterScript.find(GetParam()); after != kAfterScript.end()) after->second(run.work);
}

INSTANTIATE_TEST_SUITE_P(Window, Scripts, ::testing::ValuesIn(scriptNames()), [](const auto& info) {
  std::string name = info.param.substr(0, info.param.size() - 4);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// ---- The driver's own failures --------------------------------------------------------

TEST(ScriptDriver, AFailingLineStopsTheScriptWithItsNumberAndStatus3) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is missing";
  struct Case {
    std::string script;
    std::string message;
  };
  const Case cases[] = {
      {"# a comment\n\nexpect \"每一次修改，都清晰可见。\"\nexpect nowhere\nquit\n",
       "script line 4: \"nowhere\" is not drawn"},
      {"click 没有这个按钮\n", "script line 1: no control \"没有这个按钮\""},
      {"click \"修改预览 · Dry Run\"\n", "script line 1: control \"修改预览 · Dry Run\" is disabled"},
      {"expect x\nbogus\n", "script line 2: unknown command \"bogus\""},  // checked before the window opens
      {"type 搜索文件 \"unterminated\n", "script line 1: unterminated quote"},
  };
  for (const Case& c : cases) {
    ScriptRun run(c.script);
    run.run();
    EXPECT_EQ(run.status, 3) << c.script;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.script << "\n" << run.output;
  }
}

// ---- Real X input -----------------------------------------------------------------------

TEST(RealInput, AClickOnATabSentThroughXSwitchesThePage) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is missing";
  if (std::string(TW_XDOTOOL).empty()) GTEST_SKIP() << "xdotool is missing";
  // The script imports, leaves a marker file and then idles; meanwhile the
  // shell clicks the "编辑规则" tab with the X server's own pointer, and the
  // script checks that the rules page is shown.
  ScriptRun run(
      "drop @DATA@\nwait\nexpect 文件工作区\nshot @WORK@/ready.png\nsleep 6000\n"
      "expect \"EDIT WITH INTENTION\"\nshot @SHOTS@/real-input-rules.png\n");
  const std::string shell =
      "\"$1\" -script \"$2\" & app=$!\n"
      "i=0; while [ ! -e \"$3\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
      "win=$(\"$4\" search --sync --onlyvisible --name '^Tagwright$' | head -n 1)\n"
      // The tab strip starts 248 + 30 from the left; "编辑规则" is the second tab.
      "\"$4\" mousemove --window \"$win\" 360 73 click 1\n"
      "wait $app\n";
  run.run({"/bin/sh", "-c", shell, "sh", TW_APP_PATH, run.script.string(), (run.work / "ready.png").string(),
           TW_XDOTOOL});
  EXPECT_EQ(run.status, 0) << run.output;
}

// ---- Real system dialogs ----------------------------------------------------------------

// The controls that open a system file dialog, and the dialog's title.
const std::map<std::string, std::string> kDialogTitles = {
    {"导入文件夹", "选择 DICOM 文件夹"},
    {"选择 DICOM 文件夹", "选择 DICOM 文件夹"},
    {"选择输出目录", "选择输出目录"},
    {"另存为…", "另存 DICOM 文件"},
};

struct RealDialogScript {
  std::string text;
  // Each dialog in the order it opens: its title and the path to enter
  // (empty: cancel).
  std::vector<std::pair<std::string, std::string>> dialogs;
};

// The same script with its system dialogs opened for real: every "answer"
// line becomes a comment, and what it answered is entered by X input into the dialog
// that the next click opens. Screenshots are named "real-...".
RealDialogScript withRealDialogs(const std::string& text) {
  RealDialogScript out;
  std::optional<std::string> pending;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::string_view body = first == std::string::npos ? std::string_view() : std::string_view(line).substr(first);
    if (body == "answer" || body.starts_with("answer ")) {
      std::istringstream words{std::string(body.substr(6))};
      std::vector<std::string> paths;
      for (std::string word; words >> word;) paths.push_back(word);
      EXPECT_LE(paths.size(), 1u) << "a real dialog takes one path: " << line;
      pending = paths.empty() ? std::string() : paths.front();
      // Kept as a comment: the data sets it names are still made.
      out.text += "# the next dialog is answered by X input: " + line + "\n";
      continue;
    }
    if (body.starts_with("click ")) {
      std::string label(body.substr(6));
      if (label.size() >= 2 && label.front() == '"' && label.back() == '"') label = label.substr(1, label.size() - 2);
      if (auto title = kDialogTitles.find(label); title != kDialogTitles.end()) {
        EXPECT_TRUE(pending.has_value()) << "nothing answers the dialog of " << line;
        out.dialogs.emplace_back(title->second, pending.value_or(std::string()));
        pending.reset();
      }
    }
    replaceAll(line, "@SHOTS@/", "@SHOTS@/real-");
    out.text += line + "\n";
  }
  return out;
}

class RealDialogs : public ::testing::TestWithParam<std::string> {};

// The script runs against zenity's real dialogs: a shell beside the program
// waits for each dialog window, types the path into it with the X server's
// own keyboard and waits for the dialog to close, while the script waits
// for the window's background work (the dialog) to end.
TEST_P(RealDialogs, AnsweredByXInput) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is missing";
  if (::access(TW_XDOTOOL, X_OK) != 0) GTEST_SKIP() << "xdotool is missing";
  if (::access(TW_ZENITY, X_OK) != 0) GTEST_SKIP() << "zenity is missing";
  const RealDialogScript real = withRealDialogs(readText(fs::path(TW_SCRIPT_DIR) / GetParam()));
  ASSERT_FALSE(real.dialogs.empty());
  ScriptRun run(real.text);
  const fs::path dialogs = run.work / "dialogs.txt";
  {
    std::ofstream list(dialogs, std::ios::binary);
    for (const auto& [title, path] : real.dialogs) list << title << '\t' << run.expand(path) << '\n';
  }
  std::vector<std::string> wrapper{"/bin/sh", std::string(TW_SCRIPT_DIR) + "/answer_dialogs.sh", TW_XDOTOOL,
                                   dialogs.string()};
  for (const std::string& arg : run.program()) wrapper.push_back(arg);
  // Pictures of the dialogs themselves, which the program's own shots
  // cannot hold: ui-shots/real-dialog-<script>-N.png.
  const std::string name = GetParam().substr(0, GetParam().find('.'));
  ::setenv("TW_X_CAPTURE", TW_X_CAPTURE, 1);
  ::setenv("TW_DIALOG_SHOTS", (fs::path(TW_SHOTS_DIR) / ("real-dialog-" + name)).c_str(), 1);
  run.run(wrapper);
  ::unsetenv("TW_DIALOG_SHOTS");
  ASSERT_EQ(run.status, 0) << run.output;
  if (auto after = kAfterScript.find(GetParam()); after != kAfterScript.end()) after->second(run.work);
}

// The journey without a single answered dialog, the three dialogs one by
// one, and the editor's save dialog cancelled and then answered.
INSTANTIATE_TEST_SUITE_P(Window, RealDialogs, ::testing::Values("journey.tws", "dialogs.tws", "view_editor.tws"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

// ---- Paths at start ----------------------------------------------------------------------

TEST(PathsAtStart, AreImportedAsOneDropAndTheScreenshotWaitsForTheImport) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is missing";
  ScriptRun run("@DATA@ @SECOND@");  // only for the data sets
  const std::string shot = (run.work / "start.png").string();
  run.run({TW_APP_PATH, "-screenshot", shot, "-quit-after-capture", (run.work / "data").string(),
           (run.work / "second").string()});
  ASSERT_EQ(run.status, 0) << run.output;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, shot.c_str()));
  png.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr));
  ASSERT_EQ(png.width, 1440u);
  // The files page is shown with its first row selected (#edf3fe): the
  // capture was taken after the import, not of the welcome view.
  const std::size_t at = (std::size_t(290) * png.width + 600) * 3;
  EXPECT_EQ(rgb[at], 0xed);
  EXPECT_EQ(rgb[at + 1], 0xf3);
  EXPECT_EQ(rgb[at + 2], 0xfe);
  fs::copy_file(shot, fs::path(TW_SHOTS_DIR) / "paths-at-start.png", fs::copy_options::overwrite_existing);
}

}  // namespace
