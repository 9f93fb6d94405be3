/*
 * Feeds one hand-made view to OverlayModel and checks the rows it derives: people in the local
 * channel, and those heard from other channels. A refresh rebuilds the lists and then tells the
 * listeners once.
 */
#include <gtest/gtest.h>

#include "core/overlay_model.h"

namespace veskar::overlay {
namespace {

TEST(OverlayModel, BuildsTheLocalAndElsewhereLists) {
  PluginView v;
  v.local_sess = 5;
  v.local_ch = 3;
  v.users = {
      {5, {"Me", 3, true, false, "h5", false}},    {7, {"zed", 3, false, true, "h7", true}},
      {8, {"Ann", 3, false, false, "", false}},    {9, {"Bo", 4, false, false, "", false}},
      {10, {"Cy", 4, false, false, "", false}},    {11, {"Di", 6, false, false, "", false}},
      {12, {"Quiet", 4, false, false, "", false}},
  };
  v.channels = {{3, "Lobby"}, {4, "Raid"}};
  v.talking = {7, 9, 11, 40};  // 40 has no users entry
  v.whisper_shout = {10};

  OverlayModel model;
  int calls = 0;
  model.add_listener([&] { ++calls; });
  model.refresh(v);
  EXPECT_EQ(calls, 1);

  const auto &local = model.local_rows();
  // Everyone in channel 3 is listed, silent or not, with the local user first and the others by
  // name.
  ASSERT_EQ(local.size(), 3u);
  EXPECT_EQ(local[0].user_id, 5u);
  EXPECT_TRUE(local[0].is_self);
  EXPECT_TRUE(local[0].self_mute);
  EXPECT_EQ(local[1].name, "Ann");
  EXPECT_EQ(local[1].person_key, "name:Ann");
  EXPECT_EQ(local[2].name, "zed");
  EXPECT_TRUE(local[2].talking);
  EXPECT_TRUE(local[2].self_deaf);
  EXPECT_TRUE(local[2].local_mute);

  const auto &far = model.elsewhere_rows();
  // Elsewhere only those who talk or whisper count, so Quiet is left out, and so is session 40,
  // which has no user. Rows go by channel name, then by name.
  ASSERT_EQ(far.size(), 3u);
  EXPECT_EQ(far[0].channel_name, "") << "a channel without a name sorts first";
  EXPECT_EQ(far[0].user_id, 11u);
  EXPECT_EQ(far[1].name, "Bo");
  EXPECT_EQ(far[1].channel_name, "Raid");
  EXPECT_EQ(far[2].name, "Cy");
  EXPECT_TRUE(far[2].whisper_shout);

  // Cy only whispers and is not in this map.
  EXPECT_EQ(model.talking_now(),
            (std::map<std::string, std::string>{{"zed", "Lobby"}, {"Bo", "Raid"}, {"Di", ""}}));
}

TEST(OverlayModel, EmptyViewGivesEmptyLists) {
  OverlayModel model;
  model.refresh(PluginView{});
  EXPECT_TRUE(model.local_rows().empty());
  EXPECT_TRUE(model.elsewhere_rows().empty());
  EXPECT_TRUE(model.talking_now().empty());
}

}  // namespace
}  // namespace veskar::overlay
