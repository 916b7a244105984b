#include "ui/rail/rail_launch.h"

#include <gtest/gtest.h>

#include "app_core/i18n/i18n.h"
#include "ui/shared.h"

namespace orvo::ui {
namespace {

using K = RailTool::Kind;
namespace json = core::json;

Shared with_document(std::uint64_t id, std::uint64_t revision, std::optional<std::uint64_t> layer) {
  Shared shared;
  DocumentTab tab;
  tab.document = id;
  tab.state.document_id = id;
  tab.state.revision = revision;
  tab.selected_layer = layer;
  shared.tabs.push_back(tab);
  shared.active_document = id;
  return shared;
}

void prefer_layer(Shared& shared, json::Value schema, json::Value prefer) {
  shared.settings.extra[std::string(kRailLaunchPreference)] =
      json::Value(json::Object{{"schema", std::move(schema)}, {"prefer_layer", std::move(prefer)}});
}

TEST(RailLaunch, RadialMaskLaunchGivesTheExactCommand) {
  Shared shared = with_document(7, 42, std::nullopt);
  shared.workspace = Workspace::Develop;
  const RailEnvelope envelope = RailEnvelope::for_tool(K::LocalRadial, shared);
  const Action action = envelope.to_command();
  ASSERT_EQ(action.kind, Action::Kind::Custom);
  EXPECT_EQ(action.text,
            "develop.rail_mask\n"
            R"({"schema":1,"action":"develop.local_radial","workspace":"Develop","document_id":7,)"
            R"("expected_revision":42,"selected_layer":null,"target":{"kind":"whole_photo"}})");
  EXPECT_EQ(parse_rail_launch(action), envelope);
  EXPECT_EQ(unavailable_reason(envelope, shared), std::nullopt);
}

TEST(RailLaunch, TheLayerPreferenceChoosesTheTarget) {
  i18n::set_language(i18n::Language::English);
  struct Case {
    json::Value schema, prefer;
    std::optional<std::uint64_t> layer;
    std::optional<RailTarget> target;
  };
  const Case cases[] = {
      {json::Value(1), json::Value(true), std::nullopt, std::nullopt},
      {json::Value(1), json::Value(true), 5u, SelectedLayerTarget{5}},
      {json::Value(1.0), json::Value(true), 5u, WholePhotoTarget{}},  // 1.0 is not the integer 1
      {json::Value(2), json::Value(true), 5u, WholePhotoTarget{}},
      {json::Value(1), json::Value("true"), 5u, WholePhotoTarget{}},
      {json::Value(1), json::Value(false), 5u, WholePhotoTarget{}},
  };
  for (const auto& c : cases) {
    Shared shared = with_document(7, 42, c.layer);
    shared.workspace = Workspace::Develop;
    prefer_layer(shared, c.schema, c.prefer);
    const RailEnvelope envelope = RailEnvelope::for_tool(K::LocalBrush, shared);
    EXPECT_EQ(envelope.target, c.target);
    const auto reason = unavailable_reason(envelope, shared);
    if (c.target) {
      EXPECT_EQ(reason, std::nullopt);
    } else {
      EXPECT_EQ(reason, "Select an editable layer first");
    }
  }
  // A missing or non-object preference counts as not set.
  Shared shared = with_document(7, 42, 5);
  shared.settings.extra[std::string(kRailLaunchPreference)] = json::Value(true);
  EXPECT_EQ(RailEnvelope::for_tool(K::LocalLinear, shared).target, RailTarget(WholePhotoTarget{}));
}

TEST(RailLaunch, ScreenModeWithoutADocument) {
  Shared shared;
  shared.workspace = Workspace::Studio;
  const RailEnvelope envelope = RailEnvelope::for_tool(K::ScreenMode, shared);
  EXPECT_FALSE(envelope.document_id || envelope.expected_revision || envelope.selected_layer || envelope.target);
  const Action action = envelope.to_command();
  EXPECT_EQ(action.command_id(), "shell.screen_mode");
  EXPECT_EQ(parse_rail_launch(action), envelope);
  EXPECT_EQ(unavailable_reason(envelope, shared), std::nullopt);
  // Still current until a document becomes active.
  Shared opened = with_document(3, 1, std::nullopt);
  opened.workspace = Workspace::Studio;
  EXPECT_EQ(unavailable_reason(envelope, opened), "Not available yet.");
}

TEST(RailLaunch, StaleEnvelopesAreNotAvailable) {
  i18n::set_language(i18n::Language::English);
  Shared shared = with_document(7, 42, 5);
  shared.workspace = Workspace::Develop;
  const RailEnvelope envelope = RailEnvelope::for_tool(K::WbPick, shared);
  ASSERT_EQ(unavailable_reason(envelope, shared), std::nullopt);

  auto develop = [](std::uint64_t id, std::uint64_t revision, std::optional<std::uint64_t> layer) {
    Shared s = with_document(id, revision, layer);
    s.workspace = Workspace::Develop;
    return s;
  };
  Shared other_layer = develop(7, 42, 6);
  Shared new_revision = develop(7, 43, 5);
  Shared retouch = develop(7, 42, 5);
  retouch.workspace = Workspace::Retouch;
  Shared other_document = develop(8, 42, 5);
  Shared none_active = develop(7, 42, 5);
  none_active.active_document.reset();
  for (const Shared* s : {&other_layer, &new_revision, &retouch, &other_document, &none_active}) {
    EXPECT_EQ(unavailable_reason(envelope, *s), "Not available yet.");
  }
  RailEnvelope schema2 = envelope;
  schema2.schema = 2;
  EXPECT_EQ(unavailable_reason(schema2, shared), "Not available yet.");
  // A layer target needs the envelope's own selected layer.
  RailEnvelope mismatched = envelope;
  mismatched.target = SelectedLayerTarget{9};
  EXPECT_EQ(unavailable_reason(mismatched, shared), "Select an editable layer first");
}

TEST(RailLaunch, ParseRefusesMalformedAndForeignCommands) {
  Shared shared = with_document(7, 42, std::nullopt);
  shared.workspace = Workspace::Develop;
  const std::string json = write_rail_envelope(RailEnvelope::for_tool(K::LocalLinear, shared));
  const std::string wb = write_rail_envelope(RailEnvelope::for_tool(K::WbPick, shared));
  std::string brush_json = json;
  brush_json.replace(brush_json.find("develop.local_linear"), 20, "brush");
  std::string schema2 = json;
  schema2.replace(schema2.find("\"schema\":1"), 10, "\"schema\":2");
  std::string lower = json;
  lower.replace(lower.find("\"Develop\""), 9, "\"develop\"");
  std::string negative = json;
  negative.replace(negative.find("42"), 2, "-1");
  std::string extra_member = json;
  extra_member.insert(extra_member.size() - 1, R"(,"note":1)");
  std::string extra_in_target = json;
  extra_in_target.replace(extra_in_target.find(R"("whole_photo")"), 13, R"("whole_photo","note":1)");

  struct Case {
    Action action;
    bool accepted;
  };
  const Case cases[] = {
      {Action::custom("develop.rail_mask\n" + json), true},
      {Action::custom("develop.rail_mask\n \t" + json + "\r\n "), true},
      {Action::custom("develop.rail_mask\r\n" + json), false},
      {Action::custom("develop.rail_mask " + json), false},
      {Action::custom("develop.local_linear\n" + json), false},
      {Action::custom("develop.rail_mask\n" + wb), false},
      {Action::custom("develop.wb_pick\n" + wb), true},
      {Action::custom("crop\n" + brush_json), false},
      {Action::custom("brush\n" + brush_json), false},
      {Action::custom("develop.rail_mask\n" + schema2), false},
      {Action::custom("develop.rail_mask\n" + lower), false},
      {Action::custom("develop.rail_mask\n" + negative), false},
      {Action::custom("develop.rail_mask\n" + extra_member), false},
      {Action::custom("develop.rail_mask\n" + extra_in_target), true},
      {Action::custom("develop.rail_mask\n" + json + "x"), false},
      {Action::select_tool(Tool::Brush), false},
      {Action::quit(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_rail_launch(c.action).has_value(), c.accepted) << c.action.debug();
  }
  // The size limit: exactly 4096 bytes read, 4097 do not.
  std::string padded = "develop.rail_mask\n" + json;
  padded.append(kMaxRecordCommandBytes - padded.size(), ' ');
  EXPECT_TRUE(parse_rail_launch(Action::custom(padded)));
  EXPECT_FALSE(parse_rail_launch(Action::custom(padded + " ")));
  // A canvas tool launches by selecting it.
  EXPECT_EQ(RailEnvelope::for_tool(Tool::Brush, shared).to_command(), Action::select_tool(Tool::Brush));
}

}  // namespace
}  // namespace orvo::ui
