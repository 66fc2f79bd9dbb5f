// The menu's shape in both modes.
#include <gtest/gtest.h>

#include "shell/menu.h"

using namespace kiv::shell;
using kiv::framework::MenuItem;

namespace {

// Reduces the third submenu to comparable strings: a custom item becomes its id and accelerator, a
// separator a dash, anything else "standard". at(2) throws on a shorter menu instead of reading
// past its end.
std::vector<std::string> view_items(const std::vector<MenuItem>& menu) {
  std::vector<std::string> out;
  for (auto& i : menu.at(2).items)
    out.push_back(i.kind == MenuItem::Kind::custom ? i.id + " " + i.accelerator
                  : i.kind == MenuItem::Kind::separator ? "-" : "standard");
  return out;
}

TEST(Menu, FourSubmenusWithReloadAndHomeOnlyInRemoteMode) {
  auto local = build_menu("Kiv Desk", false);
  auto remote = build_menu("Kiv Desk", true);
  // Fatal on mismatch, because the lines below index the submenus unchecked.
  ASSERT_EQ(local.size(), 4u);
  EXPECT_EQ(local[0].label, "Kiv Desk");
  EXPECT_EQ(local[0].items.size(), 7u);
  EXPECT_EQ(local[1].items.size(), 7u);
  EXPECT_EQ(local[3].items.size(), 4u);
  EXPECT_EQ(view_items(local), (std::vector<std::string>{"standard"}));
  EXPECT_EQ(view_items(remote), (std::vector<std::string>{"reload <Primary>r", "home <Primary><Shift>h", "-", "standard"}));
}

}  // namespace
