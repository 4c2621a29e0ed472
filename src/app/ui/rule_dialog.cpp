// The rule dialog: a modal panel over the window, bound to ws.rulebook.ruleOpen.
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <map>

#include "app/ui/page_parts.h"
#include "app/ui/view.h"
#include "app/workspace/text.h"
#include "dicomcore/rules/actions.h"

namespace tw::app {
namespace {

// Serves as the popup's ID and as the text popupOverDialog looks for in window names, so both uses
// must keep the same string.
constexpr const char* kPopupId = "规则编辑";
constexpr float kPanelWidth = 570;
constexpr float kInset = 28;
constexpr float kRadius = 16;
constexpr float kFieldFont = 14;

// The toolkit draws no window shadows: layered, fading rounded rectangles
// around the panel stand in for offset 0/18, blur 70.
void panelShadowAndBackground(ImDrawList* list, ImVec2 min, ImVec2 max) {
  // The shadow lies outside the window's own clip rectangle and would be cut off at the panel's
  // edge without this.
  list->PushClipRectFullScreen();
  constexpr int kLayers = 14;
  constexpr float kBlur = 70;
  // Layers run from the widest and faintest to the narrowest and strongest, and add up towards the
  // panel. At i = 14 the spread is 70 * 14 / 14 / 2 = 35 and the alpha 0.37 of 255, which the int
  // cast turns into 0; at i = 1 the spread is 2.5 and the alpha 5.
  for (int i = kLayers; i >= 1; --i) {
    const float spread = kBlur * float(i) / kLayers / 2;
    const float alpha = 0.13f * 2.2f / kLayers * (1.0f - float(i - 1) / kLayers);
    list->AddRectFilled(ImVec2(min.x - spread, min.y + 18 - spread), ImVec2(max.x + spread, max.y + 18 + spread),
                        IM_COL32(20, 30, 48, int(alpha * 255)), kRadius + spread);
  }
  // Painted last to cover the middle of the shadow. It is the panel's only background, since the
  // window is opened with NoBackground.
  list->AddRectFilled(min, max, IM_COL32_WHITE, kRadius);
  list->PopClipRect();
}

// Text put straight into the draw list does not move the cursor, so the Dummy reserves the title's
// 13 px for the layout.
void fieldTitle(const char* title) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  drawText(ImGui::GetWindowDrawList(), p, title, textStyle(13, colours().textColor, Weight::Bold));
  ImGui::Dummy(ImVec2(1, 13));
}

// Empty text submits no item at all, so the field gets no extra spacing either.
void fieldHelp(std::string_view text) {
  if (text.empty()) return;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = drawWrapped(ImGui::GetWindowDrawList(), p, ImGui::GetContentRegionAvail().x, text,
                              textStyle(12, colours().mutedColor), 1.4f);
  ImGui::Dummy(ImVec2(1, h));
}

// Whether the choice text of a tag fits what the user typed: its name,
// keyword or tag number (in any of the tag spellings) holds the text.
bool choiceMatches(const std::string& choice, const std::string& filter) {
  if (matches(filter, {choice})) return true;
  const std::string id = tagIdentity(filter);
  // The number is read from the last "(" on, so brackets earlier in the name do no harm. The check
  // for a "(" has to come first: without one, rfind gives npos and substr would throw. Searching
  // with find lets part of a number match.
  return !id.empty() && choice.find("(" ) != std::string::npos &&
         tagIdentity(choice.substr(choice.rfind('('))).find(id) != std::string::npos;
}

// Pushes the field font and the field frame look.
void pushFieldStyle() {
  ImGui::PushFont(fonts().font(kFieldFont));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32_WHITE);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, currentTheme().surfaceHover);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32_WHITE);
  ImGui::PushStyleColor(ImGuiCol_Border, currentTheme().border);
}
// The counts must equal what pushFieldStyle pushed: four colours, three style variables and one
// font.
void popFieldStyle() {
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
}

// The drop-down mark at the right of a combo box: a thin chevron in the
// muted colour (the toolkit's own arrow is a heavy solid triangle). Taken
// before the combo box is drawn, drawn after it into the same list.
struct Chevron {
  ImDrawList* list;
  ImVec2 centre;
  ImVec2 min;  // the combo box's frame
  ImVec2 max;
};
// Works out the frame the combo box is about to take: the full width left and one frame high. It
// depends on the frame padding, so call it inside the field style. Once a combo box is open, its
// list is the current window, and the cursor and draw list asked for here would be the list's.
Chevron chevronHere() {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + ImGui::GetFrameHeight());
  return {ImGui::GetWindowDrawList(), ImVec2(max.x - 18, (min.y + max.y) / 2), min, max};
}
void drawChevron(const Chevron& c) {
  const ImU32 colour = colours().mutedColor;
  const ImVec2 p = c.centre;
  c.list->AddLine(ImVec2(p.x - 4.5f, p.y - 2), ImVec2(p.x, p.y + 2.5f), colour, 1.6f);
  c.list->AddLine(ImVec2(p.x, p.y + 2.5f), ImVec2(p.x + 4.5f, p.y - 2), colour, 1.6f);
}

// A combo box whose list has a text filter above it. `choices` is the full
// list; recorded as a choice control under `label`.
void searchableCombo(const char* label, std::string& value, const std::vector<std::string>& choices,
                     const char* placeholder) {
  // One filter text per label, kept between frames. References into a std::map stay valid when
  // other labels are added, so the callback below may hold `filter` by reference.
  static std::map<std::string, std::string> filters;
  std::string& filter = filters[label];
  ImFont* font = fonts().font(kFieldFont);
  fonts().noteText(value, font);
  const std::string id = std::string("##") + label;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  ImGui::PushStyleColor(ImGuiCol_Text, value.empty() ? colours().mutedColor : colours().textColor);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  const Chevron chevron = chevronHere();
  if (RecordedWidget* w = recordWidget(label, chevron.min, chevron.max, true, value, WidgetKind::Choice)) {
    // Accepts only a text from the list, as a user could pick. The callback carries its own copy
    // of the choices but refers to `value`, which must therefore outlive the recorded widget.
    w->set = [&value, choices](const std::string& choice) {
      if (std::find(choices.begin(), choices.end(), choice) == choices.end()) return false;
      value = choice;
      return true;
    };
    w->choices = [choices] { return choices; };
  }
  const bool open = ImGui::BeginCombo(id.c_str(), value.empty() ? placeholder : value.c_str(),
                                      ImGuiComboFlags_HeightLarge | ImGuiComboFlags_NoArrowButton);
  // Popped right after BeginCombo, whether it opened or not, so the early return stays balanced
  // and the muted placeholder colour does not reach the rows of the list.
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  drawChevron(chevron);
  if (!open) return;
  // On the frame the list appears, the old filter is dropped and the next item, the filter field,
  // takes the keyboard. Nothing may be submitted between this and the field.
  if (ImGui::IsWindowAppearing()) {
    filter.clear();
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  const std::string filterId = std::string("##筛选") + label;
  ImGui::InputTextWithHint(filterId.c_str(), "输入名称、关键词或 Tag 编号", &filter);
  if (RecordedWidget* w = recordLastItem(std::string("筛选") + label, true, filter, WidgetKind::Input)) {
    const ImGuiID inputId = ImGui::GetItemID();
    w->set = [&filter, inputId](const std::string& text) {
      // While a field is being edited, the toolkit works on its own copy of the text and would
      // write it back over the new one, so the edit is ended first.
      if (ImGui::GetActiveID() == inputId) ImGui::ClearActiveID();
      filter = text;
      return true;
    };
  }
  // Pointers into `choices`, which this function does not change, so filtering copies no strings.
  std::vector<const std::string*> shown;
  for (const std::string& choice : choices) {
    if (choiceMatches(choice, filter)) shown.push_back(&choice);
  }
  if (shown.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, colours().mutedColor);
    ImGui::TextUnformatted("没有匹配的 Tag");
    ImGui::PopStyleColor();
  }
  const float rowHeight = ImGui::GetTextLineHeightWithSpacing() + 4;
  // Room for one to eight rows: 3 matches give 3 row heights, 20 give 8. The least is one because
  // a height of 0 would tell the toolkit to fill the space left.
  ImGui::BeginChild("choices", ImVec2(0, std::min(8.0f, float(std::max<std::size_t>(shown.size(), 1))) * rowHeight));
  ImGuiListClipper clipper;
  clipper.Begin(int(shown.size()), rowHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::string& choice = *shown[std::size_t(i)];
      fonts().noteText(choice, font);
      ImGui::PushID(i);
      if (ImGui::Selectable(choice.c_str(), choice == value, 0, ImVec2(0, rowHeight - 4))) {
        value = choice;
        // Needed here because the row sits in a child window, where a Selectable does not close
        // the popup by itself. In dropDown the rows lie directly in the popup and do.
        ImGui::CloseCurrentPopup();
      }
      recordLastItem(choice, true, choice, WidgetKind::Button);
      ImGui::PopID();
    }
  }
  // Enter takes the first choice left by the filter.
  if (!shown.empty() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) {
    // The same key press is seen again by dialogBody in this frame, when the list has already left
    // the popup stack. gListWasOpen still tells it then that a list was open.
    value = *shown.front();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndChild();
  ImGui::EndCombo();
}

// A plain drop-down over fixed labels.
template <typename Choices>
void dropDown(const char* label, std::string& value, const Choices& choices) {
  // The toolkit does not show what follows "##" but still uses it for the ID, so the visible title
  // comes from fieldTitle. Two fields with one label in the same window would share an ID.
  const std::string id = std::string("##") + label;
  std::vector<std::string> texts;
  // Works for any range whose elements have a `label`. The texts are copied into strings so that
  // the callbacks below can keep them after this call.
  for (const auto& choice : choices) texts.emplace_back(choice.label);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  const Chevron chevron = chevronHere();
  if (RecordedWidget* w = recordWidget(label, chevron.min, chevron.max, true, value, WidgetKind::Choice)) {
    w->set = [&value, texts](const std::string& choice) {
      if (std::find(texts.begin(), texts.end(), choice) == texts.end()) return false;
      value = choice;
      return true;
    };
    w->choices = [texts] { return texts; };
  }
  // Tall enough for every action at once, so none hides below a scroll bar.
  const bool open = ImGui::BeginCombo(id.c_str(), value.empty() ? "请选择" : value.c_str(),
                                      ImGuiComboFlags_NoArrowButton | ImGuiComboFlags_HeightLarge);
  ImGui::PopStyleVar();
  drawChevron(chevron);
  if (!open) return;
  for (const std::string& text : texts) {
    // No "please choose" row is offered: once a value is set, the list can replace it but not
    // empty it.
    if (ImGui::Selectable(text.c_str(), text == value)) value = text;
    recordLastItem(text, true, text, WidgetKind::Button);
  }
  ImGui::EndCombo();
}

void textField(const char* label, std::string& value, const char* placeholder) {
  fonts().noteText(value, fonts().font(kFieldFont));
  const std::string id = std::string("##") + label;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  ImGui::InputTextWithHint(id.c_str(), placeholder, &value);
  if (RecordedWidget* w = recordLastItem(label, true, value, WidgetKind::Input)) {
    const ImGuiID inputId = ImGui::GetItemID();
    w->set = [&value, inputId](const std::string& text) {
      if (ImGui::GetActiveID() == inputId) ImGui::ClearActiveID();
      value = text;
      return true;
    };
  }
}

// The one-line field of the actions that read `Value`: its title (also its
// accessible label), placeholder and help line.
struct TextFieldText {
  const char* title;
  const char* placeholder;
  std::string_view help;
};
// Returns null for fields that have a layout of their own in actionFields, or none. The results
// point to static data and stay valid. The three texts all describe draft.value, so what was typed
// for one of these actions is still in the field after switching to another.
const TextFieldText* textFieldText(ActionField field) {
  static constexpr TextFieldText kValue{"修改后的值", "输入要写入的内容", ""};
  static constexpr TextFieldText kPrefix{"假名前缀", "例如 SUBJ-", "新值为前缀加编号，例如 SUBJ-000001。"};
  static constexpr TextFieldText kDayRange{"平移天数范围", "最小天数,最大天数，例如 -3650,-30",
                                           "以英文逗号分隔最小与最大天数；负数表示提前。"};
  switch (field) {
    case ActionField::Value: return &kValue;
    case ActionField::Prefix: return &kPrefix;
    case ActionField::DayRange: return &kDayRange;
    case ActionField::None:
    case ActionField::SearchReplace:
    case ActionField::SourceTag: return nullptr;
  }
  return nullptr;
}

// Whether a drop-down list of the dialog was open at the end of the last
// frame, and whether one is open now.
bool gListWasOpen = false;
// Looks for the dialog's own modal window in the stack of open popups and tells whether anything
// was opened above it. With the dialog at index 0, a stack of 1 gives false and a stack of 2 gives
// true; without the dialog the answer is false.
bool popupOverDialog() {
  const ImGuiContext& g = *GImGui;
  for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
    const ImGuiWindow* w = g.OpenPopupStack[i].Window;
    // A popup that was opened but not yet drawn has no window, hence the null check.
    if (w != nullptr && (w->Flags & ImGuiWindowFlags_Modal) != 0 && std::string_view(w->Name).find(kPopupId) != std::string_view::npos) {
      return g.OpenPopupStack.Size > i + 1;
    }
  }
  return false;
}

// Rows of the dialog stand 16 apart; inside a field, 7.
void fieldGap() { ImGui::Dummy(ImVec2(1, 2)); }

// Header: the title, the close button and the line under them.
void dialogHeader(Workspace& ws, float width) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // A negative index marks a draft that is not in the rule list yet.
    drawText(list, ImVec2(p.x, p.y + 2), ws.rulebook.draft.index < 0 ? "添加编辑规则" : "编辑规则",
             textStyle(22, c.textColor, Weight::Bold));
    ImGui::SetCursorScreenPos(ImVec2(p.x + width - 30 + 6, p.y - 2));
    // closeRule leaves the rest of this frame to be drawn; ruleDialog looks at ruleOpen after the
    // body and closes the popup then.
    if (smallIconButton("关闭规则编辑", closeIcon, false)) ws.rulebook.closeRule();
    // The button was placed by hand, so the cursor goes back to the row's start and one Dummy
    // reserves the whole header row.
    ImGui::SetCursorScreenPos(p);
    ImGui::Dummy(ImVec2(width, 28));
  }
  fieldGap();
  {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    drawText(list, ImVec2(p.x, p.y - 1), "选择 Tag，定义修改方式。保存前验证输入。", textStyle(13, c.mutedColor));
    ImGui::Dummy(ImVec2(width, 13));
  }
  fieldGap();
}

// Target: where the rule reaches, then the tag (the searchable choice with
// its VR and sample value at the top level), the path or the category.
void targetField(Workspace& ws, float width) {
  const NamedColours& c = colours();
  ruleDraft& draft = ws.rulebook.draft;
  ImGui::BeginGroup();
  fieldTitle("目标位置");
  dropDown("目标位置", draft.scope, kTargetScopes);
  ImGui::EndGroup();
  fieldGap();
  ImGui::BeginGroup();
  // Read after the drop-down above, so a new scope shows its own field in the same frame. Tag,
  // path and category are separate members of the draft, and switching the scope here overwrites
  // none of them.
  switch (ws.rulebook.draftScope()) {
    case TargetScope::TopLevel:
      fieldTitle("DICOM Tag");
      searchableCombo("选择并搜索 Tag", draft.tag, ws.rulebook.targetChoices(), "选择 Tag");
      fieldHelp("输入名称、关键词或 Tag 编号搜索。");
      break;
    case TargetScope::EveryDepth:
      fieldTitle("DICOM Tag");
      // Same label and same draft.tag as at the top level, so the chosen tag carries over between
      // the two scopes. Only the list on offer differs.
      searchableCombo("选择并搜索 Tag", draft.tag, ws.rulebook.sourceChoices(), "选择 Tag");
      fieldHelp("在顶层和每个序列项目中（任意深度）查找这个 Tag。");
      break;
    case TargetScope::Path:
      fieldTitle("目标路径");
      textField("目标路径", draft.path, "(0040,0275)[*].(0032,1060)");
      fieldHelp("[*] 表示每个项目，[n] 表示第 n 个项目（从 0 开始），各步之间用英文句点分隔。");
      break;
    case TargetScope::Pattern:
      fieldTitle("类别");
      dropDown("类别", draft.pattern, kTargetPatterns);
      fieldHelp("在顶层和每个序列项目中（任意深度）查找这一类 Tag。");
      break;
  }
  if (const std::string sample = ws.rulebook.draftSampleLine(); !sample.empty()) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = drawWrapped(list, p, width, sample, textStyle(12, c.mutedColor), 1.4f, false, true);
    drawWrapped(list, p, width, sample, textStyle(12, c.mutedColor), 1.4f);
    ImGui::Dummy(ImVec2(width, std::min(h, 2 * 12 * 1.4f)));
  }
  ImGui::EndGroup();
  fieldGap();
}

// The fields the chosen action reads, as the engine's action table says;
// a label that names no action counts as "set".
void actionFields(Workspace& ws, float width) {
  ruleDraft& draft = ws.rulebook.draft;
  const RuleAction* action = findRuleAction(actionCode(draft.action));
  // A draft with an unknown action label still gets a field to type in, and the check on the next
  // line covers an action table without "set".
  if (action == nullptr) action = findRuleAction(kActionSet);
  const ActionField field = action != nullptr ? action->field : ActionField::Value;
  if (const TextFieldText* text = textFieldText(field)) {
    ImGui::BeginGroup();
    fieldTitle(text->title);
    textField(text->title, draft.value, text->placeholder);
    fieldHelp(text->help);
    ImGui::EndGroup();
  } else if (field == ActionField::SearchReplace) {
    // Two halves with 14 between them: a content width of 514 (the panel's 570 less two insets of
    // 28) gives 250 each.
    const float half = (width - 14) / 2;
    ImGui::BeginGroup();
    ImGui::PushItemWidth(half);
    // Title, item spacing and input frame. The frame height follows the pushed font and padding,
    // so this must run inside the field style.
    const float fieldHeight = 13 + 7 + ImGui::GetFrameHeight();
    // textField takes all the width it finds, so each half gets a child window to limit it.
    ImGui::BeginChild("查找字段", ImVec2(half, fieldHeight), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    fieldTitle("查找");
    textField("查找", draft.search, "");
    ImGui::EndChild();
    ImGui::SameLine(0, 14);
    ImGui::BeginChild("替换字段", ImVec2(half, fieldHeight), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    fieldTitle("替换为");
    textField("替换为", draft.replacement, "");
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
  } else if (field == ActionField::SourceTag) {
    ImGui::BeginGroup();
    fieldTitle("来源 Tag");
    searchableCombo("复制来源 Tag", draft.source, ws.rulebook.sourceChoices(), "选择来源 Tag");
    ImGui::EndGroup();
  }
  // An action without a field has drawn nothing, and a gap here would add to the one already left
  // after the action row.
  if (field != ActionField::None) fieldGap();
}

// The last failed save's message, selectable for copying.
void errorLine(const std::string& error, float width) {
  if (error.empty()) return;
  ImFont* font = fonts().font(13);
  fonts().noteText(error, font);
  recordText(error);
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, currentTheme().danger);
  // A transparent frame without padding or border makes the input field look like plain text,
  // while its text can still be selected.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::SetNextItemWidth(width);
  // InputText wants a string it may write to, even when read-only, so it gets a copy.
  std::string copy = error;
  ImGui::InputText("##规则错误", &copy, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  ImGui::PopFont();
}

// Footer: the validation note, "取消" and "保存规则".
void dialogFooter(Workspace& ws, float width) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // An empty item adds one more item spacing above the footer. It must come before the position is
  // read.
  ImGui::Dummy(ImVec2(width, 0));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float mid = p.y + 20;
  drawIcon(list, shieldIcon, ImVec2(p.x, mid - 7), 14, c.mutedColor);
  drawText(list, ImVec2(p.x + 14 + 9, mid - 7), "DICOM VR 校验", textStyle(11, c.mutedColor));
  // The buttons are placed from the right edge, so both widths are needed before the first one is
  // drawn.
  const float saveWidth = actionButtonWidth("保存规则", checkIcon);
  const float cancelWidth = actionButtonWidth("取消", std::nullopt);
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - saveWidth - 9 - cancelWidth, p.y));
  if (actionButton("取消", std::nullopt, false, false)) ws.rulebook.closeRule();
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - saveWidth, p.y));
  // errorLine has already run in this frame, so the message of a save that fails here shows from
  // the next frame on.
  if (actionButton("保存规则", checkIcon, true, false)) ws.rulebook.saveRule();
  ImGui::SetCursorScreenPos(p);
  ImGui::Dummy(ImVec2(width, 40));
}

// Draws from top to bottom and handles the keys last, after the fields and lists have had their
// turn. The field style covers only the input rows; the error line and the footer bring their own
// look.
void dialogBody(Workspace& ws) {
  ruleDraft& draft = ws.rulebook.draft;
  const float width = ImGui::GetContentRegionAvail().x;
  dialogHeader(ws, width);

  pushFieldStyle();
  targetField(ws, width);
  // Action: the choice and its description.
  ImGui::BeginGroup();
  fieldTitle("编辑动作");
  // Comes before the help text and actionFields, so both already follow an action picked in this
  // frame.
  dropDown("编辑动作", draft.action, ruleActions());
  fieldHelp(actionDescription(draft.action));
  ImGui::EndGroup();
  fieldGap();
  actionFields(ws, width);
  // Missing tag: what a file without the target gets.
  ImGui::BeginGroup();
  fieldTitle("文件中缺少这个 Tag 时");
  dropDown("文件中缺少这个 Tag 时", draft.missing, kMissingChoices);
  ImGui::EndGroup();
  popFieldStyle();

  errorLine(ws.rulebook.ruleError, width);
  dialogFooter(ws, width);

  // Escape and Enter belong to an open drop-down first. The toolkit's
  // keyboard navigation closes a drop-down on Escape before the dialog is
  // drawn, so whether one was open is taken from the end of the last frame.
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  // Both Enter keys count, without key repeat, so a key held down is passed on once.
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  // The stored flag covers a list that closed during this frame, the live check one that has just
  // opened.
  const bool listOpen = gListWasOpen || popupOverDialog();
  if (escape) ws.rulebook.ruleDialogKey(DialogKey::Escape, listOpen);
  // If both keys arrive in one frame, Escape wins and Enter is dropped.
  if (enter && !escape) ws.rulebook.ruleDialogKey(DialogKey::Enter, listOpen);
}

}  // namespace

// ws.rulebook.ruleOpen is the state that counts, and the toolkit's popup is made to follow it:
// opened when the flag is set, closed from inside when it has been cleared.
void ruleDialog(Workspace& ws) {
  // Written into the shared style rather than pushed, so the dimming colour stays in force after
  // this call.
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(20 / 255.f, 30 / 255.f, 48 / 255.f, 0.19f);
  const bool shown = ImGui::IsPopupOpen(kPopupId);
  if (ws.rulebook.ruleOpen && !shown) ImGui::OpenPopup(kPopupId);
  // If the flag is off but the popup is still open, the function goes on, because the popup can
  // only be closed between its begin and end calls below.
  if (!ws.rulebook.ruleOpen && !shown) return;

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot of 0.5 with ImGuiCond_Always keeps the panel centred in every frame, also when its
  // height changes with the chosen action.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // A height of 0 lets the window fit its contents.
  ImGui::SetNextWindowSize(ImVec2(kPanelWidth, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kInset, kInset));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kRadius);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(9, 16));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 8);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoScrollbar;
  if (ImGui::BeginPopupModal(kPopupId, nullptr, flags)) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Must be the first drawing in the window, since later calls paint over earlier ones.
    panelShadowAndBackground(window->DrawList, window->Pos,
                             ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
    // With this spacing, fieldGap puts 7 + 2 + 7 = 16 between rows, while the items inside a field
    // stay 7 apart.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(9, 7));
    dialogBody(ws);
    ImGui::PopStyleVar();
    // Taken after the body for use in the next frame. If the dialog was closed in this one, the
    // flag becomes false, so the next opening does not start with a list marked as open.
    gListWasOpen = ws.rulebook.ruleOpen && popupOverDialog();
    if (!ws.rulebook.ruleOpen) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  } else {
    gListWasOpen = false;
  }
  // Runs whether or not the popup was drawn, and must match the five style variables pushed before
  // BeginPopupModal.
  ImGui::PopStyleVar(5);
}

}  // namespace tw::app
