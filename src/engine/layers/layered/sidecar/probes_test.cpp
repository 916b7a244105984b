#include "engine/layers/layered/sidecar/probes.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace orvo::engine::layers::sidecar {
namespace {

namespace json = core::json;
using Texts = std::vector<std::optional<std::string>>;

// An object whose member `a` opens `depth` - 1 arrays around `inner`, then
// `tail` before the outer brace closes.
std::string nested(std::size_t depth, std::string_view inner, std::string_view tail = "") {
  std::string s = "{\"a\":";
  for (std::size_t i = 1; i < depth; ++i) s += "[";
  s += inner;
  for (std::size_t i = 1; i < depth; ++i) s += "]";
  return s.append(tail) + "}";
}

struct KeyCase {
  const char* label;
  std::string text;
  const char* key;
  bool present;
};

TEST(SidecarProbes, TopLevelKeyPresence) {
  const std::vector<KeyCase> cases = {
      {"plain member", R"({"version": 6, "layers": []})", "layers", true},
      {"leading whitespace", " \t\r\n{\"version\":6}", "version", true},
      {"nested member is not top level", R"({"geometry": {"version": 6}})", "version", false},
      {"member inside an array", R"({"a": [{"version": 1}]})", "version", false},
      {"value text equal to the key", R"({"name": "version"})", "version", false},
      {"escaped first letter", R"({"\u0076ersion": 6})", "version", true},
      {"escaped quote inside a value", R"({"a": "x\"version\"", "b": 1})", "version", false},
      {"escaped key decoding to something else", R"({"\u0077ersion": 6})", "version", false},
      {"escaped token too long to be the key", R"({"\u0061\u0061\u0061\u0061": 1})", "a", false},
      {"array text", R"([{"version": 6}])", "version", false},
      {"empty text", "", "version", false},
      {"only whitespace", "   ", "version", false},
      {"member after the outer object closed", R"({"a": 1} {"version": 6})", "version", false},
      {"mismatched closing bracket", R"({"a": [1}, "version": 6})", "version", false},
      {"text ends inside a string", R"({"a": "vers)", "version", false},
      {"key after nested values", R"({"a": {"b": [1, {"c": 2}]}, "groups": {}})", "groups", true},
      {"128 brackets deep is scanned", nested(128, "1"), "absent", false},
      {"128 brackets deep, key after them", nested(128, "1", ",\"z\":1"), "z", true},
      {"129 brackets deep counts as present", nested(129, "1"), "absent", true},
      {"129 brackets deep, even when closed before", nested(129, "1", ",\"z\":1"), "absent", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_has_top_level_key(c.text, c.key), c.present) << c.label;
  }
}

struct IntegerCase {
  const char* label;
  std::string text;
  Texts entries;
  bool staged;
};

TEST(SidecarProbes, VersionTextsAndStagedPair) {
  const std::vector<IntegerCase> cases = {
      {"number 6 stages", R"({"version": 6, "layers": []})", {"6"}, true},
      {"number 7 stages", R"({"version":7})", {"7"}, true},
      {"number 5 does not", R"({"version": 5})", {"5"}, false},
      {"number 8 does not", R"({"version": 8})", {"8"}, false},
      {"number 60 does not", R"({"version": 60})", {"60"}, false},
      {"string 6 is not an integer", R"({"version": "6"})", {std::nullopt}, false},
      {"leading zero", R"({"version": 06})", {std::nullopt}, false},
      {"plain zero", R"({"version": 0})", {"0"}, false},
      {"plus sign", R"({"version": +8})", {std::nullopt}, false},
      {"negative", R"({"version": -6})", {std::nullopt}, false},
      {"fraction", R"({"version": 6.0})", {std::nullopt}, false},
      {"exponent", R"({"version": 6e0})", {std::nullopt}, false},
      {"first of 7 then 6 wins", R"({"version": 7, "version": 6})", {"7", "6"}, true},
      {"first of 5 then 6 wins", R"({"version": 5, "version": 6})", {"5", "6"}, false},
      {"first of 06 then 6 wins", R"({"version": 06, "version": 6})", {std::nullopt, "6"}, false},
      {"nested version ignored", R"({"g": {"version": 6}, "version": 5})", {"5"}, false},
      {"only nested version", R"({"g": {"version": 6}})", {}, false},
      {"escaped key", R"({"\u0076ersion": 6})", {"6"}, true},
      {"whitespace around the colon", "{\"version\"\t:\n 6\r\n}", {"6"}, true},
      {"value at the end of the text", R"({"version": 6)", {"6"}, true},
      {"array text", R"([{"version": 6}])", {}, false},
      {"empty text", "", {}, false},
      {"after the outer object", R"({"a": 1} {"version": 6})", {}, false},
      {"string holding a member-like text", R"({"a": "\",\"version\": 6"})", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_top_level_integer_texts(c.text, "version"), c.entries) << c.label;
    EXPECT_EQ(sidecar_needs_staged_pair(c.text), c.staged) << c.label;
  }
}

// Builds a random object of nested values whose member names come from a
// small set, some spelled with escapes, so the probes meet repeated, nested
// and escaped names.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string object(int depth) {
    std::string s = "{";
    const int n = pick(0, 5);
    for (int i = 0; i < n; ++i) {
      if (i) s += pick(0, 1) ? "," : " ,\n ";
      s += key();
      s += pick(0, 1) ? ":" : " : ";
      s += value(depth + 1);
    }
    return s + "}";
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string key() {
    static const char* const names[] = {"version", "layers", "groups", "a", "opening"};
    std::string name = names[pick(0, 4)];
    if (pick(0, 3) == 0) return "\"\\u00" + hex(static_cast<unsigned char>(name[0])) + name.substr(1) + "\"";
    return "\"" + name + "\"";
  }
  static std::string hex(unsigned v) {
    const char* d = "0123456789abcdef";
    return {d[v >> 4], d[v & 15]};
  }

  std::string value(int depth) {
    switch (pick(0, depth > 4 ? 3 : 5)) {
      case 0: return std::to_string(pick(0, 20));
      case 1: return pick(0, 1) ? "\"version\"" : "\"a\\\"b{[\"";
      case 2: return pick(0, 1) ? "-3" : "2.5";
      case 3: return pick(0, 1) ? "true" : "null";
      case 4: return object(depth);
      default: {
        std::string s = "[";
        const int n = pick(0, 3);
        for (int i = 0; i < n; ++i) {
          if (i) s += ",";
          s += value(depth + 1);
        }
        return s + "]";
      }
    }
  }

  std::mt19937 rng_;
};

// On well-formed text the probes agree with a full parse: a parsed object
// keeps the last of repeated members, so the probe's last entry is the one
// the parse holds.
TEST(SidecarProbes, AgreeWithFullParseOnWellFormedObjects) {
  Generator gen(20260117);
  for (int round = 0; round < 400; ++round) {
    const std::string text = gen.object(0);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    const json::Object& object = *parsed->as_object();
    for (const char* key : {"version", "layers", "groups", "opening", "absent"}) {
      const auto found = object.find(key);
      EXPECT_EQ(json_has_top_level_key(text, key), found != object.end()) << text << " key " << key;
      const Texts entries = json_top_level_integer_texts(text, key);
      if (found == object.end()) {
        EXPECT_TRUE(entries.empty()) << text;
        continue;
      }
      ASSERT_FALSE(entries.empty()) << text;
      const auto& last = entries.back();
      const auto number = found->second.is_u64() ? found->second.as_u64() : std::nullopt;
      if (number) {
        EXPECT_EQ(last, std::to_string(*number)) << text;
      } else {
        EXPECT_EQ(last, std::nullopt) << text;
      }
    }
  }
}

}  // namespace
}  // namespace orvo::engine::layers::sidecar
