#include "engine/records/sidecar_probe.h"

#include <set>
#include <string>

#include "core/json/reader.h"

namespace orvo::engine::records {

namespace {

namespace json = core::json;

struct Walk {
  json::TextReader& r;
  std::string_view named_key;
  bool section_mode;
  bool result = true;
};

struct Context {
  bool top_level = false;
  bool in_state = false;
  bool in_named = false;
};

json::Status fail(json::Error e) { return std::unexpected(std::move(e)); }

bool is_state_key(std::string_view k) { return k == "opening" || k == "retouch" || k == "redEye"; }

json::Status walk(Walk& w, const Context& c) {
  json::TextReader& r = w.r;
  const int ch = r.peek_ws();
  if (ch < 0) return fail(r.peek_error(json::syntax::eof_value));
  switch (ch) {
    case '"': {
      r.eat();
      auto s = r.parse_string();
      if (!s) return fail(s.error());
      return {};
    }
    case 't':
    case 'f':
    case 'n':
      r.eat();
      return r.parse_ident(ch == 't' ? "rue" : ch == 'f' ? "alse" : "ull");
    case '[': {
      if (auto s = r.enter(); !s) return s;
      r.eat();
      const Context child{false, c.in_state, c.in_named};
      bool first = true;
      for (;;) {
        auto more = r.has_next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto s = walk(w, child); !s) return s;
      }
      r.leave();
      return r.end_seq();
    }
    case '{': {
      if (auto s = r.enter(); !s) return s;
      r.eat();
      std::set<std::string, std::less<>> seen;
      bool first = true;
      for (;;) {
        auto key = r.next_key(first);
        if (!key) return fail(key.error());
        if (!*key) break;
        const std::string name(**key);
        if (!(c.top_level && w.section_mode && name == "version")) {
          if (!seen.insert(name).second) {
            if (!c.in_state) return fail(r.error(duplicate_state_key));
            if (c.in_named) w.result = false;
          }
        }
        Context child{false, c.in_state, c.in_named};
        if (c.top_level) {
          child.in_named = name == w.named_key;
          if (w.section_mode) child.in_state = is_state_key(name);
        } else if (c.in_named && !c.in_state && is_state_key(name)) {
          // A state section carried inside the probed section (only reachable
          // when the top-level state sections are not classified) tolerates
          // its repeats like a top-level one, and they taint the answer.
          child.in_state = true;
        }
        if (auto s = r.parse_colon(); !s) return s;
        if (auto s = walk(w, child); !s) return s;
      }
      r.leave();
      return r.end_map();
    }
    default:
      if (ch == '-' || (ch >= '0' && ch <= '9')) {
        if (ch == '-') r.eat();
        auto n = r.parse_number(ch != '-');
        if (!n) return fail(n.error());
        return {};
      }
      return fail(r.peek_error(json::syntax::expected_value));
  }
}

}  // namespace

std::expected<bool, core::json::Error> probe_sidecar_state_keys(std::string_view text,
                                                                ProbeMode mode,
                                                                std::string_view named_key) {
  json::TextReader reader(text, json::default_depth_budget);
  Walk w{reader, named_key, mode == ProbeMode::state_section};
  if (auto s = walk(w, Context{true, false, false}); !s) return std::unexpected(s.error());
  if (auto s = reader.end(); !s) return std::unexpected(s.error());
  return w.result;
}

}  // namespace orvo::engine::records
