// Fuzzes what the adjustment parameters read from outside: the first byte
// picks the reader (a Field or a Value as JSON, a skin-brush query of the
// command search, typed number text), the rest is its input. A Field or
// Value that reads is written back and must read again to the same thing;
// the text readers must give finite numbers only.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/adjust/field.h"
#include "ui/kit/numeric.h"

namespace {

namespace json = orvo::core::json;
namespace adjust = orvo::ui::adjust;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto f = json::read_text<adjust::Field>(text)) {
        auto again = json::read_text<adjust::Field>(json::write_text(*f));
        check(again && *again == *f);
        f->id_text();
        adjust::RenderContractParams p;
        f->write(p, f->read(p) + 1);
      }
      break;
    case 1:
      if (auto v = json::read_text<adjust::Value>(text)) {
        auto again = json::read_text<adjust::Value>(json::write_text(*v));
        check(again && again->field == v->field && again->mode == v->mode);
        v->resolve(0);
      }
      break;
    case 2:
      if (auto q = adjust::parse_skin_brush_query(text)) check(std::isfinite(q->number));
      break;
    default:
      if (auto n = orvo::ui::kit::numeric_input_filter(text)) check(std::isfinite(*n));
      break;
  }
  return 0;
}
