/*
 * Checks the wording of the deletion question and the answer passed back, on a store with groups 1
 * to 3. The confirm box is replaced by one that records the text and returns a set answer, so no
 * window is needed. Id 7 is never inserted and plays the object that is gone.
 */
#include "client/app/chosen_object.h"

#include <string>
#include <vector>

#include "client/app/edit_prompts.h"
#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace app {
namespace {

// The question before a deletion names how many of the chosen objects are
// still there and the first of those; with none left nothing is asked.
TEST(ChosenObjectTest, TheDeletionQuestionNamesHowManyAreLeftAndTheFirst) {
  model::TestConfigStore store;
  for (const int32_t id : {1, 2, 3}) {
    auto group = model::MakeRecord<model::GroupRecord>(id);
    group.name.Set("ТК1 " + std::to_string(id));
    store.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
  }
  store.OnLoaded();
  const auto name_of = [&](model::RowRef object) {
    return store.GetObjectName(object.kind, object.id);
  };
  const model::RowRef one{model::TABLE_GROUP, 1}, two{model::TABLE_GROUP, 2},
      gone{model::TABLE_GROUP, 7};
  struct Case {
    const char* what;
    std::vector<model::RowRef> chosen;
    const char* question;  // null: none asked
  };
  // In "two", id 2 is chosen before id 1, so the name follows the order of choosing. In "the first
  // gone", 7 is skipped, which leaves a count of 2 and the name of id 1.
  const Case kCases[] = {
      {"one", {two}, "Удалить выбранную запись: ТК1 2?"},
      {"two", {two, one}, "Удалить выбранные записи (2): ТК1 2, …?"},
      {"the first gone", {gone, one, two}, "Удалить выбранные записи (2): ТК1 1, …?"},
      {"one left", {one, gone}, "Удалить выбранную запись: ТК1 1?"},
      {"none left", {gone}, nullptr},
  };
  // Both answers are run: the result must follow the box when it asks, and be true under either
  // when it does not.
  for (const bool answer : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (answer ? ", OK" : ", Cancel"));
      std::vector<std::string> asked;
      SetConfirmBox([&](const std::string& text, const std::string& caption) {
        asked.push_back(text);
        EXPECT_EQ(caption, "Удаление");
        return answer;
      });
      const bool go = AskToDeleteChosen(&store, c.chosen, name_of, "Удаление");
      if (c.question == nullptr) {
        EXPECT_TRUE(asked.empty());
        EXPECT_TRUE(go);  // the deletion tells what has gone
      } else {
        EXPECT_EQ(asked, std::vector<std::string>{c.question});
        EXPECT_EQ(go, answer);
      }
    }
  }
  // The last box holds references to locals of the ended loop, so it is taken out before anything
  // else can ask.
  SetConfirmBox(nullptr);
}

}  // namespace
}  // namespace app
