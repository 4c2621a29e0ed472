// The clipped list and the modal panel, drawn headless: a list draws only
// the rows in view, each exactly its height below the last; a modal panel
// opens with its flag and closes in the frame its flag turns false.
#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "app/ui/modal_panel.h"
#include "app/ui/page_parts.h"

namespace tw::app {
namespace {

class PageParts : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }

  // One frame with a 200 px high child list scrolled to `scrollY`; returns
  // the rows drawn and where each was drawn.
  struct Drawn {
    std::vector<int> rows;
    std::vector<float> tops;
    float width = 0;
  };
  Drawn listFrame(int count, float rowHeight, float scrollY) {
    Drawn drawn;
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 400));
    ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::BeginChild("list", ImVec2(300, 200), false);
    ImGui::SetScrollY(scrollY);
    fixedHeightRows(count, rowHeight, [&](int i, ImVec2 pos, float width) {
      drawn.rows.push_back(i);
      drawn.tops.push_back(pos.y - ImGui::GetWindowPos().y + ImGui::GetScrollY());
      drawn.width = width;
    });
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    return drawn;
  }

  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
};

TEST_F(PageParts, FixedHeightRowsDrawOnlyTheRowsInViewExactlyTheirHeightApart) {
  listFrame(10000, 20, 0);  // the first frame lays the child out
  for (const float scroll : {0.0f, 20.0f * 5000, 20.0f * 9990}) {
    SCOPED_TRACE(scroll);
    listFrame(10000, 20, scroll);  // SetScrollY takes effect on the next frame
    const Drawn drawn = listFrame(10000, 20, scroll);
    ASSERT_FALSE(drawn.rows.empty());
    // 200 px of 20 px rows: ten in view, one more cut at the edge at most.
    EXPECT_LE(drawn.rows.size(), 11u);
    EXPECT_EQ(drawn.rows.front(), int(scroll / 20));
    for (std::size_t k = 0; k < drawn.rows.size(); ++k) {
      EXPECT_EQ(drawn.rows[k], drawn.rows.front() + int(k));
      EXPECT_FLOAT_EQ(drawn.tops[k], 20.0f * float(drawn.rows[k]));
    }
    // The list's width less its scroll bar.
    EXPECT_FLOAT_EQ(drawn.width, 300 - ImGui::GetStyle().ScrollbarSize);
  }
}

TEST_F(PageParts, FixedHeightRowsOfAnEmptyListDrawNothing) { EXPECT_TRUE(listFrame(0, 20, 0).rows.empty()); }

TEST_F(PageParts, ModalPanelOpensWithItsFlagAndClosesWhenTheFlagTurnsFalse) {
  // Returns whether the panel's content was drawn this frame.
  auto frame = [](bool open) {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::End();
    const bool drawn = beginModalPanel("panel", open, {300, 200, 24});
    ImVec2 size;
    if (drawn) {
      size = ImGui::GetWindowSize();
      endModalPanel(open);
    }
    ImGui::Render();
    if (drawn) {
      EXPECT_EQ(size.x, 300);
    }
    return drawn;
  };
  EXPECT_FALSE(frame(false));
  EXPECT_TRUE(frame(true));
  EXPECT_TRUE(frame(true));
  // The frame the flag turns false still draws the panel, and closes it.
  EXPECT_TRUE(frame(false));
  EXPECT_FALSE(frame(false));
}

}  // namespace
}  // namespace tw::app
