#include "engine/records/regions.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/render_contract/record_test_support.h"

namespace orvo::engine::records {
namespace {

using namespace render_contract::testing_rows;

TEST(RegionRecords, Rows) {
  check_rows<std::vector<Polygon>>({
      {R"([{"points":[[0,0],[1,2.5]]},[[]]])", "", ""},
      {"[[]]", "invalid length 0, expected struct Polygon with 1 element at line 1 column 3",
       "invalid length 0, expected struct Polygon with 1 element"},
      {R"([{"points":[[1,2,3]]}])", "trailing characters at line 1 column 18",
       "invalid length 3, expected fewer elements in array"},
      {R"([{"points":[],"holes":[]}])",
       "unknown field `holes`, expected `points` at line 1 column 21",
       "unknown field `holes`, expected `points`"},
  });
  check_rows<std::vector<Region>>({
      {R"([{"x":0,"y":0,"width":0,"height":5}])", "", ""},
      {R"([{"x":-1,"y":0,"width":0,"height":5}])",
       "invalid value: integer `-1`, expected u32 at line 1 column 8",
       "invalid value: integer `-1`, expected u32"},
      {R"([[1,2,3,4,5]])", "trailing characters at line 1 column 11",
       "invalid length 5, expected fewer elements in array"},
      {R"([{"x":0,"y":0,"width":0,"height":5,"depth":1}])",
       "unknown field `depth`, expected one of `x`, `y`, `width`, `height` at line 1 column 42",
       "unknown field `depth`, expected one of `x`, `y`, `width`, `height`"},
  });
  check_rows<std::vector<Patch>>({
      {R"([{"rect":[[1,2],[3,4]],"hash":"h","bytes":"b"}])", "", ""},
      {R"([{"rect":[[1,2],[3,4,5]],"hash":"h","bytes":"b"}])",
       "trailing characters at line 1 column 22",
       "invalid length 3, expected fewer elements in array"},
      {R"([{"rect":[[1,2],[3,4]]}])", "missing field `hash` at line 1 column 23",
       "missing field `hash`"},
      {R"([{"rect":[[1,2],[3,4]],"hash":"h","data":"b"}])",
       "unknown field `data`, expected one of `rect`, `hash`, `bytes` at line 1 column 40",
       "unknown field `data`, expected one of `rect`, `hash`, `bytes`"},
      {R"({"rect":1})", "invalid type: map, expected a sequence at line 1 column 0",
       "invalid type: map, expected a sequence"},
      {"[]", "", ""},
  });
}

}  // namespace
}  // namespace orvo::engine::records
