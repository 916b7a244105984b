#include "core/embed.h"

#include <gtest/gtest.h>

ORVO_DECLARE_EMBEDDED(orvo_test_embed_sample);

TEST(Embed, ExposesTheFileBytes) {
  EXPECT_EQ(ORVO_EMBEDDED(orvo_test_embed_sample), "hello\n");
}
