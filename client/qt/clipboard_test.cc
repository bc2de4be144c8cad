#include "client/qt/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QVariant>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ui {
namespace {

constexpr char kRecords[] = "B6F791CF-EB2B-4703-8150-CD16B7757AFB";
constexpr char kObjects[] = "9421DFC9-3A96-4D54-A853-A0CDEBE7F244";

// Must stay equal to the MIME prefix followed by kObjects, or the foreign data would not count as
// the client's.
constexpr char kObjectsType[] = "application/x-client-9421DFC9-3A96-4D54-A853-A0CDEBE7F244";

// Data as another program's clipboard looks from here: every format is
// fetched from its owner on request; the fetches are counted.
class ForeignData : public QMimeData {
 public:
  // The vector is borrowed and must outlive any fetch from this object, which the clipboard owns
  // once it is set.
  explicit ForeignData(std::vector<QString>* fetched) : fetched_(fetched) {}
  QStringList formats() const override { return {"text/plain", "image/png", kObjectsType}; }
  // Answered from the list of names, so asking whether a format exists does not count as a fetch.
  bool hasFormat(const QString& type) const override { return formats().contains(type); }

 protected:
  // QMimeData::data() ends up here, which makes this the place to record a fetch.
  QVariant retrieveData(const QString& type, QMetaType) const override {
    fetched_->push_back(type);
    return QByteArray(type == kObjectsType ? "their objects" : "foreign bytes");
  }

 private:
  std::vector<QString>* fetched_;
};

TEST(ClipboardTest, WritingOneFormatKeepsTheOthers) {
  const std::string records = "two records";
  // The zero byte and 0xFF show that data is carried by length and not as text.
  const std::vector<uint8_t> objects = {0, 1, 2, 0xFF};
  ASSERT_TRUE(Clipboard::SetData(kRecords, records.data(), records.size()));
  ASSERT_TRUE(Clipboard::SetData(kObjects, objects.data(), objects.size()));

  std::vector<uint8_t> read;
  ASSERT_TRUE(Clipboard::GetData(kRecords, &read, 1024));
  EXPECT_EQ(std::string(read.begin(), read.end()), records);
  ASSERT_TRUE(Clipboard::GetData(kObjects, &read, 1024));
  EXPECT_EQ(read, objects);
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(kObjectsType));

  // Writing a format again replaces only its own bytes; an empty format
  // holds no data.
  ASSERT_TRUE(Clipboard::SetData(kRecords, "", 0));
  EXPECT_FALSE(Clipboard::GetData(kRecords, &read, 1024));
  EXPECT_TRUE(read.empty());
  // The objects have now survived a second write of the records.
  ASSERT_TRUE(Clipboard::GetData(kObjects, &read, 1024));
  EXPECT_EQ(read, objects);
}

TEST(ClipboardTest, WritingOverAnotherProgramsDataFetchesOnlyTheClientsFormats) {
  std::vector<QString> fetched;
  // SetData must see this as foreign: it is not the data SetData last stored, and ownsClipboard()
  // has to be false too, or all three formats would be copied.
  QGuiApplication::clipboard()->setMimeData(new ForeignData(&fetched));
  ASSERT_TRUE(Clipboard::SetData(kRecords, "mine", 4));
  // Three formats are offered but a single one is fetched, once.
  EXPECT_EQ(fetched, (std::vector<QString>{kObjectsType}));

  std::vector<uint8_t> read;
  ASSERT_TRUE(Clipboard::GetData(kObjects, &read, 1024));
  EXPECT_EQ(std::string(read.begin(), read.end()), "their objects");
  ASSERT_TRUE(Clipboard::GetData(kRecords, &read, 1024));
  EXPECT_EQ(std::string(read.begin(), read.end()), "mine");
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/png"));
}

TEST(ClipboardTest, RefusesMissingOversizedAndBadlyNamedData) {
  const std::vector<uint8_t> bytes(100, 7);
  ASSERT_TRUE(Clipboard::SetData(kRecords, bytes.data(), bytes.size()));
  std::vector<uint8_t> read = {1};
  // The limit is inclusive: 100 bytes pass with a limit of 100 and fail with 99, which also
  // empties the output.
  EXPECT_TRUE(Clipboard::GetData(kRecords, &read, 100));
  EXPECT_FALSE(Clipboard::GetData(kRecords, &read, 99));
  EXPECT_TRUE(read.empty());
  // A well-formed name under which nothing is stored.
  EXPECT_FALSE(Clipboard::GetData("161F9270-304E-4CB8-A485-459BA0F143B6", &read, 100));
  for (const char* bad : {"", "text/plain", "a b", "../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(Clipboard::MimeType(bad).empty());
    EXPECT_FALSE(Clipboard::SetData(bad, bytes.data(), bytes.size()));
    EXPECT_FALSE(Clipboard::GetData(bad, &read, 100));
  }
}

}  // namespace
}  // namespace ui
