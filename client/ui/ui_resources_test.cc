#include "client/ui/ui_resources.h"

#include <stdexcept>

#include "common/base/exit_callback.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

TEST(UiResourcesTest, FontsByIndex) {
  base::ExitCallbackStack exit_callbacks;
  UiResources& resources = UiResources::Get();
  EXPECT_FALSE(resources.GetFont(0).IsNull());
  EXPECT_FALSE(resources.GetFont(1).IsNull());
  EXPECT_NE(resources.GetFont(0).block(), resources.GetFont(1).block());
  EXPECT_THROW(resources.GetFont(2), std::out_of_range);
  EXPECT_THROW(resources.GetFont(-1), std::out_of_range);
}

TEST(UiResourcesTest, ImagesAreLoadedOnceAndOutliveTheCache) {
  ImageRef kept;
  {
    base::ExitCallbackStack exit_callbacks;
    UiResources& resources = UiResources::Get();
    ImageRef first = resources.GetImage(103);
    ImageRef second = resources.GetImage(103);
    EXPECT_EQ(first.block(), second.block());
    EXPECT_EQ(first.width(), 16);
    EXPECT_EQ(first.height(), 16);
    // A missing picture is an empty image, remembered as one.
    ImageRef missing = resources.GetImage(9999);
    EXPECT_FALSE(missing.IsNull());
    EXPECT_EQ(missing.width(), 0);
    EXPECT_EQ(resources.GetImage(9999).block(), missing.block());
    kept = first;
  }
  // The cache went with its stack; the image stays while referenced, and a
  // new cache loads it afresh.
  EXPECT_EQ(kept.width(), 16);
  EXPECT_EQ(kept.use_count(), 1);
  base::ExitCallbackStack exit_callbacks;
  EXPECT_NE(UiResources::Get().GetImage(103).block(), kept.block());
}

}  // namespace
}  // namespace ui
