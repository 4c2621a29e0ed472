// Draws the window's frames headless (the UI toolkit needs no window or
// renderer for that) and drives them with synthetic mouse and keyboard
// input, so the pages' wiring and the font atlas are checked without X.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/bidi.h"
#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/view.h"
#include "app/ui/viewers.h"
#include "app/ui/widgets.h"
#include "app/workspace/workspace.h"

namespace tw::app {

// The test has no renderer: every texture is the same placeholder.
ImTextureID createTexture(int, int, const std::uint8_t*) {
  static int placeholder;
  return &placeholder;
}

namespace {

// Keeps posted closures; the test never runs them, so `busy` stays set.
class QueuedPost final : public MainLoop {
 public:
  void post(std::function<void()> closure) override { closures.push_back(std::move(closure)); }
  std::vector<std::function<void()>> closures;
};

class ViewFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1440, 920);
    io.KeyMap[ImGuiKey_Escape] = 27;
    ASSERT_TRUE(fonts().load().has_value());
    uploadAtlas();
    ASSERT_EQ(loadIcons(), "");
  }
  static void TearDownTestSuite() { ImGui::DestroyContext(); }

  static void uploadAtlas() {
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::GetIO().Fonts->SetTexID(createTexture(w, h, pixels));
  }

  void SetUp() override {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(-1, -1);
    io.MouseDown[0] = false;
    io.KeyAlt = false;
    ws.jobs.runTask = [](std::function<void()> task) { task(); };
  }

  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    View(ws, ctx);
    ImGui::Render();
  }

  // Press and release at a point, as a click of a real mouse arrives.
  void click(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(-1, -1);
    frame();
  }

  // Centre of navigation item i in the sidebar.
  static ImVec2 navigation(int i) { return ImVec2(120, 269 + 42.0f * float(i) + 19); }

  Workspace ws;
  ViewContext ctx;
};

TEST_F(ViewFrames, EveryProgramTextIsInTheAtlas) {
  // Every state of the frame, the menu included, with ASCII data only: any
  // missing character is one of the program's own texts.
  frame();
  ws.err = "扫描已失效";
  ws.imports.demo = true;
  ws.notices.notice = "当前已是最新版本（Tagwright 0.3.0）。";
  ws.jobs.busy = "正在验证并预览修改";
  frame();
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->Sources = {"/data/ct"};
  for (int page = 0; page < 4; ++page) {
    ws.page = Page(page);
    frame();
  }
  ws.imports.demo = false;
  ws.jobs.busy.clear();
  ws.batch.preview = workspacePreview{};
  ws.collapsed = true;
  ImGui::GetIO().KeyAlt = true;
  frame();
  // Releasing Alt alone keeps the menu open; Escape closes it again.
  ImGui::GetIO().KeyAlt = false;
  frame();
  ImGui::GetIO().KeysDown[27] = true;
  frame();
  ImGui::GetIO().KeysDown[27] = false;
  for (int page = 0; page < 4; ++page) {
    ws.page = Page(page);
    frame();
  }
  EXPECT_FALSE(fonts().hasPending());
}

TEST_F(ViewFrames, DataCharactersMissingFromTheAtlasAreAddedBeforeTheNextFrame) {
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->Sources = {"/data/龘"};  // shown in bold in the top bar, a face without the common set
  frame();
  ASSERT_TRUE(fonts().hasPending());
  ASSERT_TRUE(fonts().rebuildIfNeeded());
  uploadAtlas();
  frame();
  EXPECT_FALSE(fonts().hasPending());
  EXPECT_NE(fonts().font(15, Weight::Bold)->FindGlyphNoFallback(0x9F98), nullptr);
}

TEST_F(ViewFrames, SidebarCollapsesAndExpands) {
  frame();
  click(248 - 16 - 30 + 6 + 15, 27);  // "收起侧栏"
  EXPECT_TRUE(ws.collapsed);
  click(100 + 15, 27);  // "展开侧栏" at the collapsed top bar's left inset
  EXPECT_FALSE(ws.collapsed);
}

TEST_F(ViewFrames, NavigationSelectsPagesEvenWithoutAScanButNotBehindTheEditor) {
  ws.query = "abc";
  frame();
  const ImVec2 p = navigation(2);
  click(p.x, p.y);
  EXPECT_EQ(ws.page, Page::Preview);
  EXPECT_EQ(ws.query, "");

  ws.editor.state.mode = EditorMode::Edit;
  const ImVec2 q = navigation(3);
  click(q.x, q.y);
  EXPECT_EQ(ws.page, Page::Preview);
}

TEST_F(ViewFrames, OutputDirectoryButtonIsDisabledWhileBusyOrInTheDemonstration) {
  int dialogs = 0;
  QueuedPost post;
  ws.SetWindow(&post);
  ws.openDialog = [&](const OpenDialogOptions&) -> AppResult<std::vector<std::string>> {
    ++dialogs;
    return std::vector<std::string>{};
  };
  const float y = 920 - 25 - 82 / 2.0f;
  ws.imports.demo = true;
  frame();
  click(400, y);
  EXPECT_EQ(dialogs, 0);
  ws.imports.demo = false;
  click(400, y);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(ws.jobs.busy, "选择输出目录");  // until the loop applies the answer
  click(400, y);
  EXPECT_EQ(dialogs, 1);
  ws.SetWindow(nullptr);
}

TEST_F(ViewFrames, EscapeInASearchFieldEmptiesIt) {
  std::string query = "CT";
  ImGuiIO& io = ImGui::GetIO();
  auto draw = [&] {
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 200));
    ImGui::Begin("search", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    searchInput(query, "搜索文件", "搜索文件、患者编号或序列", 400);
    ImGui::End();
    ImGui::Render();
  };
  io.MousePos = ImVec2(100, 28);  // inside the field
  draw();
  io.MouseDown[0] = true;
  draw();
  io.MouseDown[0] = false;
  draw();
  ASSERT_TRUE(ImGui::IsAnyItemActive());  // the field has the keyboard
  io.KeysDown[27] = true;
  draw();
  io.KeysDown[27] = false;
  draw();
  EXPECT_EQ(query, "");
}

// ---- Pages, read back through the frame record ---------------------------------------

const RecordedWidget* recorded(std::string_view label) {
  for (const RecordedWidget& w : frameRecord().widgets) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

bool drawn(std::string_view text) {
  for (const std::string& t : frameRecord().texts) {
    if (t == text) return true;
  }
  return false;
}

workspaceFile fileNamed(std::string name, bool valid, std::string status) {
  workspaceFile f;
  f.ID = name;
  f.FileName = std::move(name);
  f.Valid = valid;
  f.Status = std::move(status);
  return f;
}

TEST_F(ViewFrames, AddRuleNeedsCommonTagsAndAnIdleWorkspace) {
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->Files = {fileNamed("a.dcm", true, "ok")};
  ws.page = Page::Rules;
  frame();
  ASSERT_NE(recorded("添加规则"), nullptr);
  EXPECT_FALSE(recorded("添加规则")->enabled);
  ws.imports.tags = {workspaceTag{"00100020", "PatientID", "Patient ID", "LO", true, "P1"}};
  frame();
  EXPECT_TRUE(recorded("添加规则")->enabled);
  ws.jobs.busy = "正在验证并预览修改";
  frame();
  EXPECT_FALSE(recorded("添加规则")->enabled);
}

TEST_F(ViewFrames, FileStatusColumnPutsInvalidBeforeWarning) {
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->Files = {fileNamed("bad.dcm", false, "warning"), fileNamed("odd.dcm", true, "warning"),
                            fileNamed("good.dcm", true, "ok")};
  ws.page = Page::Files;
  frame();
  EXPECT_TRUE(drawn("无效"));
  EXPECT_TRUE(drawn("需留意"));
  EXPECT_TRUE(drawn("可处理"));
  ASSERT_NE(recorded("odd.dcm"), nullptr);
  // A click on a row selects it by its position in the list.
  const RecordedWidget row = *recorded("odd.dcm");
  click((row.min.x + row.max.x) / 2, (row.min.y + row.max.y) / 2);
  EXPECT_EQ(ws.imports.fileIndex, 1);
}

TEST_F(ViewFrames, NamesInEveryScriptAreDrawnWithAGlyphForEachCharacter) {
  const std::vector<std::string> names = {"1_Παπαδόπουλος.dcm", "2_Коваленко.dcm", "3_כהן.dcm",
                                          "4_محمد.dcm",         "5_ใจดี.dcm",        "6_山田さくら.dcm",
                                          "7_김민준.dcm",        "8_张伟.dcm"};
  ws.imports.scan = workspaceScan{};
  for (const std::string& name : names) ws.imports.scan->Files.push_back(fileNamed(name, true, "ok"));
  ws.page = Page::Files;
  frame();
  fonts().rebuildIfNeeded();
  uploadAtlas();
  frame();
  EXPECT_FALSE(fonts().hasPending());
  // The file list draws the names at 13 pt, in visual order: every
  // character drawn (Arabic ones in their joined forms) has its glyph, so
  // none shows as "?".
  ImFont* font = fonts().font(13);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(drawn(name));
    const std::string visual = visualOrder(name);
    for (const char* p = visual.data(); p < visual.data() + visual.size();) {
      unsigned int c = 0;
      p += std::max(1, ImTextCharFromUtf8(&c, p, visual.data() + visual.size()));
      EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr) << std::hex << c;
    }
  }
}

TEST_F(ViewFrames, AThaiToneMarkOverAnUpperVowelIsDrawnAboveIt) {
  fonts().noteText("ดิ์", fonts().font(14));
  fonts().rebuildIfNeeded();
  uploadAtlas();
  // The glyph quads drawn for one text: four vertices each, in order.
  auto quads = [](std::string_view text) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("thai", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int first = list->VtxBuffer.Size;
    drawText(list, ImVec2(20, 40), text, textStyle(14));
    std::vector<ImRect> out;
    for (int v = first; v + 3 < list->VtxBuffer.Size; v += 4) {
      out.emplace_back(list->VtxBuffer[v].pos, list->VtxBuffer[v + 2].pos);
    }
    ImGui::End();
    ImGui::Render();
    return out;
  };
  // Dal, sara i, thanthakhat: the mark clears the vowel.
  const std::vector<ImRect> stacked = quads("ดิ์");
  ASSERT_EQ(stacked.size(), 3u);
  EXPECT_LE(stacked[2].Max.y, stacked[1].Min.y);
  // Without an upper vowel the tone mark keeps the font's own place.
  const std::vector<ImRect> single = quads("ด่");
  ASSERT_EQ(single.size(), 2u);
  EXPECT_GT(single[1].Max.y, stacked[2].Max.y);
}

TEST_F(ViewFrames, PreviewRowsShowAbsentAndEmptyValues) {
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->Files = {fileNamed("a.dcm", true, "ok")};
  ws.batch.preview = workspacePreview{};
  ws.batch.preview->ChangeCount = 2;
  workspaceChange added;
  added.ID = "1";
  added.Keyword = "PatientID";
  added.After = "";
  workspaceChange removed;
  removed.ID = "2";
  removed.Keyword = "AccessionNumber";
  removed.Before = "A1";
  removed.Status = "skipped";
  ws.batch.preview->Changes = {added, removed};
  ws.page = Page::Preview;
  frame();
  EXPECT_TRUE(drawn("不存在"));
  EXPECT_TRUE(drawn("空值"));
  EXPECT_TRUE(drawn("已跳过"));
  EXPECT_TRUE(drawn("预览完成 · 尚未写入"));
}

TEST_F(ViewFrames, PreviewRowsShowTheirPlaceTheReviewMarkAndLeftoversWithoutValues) {
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->Files = {fileNamed("a.dcm", true, "ok")};
  ws.batch.preview = workspacePreview{};
  workspaceChange nested;
  nested.ID = "1";
  nested.Tag = "00321060";
  nested.FileName = "a.dcm";
  nested.Keyword = "RequestedProcedureDescription";
  nested.Before = "CT CHEST";
  nested.After = "";
  nested.Location = "(0040,0275)[0].(0032,1060)";
  nested.Review = true;
  ws.batch.preview->Changes = {nested};
  ws.batch.preview->Leftovers = {{"f", "s1/IMG1.dcm", "(0008,1030)", "patientName"},
                                 {"f", "s1/IMG1.dcm", "(0010,0020)", "patientId"},
                                 {"f", "s1/IMG2.dcm", "(0010,0030)", "birthDate"},
                                 {"f", "s1/IMG2.dcm", "(0008,0050)", "accessionNumber"}};
  ws.page = Page::Preview;
  frame();
  EXPECT_TRUE(drawn("00321060 · 位于 (0040,0275)[0].(0032,1060) · a.dcm"));
  EXPECT_TRUE(drawn("需复核"));
  EXPECT_TRUE(drawn("输出中仍有 4 处可能的身份信息，请核对（不显示原值）："));
  EXPECT_TRUE(drawn("姓名 · (0008,1030) · s1/IMG1.dcm"));
  EXPECT_TRUE(drawn("出生日期 · (0010,0030) · s1/IMG2.dcm"));
  EXPECT_TRUE(drawn("…另有 1 处"));
}

TEST_F(ViewFrames, ThePresetShowsItsOptionsOnlyWhileOn) {
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->Files = {fileNamed("a.dcm", true, "ok")};
  ws.rulebook.profileChoices = {{"retain_uids", "保留 UID", "不替换 UID"}, {"clean_descriptors", "清理描述", ""}};
  ws.page = Page::Rules;
  frame();
  ASSERT_NE(recorded("基本去标识化配置"), nullptr);
  EXPECT_EQ(recorded("保留 UID"), nullptr);
  const RecordedWidget preset = *recorded("基本去标识化配置");
  click((preset.min.x + preset.max.x) / 2, (preset.min.y + preset.max.y) / 2);
  EXPECT_TRUE(ws.rulebook.profileOn);
  ASSERT_NE(recorded("保留 UID"), nullptr);
  const RecordedWidget option = *recorded("保留 UID");
  click((option.min.x + option.max.x) / 2, (option.min.y + option.max.y) / 2);
  EXPECT_EQ(ws.rulebook.profile(), "basic,retain_uids");
  EXPECT_EQ(recorded("保留 UID")->text, "开");
}

TEST_F(ViewFrames, LongPreviewValuesWrapOntoTwoLines) {
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->Files = {fileNamed("a.dcm", true, "ok")};
  ws.batch.preview = workspacePreview{};
  workspaceChange change;
  change.ID = "1";
  change.Keyword = "StudyComments";
  std::string value;
  for (int i = 0; i < 40; ++i) value += "word" + std::to_string(i) + " ";
  change.After = value;
  ws.batch.preview->Changes = {change};
  ws.page = Page::Preview;
  frame();
  EXPECT_TRUE(drawn(value));  // the whole value, for the script driver
  int pieces = 0;
  for (const std::string& t : frameRecord().texts) {
    if (t.size() < value.size() && t.starts_with("word")) ++pieces;
  }
  EXPECT_EQ(pieces, 2);  // a first line and the rest, cut to the cell
}

TEST_F(ViewFrames, ControlsBehindTheRuleDialogCountAsDisabled) {
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->Files = {fileNamed("a.dcm", true, "ok")};
  ws.imports.tags = {workspaceTag{"00100020", "PatientID", "Patient ID", "LO", true, "P1"}};
  ws.page = Page::Rules;
  ws.rulebook.openRule(-1);
  frame();
  frame();
  ASSERT_NE(recorded("保存规则"), nullptr);
  EXPECT_TRUE(recorded("保存规则")->enabled);
  EXPECT_FALSE(recorded("添加规则")->enabled);
  EXPECT_FALSE(recorded("DICOM 拖入区域")->enabled);  // no drops behind a dialog
  ASSERT_NE(recorded("选择并搜索 Tag"), nullptr);
  ASSERT_TRUE(recorded("选择并搜索 Tag")->set("Patient ID · PatientID  (00100020)"));
  EXPECT_EQ(ws.rulebook.draft.tag, "Patient ID · PatientID  (00100020)");
  EXPECT_FALSE(recorded("选择并搜索 Tag")->set("not a choice"));
  ws.rulebook.closeRule();
  frame();
}


// ---- Keys in dialogs, the menu bar, long values ------------------------------------------

class DialogKeys : public ViewFrames {
 protected:
  void SetUp() override {
    ViewFrames::SetUp();
    // The window turns keyboard navigation on; with it the toolkit itself
    // closes an open drop-down on Escape, before the dialog is drawn.
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeyMap[ImGuiKey_Space] = 32;
    ws.imports.scan = workspaceScan{};
    ws.imports.scan->Files = {fileNamed("a.dcm", true, "ok")};
    ws.imports.tags = {workspaceTag{"00100020", "PatientID", "Patient ID", "LO", true, "P1"}};
    ws.page = Page::Rules;
  }
  void TearDown() override { ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard; }
  void key(int index) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[index] = true;
    frame();
    io.KeysDown[index] = false;
    frame();
  }
  void clickLabel(std::string_view label) {
    const RecordedWidget* w = recorded(label);
    ASSERT_NE(w, nullptr) << label;
    click((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
  }
};

TEST_F(DialogKeys, EscapeClosesAnOpenDropDownBeforeTheRuleDialog) {
  ws.rulebook.openRule(-1);
  ws.rulebook.draft.value = "ANON";
  frame();
  frame();
  clickLabel("编辑动作");
  ASSERT_NE(recorded("查找并替换"), nullptr);  // the list is open
  key(27);
  EXPECT_TRUE(ws.rulebook.ruleOpen);
  EXPECT_EQ(ws.rulebook.draft.value, "ANON");
  EXPECT_EQ(recorded("查找并替换"), nullptr);  // only the list closed
  key(27);
  EXPECT_FALSE(ws.rulebook.ruleOpen);
  EXPECT_TRUE(ws.rulebook.rules.empty());
  frame();
}

TEST_F(DialogKeys, EscapeLeavesTheTagFilterThenItsListThenTheDialog) {
  ws.rulebook.openRule(-1);
  frame();
  frame();
  clickLabel("选择并搜索 Tag");
  ASSERT_NE(recorded("筛选选择并搜索 Tag"), nullptr);
  key(27);  // the filter field lets go of the keyboard
  key(27);  // the list closes
  EXPECT_TRUE(ws.rulebook.ruleOpen);
  key(27);
  EXPECT_FALSE(ws.rulebook.ruleOpen);
  frame();
}

TEST_F(DialogKeys, EnterSavesTheRuleDialog) {
  ws.rulebook.openRule(-1);
  ws.rulebook.draft.tag = "Patient ID · PatientID  (00100020)";
  ws.rulebook.draft.value = "ANON";
  frame();
  frame();
  key(13);
  EXPECT_FALSE(ws.rulebook.ruleOpen);
  ASSERT_EQ(ws.rulebook.rules.size(), 1u);
  EXPECT_EQ(ws.rulebook.rules[0].Value, "ANON");
  frame();
}

TEST_F(ViewFrames, TheMenuBarPushesTheWindowDownInsteadOfCoveringTheTopBar) {
  frame();
  ASSERT_NE(recorded("检查更新"), nullptr);
  const float top = recorded("检查更新")->min.y;
  ImGui::GetIO().KeyAlt = true;
  frame();
  frame();
  ASSERT_NE(recorded("检查更新"), nullptr);
  const float menu = fonts().font(14)->FontSize + ImGui::GetStyle().FramePadding.y * 2;
  EXPECT_FLOAT_EQ(recorded("检查更新")->min.y, top + menu);
  ImGui::GetIO().KeyAlt = false;
  frame();  // the menu stays (Alt alone); Escape hides it
  ImGui::GetIO().KeysDown[27] = true;
  frame();
  ImGui::GetIO().KeysDown[27] = false;
  frame();
  EXPECT_FLOAT_EQ(recorded("检查更新")->min.y, top);
}

TEST_F(ViewFrames, FullValuesAreBrokenIntoLinesThatFitTheField) {
  frame();
  ImFont* font = fonts().font(14);
  const float width = 600;
  std::string value;
  for (int i = 0; i < 60; ++i) value += "segment" + std::to_string(i) + " ";
  value += "\n" + std::string(300, 'x') + "\n患者姓名很长很长的中文内容重复" + std::string(40, 'y');
  const std::string wrapped = wrappedForField(value, font, width);
  std::size_t lines = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = wrapped.find('\n', start);
    const std::string line = wrapped.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Trailing spaces a line was broken at may reach past the edge.
    const std::string ink = line.substr(0, line.find_last_not_of(' ') + 1);
    EXPECT_LE(font->CalcTextSizeA(font->FontSize, 1e9f, 0, ink.c_str()).x, width) << line;
    ++lines;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  EXPECT_GT(lines, 6u);
  // Only line breaks were added: taking them out of both gives the same text.
  std::string a = wrapped;
  std::string b = value;
  std::erase(a, '\n');
  std::erase(b, '\n');
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace tw::app
