#include "ui/rail/rail_records.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

constexpr std::string_view kEnvelope =
    R"({"schema":1,"action":"shell.screen_mode","workspace":"Studio","document_id":null,)"
    R"("expected_revision":null,"selected_layer":null,"target":null})";

std::string choice_text(std::string_view envelope, std::string_view mode, std::string_view extra = {}) {
  return fmt::format(R"({{"request":{},"mode":"{}"{}}})", envelope, mode, extra);
}

// The message of a failed read (the position is reported separately).
template <class T>
std::string error_of(const std::expected<T, core::json::Error>& r) {
  return r ? std::string("(read)") : r.error().message;
}

TEST(RailRecords, ChoiceErrorsAreExact) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {choice_text(kEnvelope, "focus", R"(,"extra":1)"), "unknown field `extra`, expected `request` or `mode`"},
      {fmt::format("[{}]", kEnvelope), "invalid length 1, expected struct Choice with 2 elements"},
      {choice_text(kEnvelope, "full"), "unknown variant `full`, expected one of `window`, `focus`, `fullscreen`"},
      {R"({"mode":"focus"})", "missing field `request`"},
      {fmt::format(R"({{"request":{}}})", kEnvelope), "missing field `mode`"},
      {choice_text(kEnvelope, "focus") + "x", "trailing characters"},
      {choice_text(kEnvelope, "focus", R"(,"mode":"window")"), "duplicate field `mode`"},
      {choice_text(R"({"schema":1,"action":"Select","workspace":"Studio"})", "focus"), "unknown rail action"},
      {choice_text(R"({"schema":1,"action":"crop","workspace":"develop"})", "focus"),
       "unknown variant `develop`, expected one of `Browse`, `Develop`, `Retouch`, `Studio`, `Design`"},
      {choice_text(R"({"schema":1,"action":"crop","workspace":"Studio","other":2})", "focus"),
       "unknown field `other`, expected one of `schema`, `action`, `workspace`, `document_id`, "
       "`expected_revision`, `selected_layer`, `target`"},
      {choice_text(R"({"action":"crop","workspace":"Studio"})", "focus"), "missing field `schema`"},
      {choice_text(R"({"schema":1,"workspace":"Studio"})", "focus"), "missing field `action`"},
      {choice_text(R"({"schema":1,"action":"crop"})", "focus"), "missing field `workspace`"},
      {choice_text(R"({"schema":-1,"action":"crop","workspace":"Studio"})", "focus"),
       "invalid value: integer `-1`, expected u32"},
      {choice_text(R"({"schema":1.0,"action":"crop","workspace":"Studio"})", "focus"),
       "invalid type: floating point `1.0`, expected u32"},
      {choice_text(R"({"schema":"1","action":"crop","workspace":"Studio"})", "focus"),
       "invalid type: string \"1\", expected u32"},
      {choice_text(R"({"schema":4294967296,"action":"crop","workspace":"Studio"})", "focus"),
       "invalid value: integer `4294967296`, expected u32"},
      {choice_text(R"({"schema":1,"action":"crop","workspace":"Studio","expected_revision":-1})", "focus"),
       "invalid value: integer `-1`, expected u64"},
      {choice_text(R"({"schema":1,"action":"crop","workspace":"Studio","document_id":2.5})", "focus"),
       "invalid type: floating point `2.5`, expected u64"},
      {choice_text(R"({"schema":1,"action":"crop","workspace":"Studio","target":{"kind":"selected_layer"}})",
                   "focus"),
       "missing field `layer_id`"},
      {choice_text(R"({"schema":1,"action":"crop","workspace":"Studio","target":{"kind":"whole_photo","layer_id":3}})",
                   "focus"),
       "invalid type: integer `3`, expected unit"},
      {choice_text(R"({"schema":1,"action":"crop","workspace":"Studio","target":{"layer_id":3}})", "focus"),
       "missing field `kind`"},
      {choice_text(R"([1,"crop","Studio"])", "focus"),
       "invalid length 3, expected struct RailEnvelope with 7 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_choice(c.text)), c.error) << c.text;
}

TEST(RailRecords, EnvelopeOptionalsReadAsNoneAndWriteAsNull) {
  auto choice = read_choice(choice_text(R"({"schema":1,"action":"shell.screen_mode","workspace":"Studio"})", "focus"));
  ASSERT_TRUE(choice) << choice.error().to_string();
  EXPECT_FALSE(choice->request.document_id);
  EXPECT_FALSE(choice->request.expected_revision);
  EXPECT_FALSE(choice->request.selected_layer);
  EXPECT_FALSE(choice->request.target);
  EXPECT_EQ(choice->mode, ScreenMode::Focus);
  EXPECT_EQ(write_choice(*choice), choice_text(kEnvelope, "focus"));
  // Null reads as none too, and both forms read back equal.
  EXPECT_EQ(read_choice(choice_text(kEnvelope, "focus")), choice);
}

TEST(RailRecords, TargetsReadInEitherKeyOrderAndSkipOtherKeys) {
  RailEnvelope expected;
  expected.action = Tool::Crop;
  expected.workspace = Workspace::Develop;
  expected.target = SelectedLayerTarget{9};
  for (std::string_view target : {R"({"kind":"selected_layer","layer_id":9})",
                                  R"({"layer_id":9,"kind":"selected_layer"})",
                                  R"({"layer_id":9,"kind":"selected_layer","note":[1,{"a":2}]})",
                                  R"(["selected_layer",9])"}) {
    const std::string text =
        fmt::format(R"({{"schema":1,"action":"crop","workspace":"Develop","target":{}}})", target);
    auto envelope = read_rail_envelope(text);
    ASSERT_TRUE(envelope) << text << ": " << envelope.error().to_string();
    EXPECT_EQ(*envelope, expected) << text;
  }
  for (std::string_view target :
       {R"({"kind":"whole_photo"})", R"({"kind":"whole_photo","layer_id":null})", R"(["whole_photo"])"}) {
    auto envelope =
        read_rail_envelope(fmt::format(R"({{"schema":1,"action":"crop","workspace":"Develop","target":{}}})", target));
    ASSERT_TRUE(envelope) << target;
    ASSERT_TRUE(envelope->target);
    EXPECT_TRUE(std::holds_alternative<WholePhotoTarget>(*envelope->target));
    EXPECT_TRUE(write_rail_envelope(*envelope).ends_with(R"("target":{"kind":"whole_photo"}})"));
  }
  RailEnvelope layer = expected;
  EXPECT_TRUE(write_rail_envelope(layer).ends_with(R"("target":{"kind":"selected_layer","layer_id":9}})"));
}

TEST(RailRecords, EnvelopeArrayFormReadsLikeTheObject) {
  auto from_array = read_rail_envelope(R"([1,"develop.local_radial","Develop",7,42,null,{"kind":"whole_photo"}])");
  ASSERT_TRUE(from_array) << from_array.error().to_string();
  auto from_object = read_rail_envelope(write_rail_envelope(*from_array));
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_array, *from_object);
  EXPECT_EQ(from_array->document_id, 7u);
  EXPECT_EQ(from_array->expected_revision, 42u);
  EXPECT_EQ(from_array->action, RailTool(RailTool::Kind::LocalRadial));
}

TEST(RailRecords, ViewIntents) {
  using namespace view_intent;
  struct Case {
    std::string_view text;
    std::optional<ViewIntent> intent;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"kind":"zoom","zoom":2})", Zoom{2.0, std::nullopt, std::nullopt}, ""},
      {R"({"zoom":2,"kind":"zoom","anchor_x":1.5,"anchor_y":null})", Zoom{2.0, 1.5, std::nullopt}, ""},
      {R"({"kind":"fit","zoom":9})", Fit{}, ""},
      {R"({"kind":"fit"})", Fit{}, ""},
      {R"(["fit"])", Fit{}, ""},
      {R"({"kind":"zoom_by","factor":0.5,"anchor_x":3,"anchor_y":4})", ZoomBy{0.5, 3.0, 4.0}, ""},
      {R"({"kind":"pan","dx":-3,"dy":4.25})", Pan{-3.0, 4.25}, ""},
      {R"(["pan",1,2])", Pan{1.0, 2.0}, ""},
      {R"({"kind":"pan","dx":1})", std::nullopt, "missing field `dy`"},
      {R"({"kind":"zoom"})", std::nullopt, "missing field `zoom`"},
      {R"({"zoom":2})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"Zoom","zoom":2})", std::nullopt,
       "unknown variant `Zoom`, expected one of `fit`, `zoom`, `zoom_by`, `pan`"},
      {R"(["zoom",2])", std::nullopt, "invalid length 1, expected struct variant ViewIntent::Zoom with 3 elements"},
      {R"(["zoom_by"])", std::nullopt,
       "invalid length 0, expected struct variant ViewIntent::ZoomBy with 3 elements"},
      {R"(["pan",1])", std::nullopt, "invalid length 1, expected struct variant ViewIntent::Pan with 2 elements"},
      {R"({"kind":"pan","dx":"1","dy":2})", std::nullopt, "invalid type: string \"1\", expected f64"},
      {R"({"kind":"fit"} x)", std::nullopt, "trailing characters"},
      {"", std::nullopt, "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto r = read_view_intent(c.text);
    if (c.intent) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.intent) << c.text;
      EXPECT_EQ(read_view_intent(write_view_intent(*r)), *r) << c.text;
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.text;
    }
  }
  EXPECT_EQ(write_view_intent(Zoom{2.0, std::nullopt, 1.0}), R"({"kind":"zoom","zoom":2.0,"anchor_x":null,"anchor_y":1.0})");
}

TEST(RailRecords, CommandTexts) {
  const std::string head = std::string(kScreenModeChoose) + "\n";
  const std::string json = choice_text(kEnvelope, "fullscreen");
  ASSERT_TRUE(choice_from_command(head + json));
  EXPECT_EQ(choice_from_command(head + json)->mode, ScreenMode::Fullscreen);
  // Padding with white space to the limit: 4096 bytes read, 4097 do not.
  std::string at_limit = head + json;
  at_limit.append(kMaxRecordCommandBytes - at_limit.size(), ' ');
  ASSERT_EQ(at_limit.size(), 4096u);
  EXPECT_TRUE(choice_from_command(at_limit));
  EXPECT_FALSE(choice_from_command(at_limit + " "));
  // White space after the record reads; a letter does not.
  EXPECT_TRUE(choice_from_command(head + json + " \n"));
  EXPECT_FALSE(choice_from_command(head + json + " \nx"));
  EXPECT_FALSE(choice_from_command("shell.screen_mode.choos\n" + json));
  EXPECT_FALSE(choice_from_command(head + "{}"));  // 27 bytes, but no record

  EXPECT_EQ(view_intent_from_command("canvas.view\n{\"kind\":\"fit\"}"), ViewIntent(view_intent::Fit{}));
  EXPECT_FALSE(view_intent_from_command("canvas.view\n"));
  EXPECT_FALSE(view_intent_from_command("canvas.view"));
  EXPECT_FALSE(view_intent_from_command("canvas.viewx\n{\"kind\":\"fit\"}"));
}

}  // namespace
}  // namespace orvo::ui
