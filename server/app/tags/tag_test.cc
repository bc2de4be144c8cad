/*
 * Drives a tag through scripted channel records, manual values, sweeps and configuration edits,
 * and compares what its host and observer hear with expected text. The fixture holds a fake clock,
 * a configuration store, a fake host and a recording observer; host, channels and observer write
 * into one shared log, so the order of events, archived values, channel openings and deletions is
 * itself checked. The table kCases covers value processing with a new tag per case; the later
 * tests cover received times, reconfiguring, closing, feedback, manual holds and disconnecting.
 * Making a tag already logs its channel openings, which several tests take out first.
 */
#include "server/app/tags/tag.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "testing/fake_file_time.h"
#include "testing/item_test_support.h"

namespace tags {
namespace {

using model::TVQ;

// The expected texts spell these bits in hex: kBad reads 0x1, kBackup 0x8, kOffline 0x20 and
// kSimulated 0x100. Several bits in one qualifier add up, as in 0x403 for a bad manual sporadic
// value.
constexpr uint32_t kBad = model::QUALITY_BAD;
constexpr uint32_t kBackup = model::QUALITY_BACKUP;
constexpr uint32_t kOffline = model::QUALITY_OFFLINE;
constexpr uint32_t kSimulated = model::QUALITY_SIMULATED;
// The marker for "no value" is not the same as NaN: the marker prints as "none", while a NaN is a
// value that gets committed, prints as "nan" and is flagged bad.
constexpr double kNone = model::kNoValue;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Every time in these tests is a number of seconds after kEpoch; 0 is the
// file time 0 (no time).
constexpr base::FileTime kEpoch = 134116992000000000ULL;
// Because 0 is reserved for "no time", the moment kEpoch itself cannot be written with this
// helper.
base::FileTime At(int64_t seconds) {
  return seconds == 0 ? 0 : kEpoch + seconds * base::kFileTimePerSecond;
}
std::string TimeText(base::FileTime time) {
  if (time == 0) return "0";
  // The difference is made signed before the division, so a time before kEpoch prints as negative
  // seconds; fractions of a second are cut off.
  return std::to_string(static_cast<int64_t>(time - kEpoch) /
                        static_cast<int64_t>(base::kFileTimePerSecond));
}
// The marker is tested before formatting, since %g would print it as an ordinary number. %g keeps
// six significant digits, so expected values must be short enough to survive that.
std::string ValueText(double value) {
  if (model::IsNoValue(value)) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
// "value qualifier @time", as the log lines and the current value read.
std::string TvqText(const TVQ& tvq) {
  char qualifier[16];
  std::snprintf(qualifier, sizeof qualifier, "0x%" PRIx32, tvq.qualifier);
  return ValueText(tvq.value) + " " + qualifier + " @" + TimeText(tvq.time);
}

using Log = std::vector<std::string>;

// A channel the test pushes records into; its deletion is logged.
class TagFakeChannel : public devices::ChannelSource {
 public:
  // The log is borrowed and must outlive the channel, whose destructor still writes to it.
  TagFakeChannel(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
  ~TagFakeChannel() override { log_->push_back("deleted " + name_); }

  // The last field, the collection time, is 0: the record does not say when it was received, so
  // the tag falls back on the clock. Tests that need a received time call Update directly.
  void Push(double value, uint32_t qualifier, base::FileTime time) {
    Update(TVQ{value, qualifier, time, 0});
  }

 private:
  std::string name_;
  Log* log_;
};

// Opens the channel texts it knows (others throw), hands out simulated
// channels, and logs events and archived values as "event 0x5" and
// "archive 95 0x2000 @10".
class TagFakeHost : public TagHost {
 public:
  explicit TagFakeHost(Log* log) : log_(log) {}
  virtual ~TagFakeHost() = default;

  void RaiseEvent(Tag*, uint32_t change_mask, const TVQ&) override {
    char line[32];
    std::snprintf(line, sizeof line, "event 0x%" PRIx32, change_mask);
    log_->push_back(line);
  }
  std::unique_ptr<devices::ChannelSource> OpenChannel(std::string_view text) override {
    // The throw stands for a text that cannot be opened; the tag is expected to absorb it and go
    // on without that channel. Nothing is logged on this path, as "open" is written in Make.
    if (text != "main" && text != "backup" && text != "other")
      throw std::runtime_error("no such channel");
    return Make(std::string(text));
  }
  std::unique_ptr<devices::ChannelSource> CreateSimulatedChannel(int32_t signal_id) override {
    return Make("sim " + std::to_string(signal_id));
  }
  void ArchiveValue(Tag*, const TVQ& tvq) override {
    // Holds for records pushed without a collection time, which get the clock's present. A test
    // that supplies its own received times needs a host that overrides this method.
    EXPECT_EQ(tvq.collection_time, base::FileTimeNow());
    archived.push_back(tvq);
    log_->push_back("archive " + TvqText(tvq));
  }
  // The number after "#" is the count the tag passes in, so a test can see that drops add up
  // across pushes.
  void ReentryDropped(Tag*, const TVQ& record, uint64_t drops) override {
    log_->push_back("dropped " + TvqText(record) + " #" + std::to_string(drops));
  }

  std::vector<TVQ> archived;

 private:
  std::unique_ptr<devices::ChannelSource> Make(std::string name) {
    log_->push_back("open " + name);
    return std::make_unique<TagFakeChannel>(std::move(name), log_);
  }

  Log* log_;
};

class RecordingObserver : public TagObserver {
 public:
  explicit RecordingObserver(Log* log) : log_(log) {}
  // Values are kept apart from the log, so that a committed value shows up there once, through the
  // host's archive line, and can be compared with the archived list afterwards.
  void OnValue(Tag*, const TVQ& tvq) override { values.push_back(tvq); }
  void OnClosed(Tag*) override { log_->push_back("observer closed"); }

  std::vector<TVQ> values;

 private:
  Log* log_;
};

// The fields of a TS or TIT row that processing reads; the rest default.
struct RowSpec {
  // The defaults describe a TIT row with one channel, no conversion, no limits and no staleness.
  // Setting conversion to 1 alone maps the range 4..20 onto 0..100: raw 12 gives (12 - 4) / 16 *
  // 100 = 50.
  model::TableKind kind = model::TABLE_TIT;
  const char* c1 = "main";
  const char* c2 = "";
  uint8_t inversion = 0;
  uint8_t conversion = 0;
  double eu_lo = 0, eu_hi = 100, ir_lo = 4, ir_hi = 20;
  double lim_lolo = kNone, lim_lo = kNone, lim_hi = kNone, lim_hihi = kNone;
  uint32_t stale_period = 0;
  uint8_t locked = 0;
  bool simulate = false;
};

// A configuration with TS and TIT rows, and the wall clock at At(100).
class TagFixture : public ::testing::Test {
 protected:
  // The host and the observer keep the address of log_, which is declared before them and so is
  // built earlier and destroyed later.
  TagFixture() : clock_(At(100)), host_(&log_), observer_(&log_) {}

  // Builds both record kinds but fills and inserts just the one the spec names. The tag fields
  // common to both kinds are then set through one pointer. The id must be new to the table, which
  // last_id_ provides.
  model::ObjectTreeNode* AddRow(int32_t id, const RowSpec& spec) {
    model::TagRecord* tag = nullptr;
    model::TsRecord ts = model::MakeRecord<model::TsRecord>(id);
    model::TitRecord tit = model::MakeRecord<model::TitRecord>(id);
    if (spec.kind == model::TABLE_TS) {
      ts.inversion = spec.inversion;
      tag = &ts.tag;
    } else {
      tit.conversion = spec.conversion;
      tit.eu_lo = spec.eu_lo;
      tit.eu_hi = spec.eu_hi;
      tit.ir_lo = spec.ir_lo;
      tit.ir_hi = spec.ir_hi;
      tit.lim_lolo = spec.lim_lolo;
      tit.lim_lo = spec.lim_lo;
      tit.lim_hi = spec.lim_hi;
      tit.lim_hihi = spec.lim_hihi;
      tag = &tit.tag;
    }
    tag->c1_item.Set(spec.c1);
    tag->c2_item.Set(spec.c2);
    // The cast lets a case write 0xFFFFFFFF, which becomes -1 in the signed type; the table
    // expects it to mean "never stale", like 0.
    tag->stale_period = static_cast<int32_t>(spec.stale_period);
    tag->locked = spec.locked;
    tag->simulate = spec.simulate;
    // This fixed signal is why the first simulated channel appears in the log as "sim 7".
    tag->simulation_signal = 7;
    model::ConfigTable& table = store_.schema().GetTable(spec.kind);
    // The two record pointers have no common type, so one is cast to const void* to make the
    // conditional expression compile.
    table.InsertRow(spec.kind == model::TABLE_TS ? static_cast<const void*>(&ts) : &tit);
    return store_.FindTree(spec.kind)->FindNode({spec.kind, id});
  }

  // The observer is set before Configure, so it also hears a value committed while configuring,
  // such as the "none 0x80 @0" of a tag with a stale period. Forcing makes the new tag evaluate
  // itself at once.
  std::unique_ptr<Tag> MakeTag(const RowSpec& spec) {
    auto tag = std::make_unique<Tag>(&host_, AddRow(++last_id_, spec));
    tag->set_observer(&observer_);
    tag->Configure(spec.simulate, /*force=*/true);
    return tag;
  }

  // The downcast holds because the fake hosts hand out this channel type alone. Index 0 is the
  // main or simulated channel and 1 the backup; the result is null where the tag has no channel,
  // so it may not be pushed to then.
  TagFakeChannel* Channel(const Tag& tag, int index) {
    return static_cast<TagFakeChannel*>(tag.channel(index));
  }

  test_support::FakeFileTime clock_;
  model::TestConfigStore store_;
  Log log_;
  TagFakeHost host_;
  RecordingObserver observer_;
  int32_t last_id_ = 0;
};

// One thing done to a tag in a case.
struct Step {
  // Each operation reads only some of the fields: kPush all of them, kManual all but index, kNow
  // the time, kSetQualifier the qualifier, and kSweep and kReevaluate none.
  enum Op { kPush, kManual, kSweep, kNow, kSetQualifier, kReevaluate } op;
  int index = 0;
  double value = 0;
  uint32_t qualifier = 0;
  int64_t time = 0;  // seconds after kEpoch; 0: no time
};
Step Push(int index, double value, uint32_t qualifier, int64_t time) {
  return {Step::kPush, index, value, qualifier, time};
}
// The qualifier prints as 0x402: 0x2 for manual and 0x400 for sporadic. The index is just a
// filler, since the runner passes -1 as the source itself.
Step Manual(double value, int64_t time) {
  return {Step::kManual, -1, value, model::QUALITY_MANUAL | model::QUALITY_SPORADIC, time};
}
Step Sweep() { return {Step::kSweep}; }
Step Now(int64_t time) { return {Step::kNow, 0, 0, 0, time}; }
Step SetQualifier(uint32_t qualifier) { return {Step::kSetQualifier, 0, 0, qualifier}; }
Step Reevaluate() { return {Step::kReevaluate}; }

// One row of the table: the tag's configuration, the steps done to it, and what must be heard and
// remain afterwards.
struct Case {
  const char* name;
  RowSpec row;
  std::vector<Step> steps;
  // What the host heard from the configuring on (the tag re-evaluates its
  // channels when it is configured).
  Log log;
  // The current value afterwards, and its change time.
  const char* current;
  // The time of the last current record that changed the value or the qualifier. Two records at 10
  // and 20 that both give "none 0x200" leave it at 10, though the current value reads @20; a
  // record that just adds the bad bit does move it.
  int64_t change_time;
};

const RowSpec kTs{.kind = model::TABLE_TS};
const RowSpec kTit{};

// In the logs an event comes before the archive line of the value that raised it, and a TIT value
// that moves within one limit state raises none. Staleness is judged by age against the clock:
// with a period of 10 at 100, a value of 90 is 10 old and stale, one of 91 is fresh until the
// clock reaches 101. With two channels, a good backup takes over from a bad main with event 0x100,
// further bad main records archive nothing, and a good main takes the tag back with another 0x100.
const Case kCases[] = {
    // Conversion.
    {"TS: a non-zero raw value is 1",
     kTs,
     {Push(0, 7, 0, 10), Push(0, 0, 0, 20), Push(0, -0.5, 0, 30)},
     {"event 0x1", "archive 1 0x0 @10", "event 0x1", "archive 0 0x0 @20", "event 0x1",
      "archive 1 0x0 @30"},
     "1 0x0 @30",
     30},
    {"TS: INVERSION",
     {.kind = model::TABLE_TS, .inversion = 1},
     {Push(0, 0, 0, 10), Push(0, 7, 0, 20)},
     {"event 0x1", "archive 1 0x0 @10", "event 0x1", "archive 0 0x0 @20"},
     "0 0x0 @20",
     20},
    {"TS: simulated values ignore INVERSION and switch at 0.5",
     {.kind = model::TABLE_TS, .inversion = 1},
     {Push(0, 0.5, kSimulated, 10), Push(0, 0.49, kSimulated, 20)},
     {"event 0x1", "archive 1 0x100 @10", "event 0x1", "archive 0 0x100 @20"},
     "0 0x100 @20",
     20},
    {"TIT: CONVERSION 0 keeps the raw value",
     {.conversion = 0},
     {Push(0, 12, 0, 10)},
     {"archive 12 0x0 @10"},
     "12 0x0 @10",
     10},
    {"TIT: CONVERSION 255 keeps the raw value",
     {.conversion = 255},
     {Push(0, 12, 0, 10)},
     {"archive 12 0x0 @10"},
     "12 0x0 @10",
     10},
    {"TIT: CONVERSION 1 scales IR onto EU without clamping",
     {.conversion = 1},
     {Push(0, 12, 0, 10), Push(0, 24, 0, 20), Push(0, 0, 0, 30)},
     {"archive 50 0x0 @10", "archive 125 0x0 @20", "archive -25 0x0 @30"},
     "-25 0x0 @30",
     30},
    {"TIT: a simulated value spans EU, whatever the conversion",
     {.conversion = 1, .eu_lo = -100, .eu_hi = 100},
     {Push(0, 0.25, kSimulated, 10)},
     {"archive -50 0x100 @10"},
     "-50 0x100 @10",
     10},
    {"TIT: an empty input range with CONVERSION set gives no value, MISCONFIGURED",
     {.conversion = 1, .ir_lo = 5, .ir_hi = 5},
     {Push(0, 12, 0, 10), Push(0, 13, 0, 20)},
     {"archive none 0x200 @10", "archive none 0x200 @20"},
     "none 0x200 @20",
     10},
    {"TIT: an empty input range without CONVERSION is harmless",
     {.conversion = 0, .ir_lo = 5, .ir_hi = 5},
     {Push(0, 12, 0, 10)},
     {"archive 12 0x0 @10"},
     "12 0x0 @10",
     10},
    {"a raw no-value keeps the current value",
     {.conversion = 1},
     {Push(0, 12, 0, 10), Push(0, kNone, kBad, 20)},
     {"archive 50 0x0 @10", "archive 50 0x1 @20"},
     "50 0x1 @20",
     20},

    // Limits.
    {"TIT: LOLO is checked before LO, comparisons are strict",
     {.lim_lolo = 5, .lim_lo = 10},
     {Push(0, 4, 0, 10), Push(0, 7, 0, 20), Push(0, 10, 0, 30), Push(0, 5, 0, 40)},
     {"event 0x5", "archive 4 0x3000 @10", "event 0x5", "archive 7 0x1000 @20", "event 0x5",
      "archive 10 0x0 @30", "event 0x5", "archive 5 0x1000 @40"},
     "5 0x1000 @40",
     40},
    {"TIT: HIHI is checked before HI",
     {.lim_hi = 90, .lim_hihi = 95},
     {Push(0, 96, 0, 10), Push(0, 95, 0, 20), Push(0, 90, 0, 30), Push(0, 91, 0, 40)},
     {"event 0x5", "archive 96 0x4000 @10", "event 0x5", "archive 95 0x2000 @20", "event 0x5",
      "archive 90 0x0 @30", "event 0x5", "archive 91 0x2000 @40"},
     "91 0x2000 @40",
     40},
    {"TIT: the tag's limit state replaces the channel's bits 12-14",
     {.lim_hi = 90},
     {Push(0, 50, 0x7000, 10), Push(0, 51, 0x7000, 20)},
     {"archive 50 0x0 @10", "archive 51 0x0 @20"},
     "51 0x0 @20",
     20},
    {"TS: limits take no part",
     {.kind = model::TABLE_TS},
     {Push(0, 1, 0x3000, 10)},
     {"event 0x1", "archive 1 0x0 @10"},
     "1 0x0 @10",
     10},

    // Staleness (the clock stands at 100).
    {"stale exactly at STALE_PERIOD, and by the sweep",
     {.stale_period = 10},
     {Push(0, 50, 0, 90), Push(0, 51, 0, 91), Sweep(), Now(101), Sweep(), Sweep()},
     {"archive none 0x80 @0", "archive 50 0x80 @90", "archive 51 0x0 @91",
      "archive 51 0x80 @91"},
     "51 0x80 @91",
     91},
    {"a value without any time is stale",
     {.stale_period = 10},
     {Push(0, 50, 0, 0)},
     {"archive none 0x80 @0", "archive 50 0x80 @0"},
     "50 0x80 @0",
     0},
    {"STALE_PERIOD 0: never stale",
     {.stale_period = 0},
     {Push(0, 50, 0, 1), Sweep()},
     {"archive 50 0x0 @1"},
     "50 0x0 @1",
     1},
    {"STALE_PERIOD 0xFFFFFFFF: never stale",
     {.stale_period = 0xFFFFFFFF},
     {Push(0, 50, 0, 1), Sweep()},
     {"archive 50 0x0 @1"},
     "50 0x0 @1",
     1},
    {"manual values never go stale",
     {.stale_period = 10},
     {Manual(5, 1), Sweep(), Now(1000), Sweep()},
     {"archive none 0x80 @0", "event 0x21", "archive 5 0x402 @1"},
     "5 0x402 @1",
     1},

    // Main and backup channels.
    {"main BAD and backup good: the backup is processed, the main only re-evaluates",
     {.c1 = "main", .c2 = "backup"},
     {Push(0, 10, kBad, 10), Push(1, 20, kBackup, 11), Push(0, 30, kBad, 12),
      Push(0, 40, 0, 13)},
     {"archive 10 0x1 @10", "event 0x100", "archive 20 0x8 @11", "event 0x100",
      "archive 40 0x0 @13"},
     "40 0x0 @13",
     13},
    {"a SPORADIC bit is dropped when the tag re-evaluates",
     {.c1 = "main", .c2 = "backup"},
     {Push(0, 10, model::QUALITY_SPORADIC, 10), Reevaluate()},
     {"archive 10 0x400 @10", "archive 10 0x0 @10"},
     "10 0x0 @10",
     10},

    // Quality flags the tag sets.
    {"both channels OFFLINE: OFFLINE, value and time kept",
     {.c1 = "main", .c2 = "backup"},
     {Push(0, 10, 0, 10), Push(0, 11, kOffline, 11), Push(1, 20, kOffline, 12)},
     {"archive 10 0x0 @10", "archive 10 0x20 @10"},
     "10 0x20 @10",
     10},
    {"no channel at all: MISCONFIGURED",
     {.c1 = "", .c2 = ""},
     {},
     {"archive none 0x200 @0"},
     "none 0x200 @0",
     0},
    {"a channel text that cannot be opened gives no channel",
     {.c1 = "nowhere"},
     {},
     {"archive none 0x200 @0"},
     "none 0x200 @0",
     0},
    {"a locked tag takes only manual values and ignores SetQualifier",
     {.stale_period = 10, .locked = 1},
     {Push(0, 10, 0, 10), SetQualifier(kOffline), Sweep(), Manual(5, 20), Push(0, 11, 0, 30),
      Now(1000), Sweep()},
     {"event 0x21", "archive 5 0x402 @20"},
     "5 0x402 @20",
     20},
    {"LOCKED 255 is not locked",
     {.locked = 255},
     {Push(0, 10, 0, 10), SetQualifier(kOffline)},
     {"archive 10 0x0 @10", "archive 10 0x20 @10"},
     "10 0x20 @10",
     10},
    {"SetQualifier with the current qualifier does nothing",
     kTit,
     {Push(0, 10, 0, 10), SetQualifier(0)},
     {"archive 10 0x0 @10"},
     "10 0x0 @10",
     10},

    // The change mask.
    {"a manual value sets 0x20 and 0x1; a channel value replacing it only 0x20",
     kTs,
     {Push(0, 1, 0, 10), Manual(1, 20), Push(0, 1, 0, 30)},
     {"event 0x1", "archive 1 0x0 @10", "event 0x21", "archive 1 0x402 @20", "event 0x20",
      "archive 1 0x0 @30"},
     "1 0x0 @30",
     30},
    {"TS: an unchanged manual NaN is no change of value, and bad",
     kTs,
     {Manual(kNan, 10), Manual(kNan, 20)},
     {"event 0x21", "archive nan 0x403 @10", "archive nan 0x403 @20"},
     "nan 0x403 @20",
     10},
    {"TIT: an unchanged NaN is not committed again, and bad",
     kTit,
     {Push(0, kNan, 0, 10), Push(0, kNan, 0, 10)},
     {"archive nan 0x1 @10"},
     "nan 0x1 @10",
     10},
    {"TIT: infinities are bad, a finite value after them good",
     kTit,
     {Push(0, kInf, 0, 10), Manual(-kInf, 20), Push(0, 5, 0, 30)},
     {"archive inf 0x1 @10", "event 0x21", "archive -inf 0x403 @20", "event 0x20",
      "archive 5 0x0 @30"},
     "5 0x0 @30",
     30},

    // Times.
    {"a late value is committed against the current one but does not become current",
     {.lim_hi = 90},
     {Push(0, 50, 0, 20), Push(0, 95, 0, 10), Push(0, 60, 0, 30)},
     {"archive 50 0x0 @20", "event 0x5", "archive 95 0x2000 @10", "archive 60 0x0 @30"},
     "60 0x0 @30",
     30},
    {"a value without time takes the current value's time",
     kTit,
     {Push(0, 50, 0, 20), Push(0, 60, 0, 0)},
     {"archive 50 0x0 @20", "archive 60 0x0 @20"},
     "60 0x0 @20",
     20},
    {"an equal time becomes current",
     kTs,
     {Push(0, 1, 0, 20), Push(0, 0, 0, 20)},
     {"event 0x1", "archive 1 0x0 @20", "event 0x1", "archive 0 0x0 @20"},
     "0 0x0 @20",
     20},
};

class TagValueProcessingTest : public TagFixture {};

// Runs each case on a tag of its own, then compares the log, the current value and the change
// time.
TEST_F(TagValueProcessingTest, ProcessesValues) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the clock and the records are reset here; a kNow step would
    // otherwise leave its time to the next case. This comes before MakeTag, so that values
    // committed while configuring count.
    test_support::FakeFileTime::Set(At(100));
    log_.clear();
    host_.archived.clear();
    observer_.values.clear();
    std::unique_ptr<Tag> tag = MakeTag(c.row);

    for (const Step& step : c.steps) {
      switch (step.op) {
        case Step::kPush:
          Channel(*tag, step.index)->Push(step.value, step.qualifier, At(step.time));
          break;
        case Step::kManual:
          // Source index -1 marks a value that comes from no channel, which is how a manual value
          // enters.
          tag->ProcessValue(TVQ{step.value, step.qualifier, At(step.time), 0}, -1);
          break;
        case Step::kSweep:
          tag->SweepStale(base::FileTimeNow());
          break;
        case Step::kNow:
          test_support::FakeFileTime::Set(At(step.time));
          break;
        case Step::kSetQualifier:
          tag->SetQualifier(step.qualifier);
          break;
        case Step::kReevaluate:
          tag->Reevaluate();
          break;
      }
    }
    // The channels' opening is not what these cases check.
    Log heard;
    // rfind with position 0 can match at the start of the line alone, so this is a prefix test.
    for (const std::string& line : log_)
      if (line.rfind("open ", 0) != 0) heard.push_back(line);
    EXPECT_EQ(heard, c.log);
    EXPECT_EQ(TvqText(tag->current()), c.current);
    EXPECT_EQ(tag->change_time(), At(c.change_time));
    // The observer hears every committed value, late ones included.
    ASSERT_EQ(observer_.values.size(), host_.archived.size());
    // The sizes were asserted equal above, so one index is valid for both lists.
    for (size_t i = 0; i < observer_.values.size(); ++i)
      EXPECT_EQ(TvqText(observer_.values[i]), TvqText(host_.archived[i]));
    // Detached before the tag is destroyed at the end of the iteration, so that its closing is not
    // reported to the shared observer.
    tag->set_observer(nullptr);
  }
}

// A record that carries the moment its channel received it (its collection
// time) is stamped with that moment and judged stale against it; without
// one the clock (At(100)) gives the present.
TEST_F(TagValueProcessingTest, TheMomentAChannelReceivedARecordIsThePresent) {
  // Archives what it is given, whatever its collection time.
  class AnyMomentHost : public TagFakeHost {
   public:
    using TagFakeHost::TagFakeHost;
    // Replaces the base's check against the clock, which would fail for records that bring their
    // own received time.
    void ArchiveValue(Tag*, const TVQ& tvq) override { archived.push_back(tvq); }
  };
  struct MomentCase {
    const char* name;
    int64_t time;
    int64_t received;  // 0: none given
    int64_t collected;
    const char* committed;
  };
  // The stale period is 20. By the clock a value of 85 is 15 old and fresh, but received at 110 it
  // is 25 old and stale. The last row is the reverse: 75 received at 90 is 15 old and fresh,
  // though the clock would make it 25.
  const MomentCase kMoments[] = {
      {"none given: the clock's", 85, 0, 100, "42 0x0 @85"},
      {"given: stale at it, not by the clock", 85, 110, 110, "42 0x80 @85"},
      {"given: fresh at it", 95, 110, 110, "42 0x0 @95"},
      {"given before the clock's: fresh at it, not by the clock", 75, 90, 90, "42 0x0 @75"},
  };
  AnyMomentHost host(&log_);
  for (const MomentCase& c : kMoments) {
    SCOPED_TRACE(c.name);
    // Built by hand because MakeTag would bind the tag to the fixture's host, with its collection
    // time check.
    Tag tag(&host, AddRow(++last_id_, {.stale_period = 20}));
    tag.set_observer(&observer_);
    tag.Configure(false, /*force=*/true);
    // Configuring has already committed a stale "no value", so both lists are emptied to leave
    // just the record under test.
    host.archived.clear();
    observer_.values.clear();
    Channel(tag, 0)->Update(TVQ{42, 0, At(c.time), At(c.received)});
    ASSERT_EQ(host.archived.size(), 1u);
    ASSERT_EQ(observer_.values.size(), 1u);
    // The host and the observer must have been given the same value and the same collection time.
    for (const TVQ& committed : {host.archived[0], observer_.values[0]}) {
      EXPECT_EQ(TvqText(committed), c.committed);
      EXPECT_EQ(committed.collection_time, At(c.collected));
    }
    tag.set_observer(nullptr);
  }
}

class TagChannelsTest : public TagFixture {
 protected:
  // Changes a text or number field of the tag's row, as an edit would.
  void SetText(const Tag& tag, uint8_t field_id, const char* text) {
    // The edit goes to the store; the tests then call Configure to make the tag act on it.
    model::FieldValueList values(*model::FindRecordType(tag.kind()));
    values.SetText(field_id, text);
    store_.ApplyRowUpdate(tag.kind(), tag.id(), values.values());
  }
  void SetSignal(const Tag& tag, int32_t signal) {
    model::FieldValueList values(*model::FindRecordType(tag.kind()));
    values.SetValue(kSimulationSignal, signal);
    store_.ApplyRowUpdate(tag.kind(), tag.id(), values.values());
  }
  // Returns the lines since the last call and leaves the log empty. log_ itself stays in place, so
  // the pointers held by the host, channels and observer remain valid.
  Log TakeLog() { return std::exchange(log_, {}); }

  // Field numbers in the tag's record type; they must match its definition, since the value lists
  // address fields by number.
  static constexpr uint8_t kC1Item = 50;
  static constexpr uint8_t kC2Item = 53;
  static constexpr uint8_t kSimulationSignal = 97;
};

// Follows one tag through successive configurations and checks that a channel is replaced only
// when its own text, the signal or the simulation mode changed.
TEST_F(TagChannelsTest, ConfigureOpensWhatChanged) {
  std::unique_ptr<Tag> tag = MakeTag({.c1 = "main", .c2 = "backup"});
  EXPECT_EQ(TakeLog(), (Log{"open main", "open backup"}));

  tag->Configure(false, false);
  EXPECT_EQ(TakeLog(), Log{});

  SetText(*tag, kC2Item, "other");
  tag->Configure(false, false);
  // The replacement is opened before the old channel is deleted, and the unchanged main channel is
  // left alone.
  EXPECT_EQ(TakeLog(), (Log{"open other", "deleted backup"}));

  // Simulation replaces both channels; texts no longer count.
  tag->Configure(true, false);
  EXPECT_TRUE(tag->simulating());
  // Entering simulation has the opposite order: both old channels go first, then one simulated
  // channel is opened in slot 0.
  EXPECT_EQ(TakeLog(), (Log{"deleted main", "deleted other", "open sim 7"}));
  tag->Configure(true, false);
  EXPECT_EQ(TakeLog(), Log{});
  SetSignal(*tag, 8);
  tag->Configure(true, false);
  EXPECT_EQ(TakeLog(), (Log{"deleted sim 7", "open sim 8"}));
  EXPECT_EQ(tag->channel(1), nullptr);

  tag->Configure(false, false);
  EXPECT_FALSE(tag->simulating());
  EXPECT_EQ(TakeLog(), (Log{"deleted sim 8", "open main", "open other"}));

  // A text that cannot be opened drops the channel it replaces.
  SetText(*tag, kC1Item, "nowhere");
  tag->Configure(false, false);
  EXPECT_EQ(tag->channel(0), nullptr);
  // No value is archived, as the backup channel remains and the tag is still configured.
  EXPECT_EQ(TakeLog(), (Log{"deleted main"}));

  // The last channel's source goes away: the tag deletes it and has none.
  Channel(*tag, 1)->NotifyClosed();
  // The tag deletes the channel from within that channel's own NotifyClosed call, so the pointer
  // may not be used afterwards. With both slots empty the tag turns MISCONFIGURED.
  EXPECT_EQ(tag->channel(1), nullptr);
  EXPECT_EQ(TakeLog(), (Log{"deleted other", "archive none 0x200 @0"}));
}

TEST_F(TagChannelsTest, RestoresWithoutCommittingAndClosesObserverFirst) {
  std::unique_ptr<Tag> tag = MakeTag(kTit);
  TakeLog();
  // The change time is given separately and need not match the value's time: here 40 against 50.
  tag->RestoreValue(TVQ{42, model::QUALITY_BAD, At(50), At(60)}, At(40));
  EXPECT_EQ(TvqText(tag->current()), "42 0x1 @50");
  EXPECT_EQ(tag->change_time(), At(40));
  EXPECT_TRUE(observer_.values.empty());

  tag.reset();
  // The observer is told while the tag still has its channels; they are deleted after that.
  EXPECT_EQ(TakeLog(), (Log{"observer closed", "deleted main"}));
}

// Hands every committed value, plus one, to a channel: what the items that
// follow a tag do for a tag whose channel text is a formula over it.
class ForwardingObserver : public TagObserver {
 public:
  explicit ForwardingObserver(TagFakeChannel* target) : target_(target) {}
  // Pushes from inside the tag's commit, which is what makes a loop re-enter a tag that has not
  // finished yet.
  void OnValue(Tag*, const TVQ& tvq) override { target_->Push(tvq.value + 1, 0, tvq.time); }
  void OnClosed(Tag*) override {}

 private:
  TagFakeChannel* target_;
};

TEST_F(TagChannelsTest, AValueThatComesBackWhileTheTagCommitsIsDropped) {
  // A = B + 1 and B = A + 1.
  std::unique_ptr<Tag> a = MakeTag(kTit);
  std::unique_ptr<Tag> b = MakeTag(kTit);
  ForwardingObserver to_b(Channel(*b, 0));
  ForwardingObserver to_a(Channel(*a, 0));
  a->set_observer(&to_b);
  b->set_observer(&to_a);
  TakeLog();
  // Tag a commits 1 and its observer pushes 2 into b; b commits and pushes 3 back into a, which is
  // still committing 1 and drops it. Without that guard the two would call each other without end.
  Channel(*a, 0)->Push(1, 0, At(10));
  EXPECT_EQ(TakeLog(), (Log{"archive 1 0x0 @10", "archive 2 0x0 @10", "dropped 3 0x0 @10 #1"}));
  EXPECT_EQ(TvqText(a->current()), "1 0x0 @10");
  EXPECT_EQ(TvqText(b->current()), "2 0x0 @10");

  // The next value goes round once more, and no further.
  Channel(*a, 0)->Push(10, 0, At(20));
  // The drop count belongs to the tag and goes on from the first round, hence #2.
  EXPECT_EQ(TakeLog(),
            (Log{"archive 10 0x0 @20", "archive 11 0x0 @20", "dropped 12 0x0 @20 #2"}));

  // A tag that follows itself (C1_ITEM "TIT.13+1" on TIT 13) and takes a
  // manual value.
  std::unique_ptr<Tag> self = MakeTag(kTit);
  ForwardingObserver to_self(Channel(*self, 0));
  self->set_observer(&to_self);
  TakeLog();
  self->ProcessValue(TVQ{5, model::QUALITY_MANUAL, At(30), 0}, -1);
  EXPECT_EQ(TakeLog(), (Log{"event 0x21", "archive 5 0x2 @30", "dropped 6 0x0 @30 #1"}));
  EXPECT_EQ(TvqText(self->current()), "5 0x2 @30");
  // The observers are declared after the tags and so are destroyed first; a tag still attached
  // would report its closing to a dead observer.
  a->set_observer(nullptr);
  b->set_observer(nullptr);
  self->set_observer(nullptr);
}

// A manual value takes its time, is stored and locked, and only then
// applied: a field value that comes meanwhile is newer. The hold keeps it
// out, so that the manual value is shown; one that is refused leaves the
// tag to its channel again.
TEST_F(TagChannelsTest, ATagHeldForAManualValueTakesNoFieldValueUntilReleased) {
  // Runs the same hold twice, ending once with an applied manual value and once with a refused
  // one.
  for (const bool applied : {true, false}) {
    SCOPED_TRACE(applied ? "applied" : "refused");
    std::unique_ptr<Tag> tag = MakeTag(kTit);
    Channel(*tag, 0)->Push(10, 0, At(10));
    tag->HoldForManualValue();
    TakeLog();
    // While held, the tag ignores both the channel's record and the qualifier change, so nothing
    // is committed.
    Channel(*tag, 0)->Push(11, 0, At(30));
    tag->SetQualifier(kOffline);
    EXPECT_EQ(TakeLog(), Log{});
    if (applied) {
      // The manual time 20 is older than the field value's 30. Had 11 been taken, this value would
      // count as late and not become current.
      tag->ProcessValue(TVQ{5, model::QUALITY_MANUAL | model::QUALITY_SPORADIC, At(20), 0}, -1);
      EXPECT_EQ(TakeLog(), (Log{"event 0x21", "archive 5 0x402 @20"}));
    }
    tag->ReleaseManualHold(applied);
    // A refused hold falls back on the record the channel received meanwhile, 11 at 30, which
    // shows that it was held back and not lost.
    EXPECT_EQ(TvqText(tag->current()), applied ? "5 0x402 @20" : "11 0x0 @30");
    // Released, the tag follows its channel again.
    Channel(*tag, 0)->Push(12, 0, At(40));
    EXPECT_EQ(TvqText(tag->current()), "12 0x0 @40");
  }
}

TEST_F(TagChannelsTest, DisconnectedChannelsLeaveTheTagMisconfiguredUntilConfigured) {
  std::unique_ptr<Tag> tag = MakeTag({.c1 = "main", .c2 = "backup"});
  Channel(*tag, 0)->Push(7, 0, At(10));
  TakeLog();
  tag->DisconnectChannels();
  EXPECT_EQ(tag->channel(0), nullptr);
  EXPECT_EQ(tag->channel(1), nullptr);
  // Both channels are deleted before the tag evaluates itself, so one value is archived, with its
  // number and time kept and the qualifier changed to 0x200.
  EXPECT_EQ(TakeLog(), (Log{"deleted main", "deleted backup", "archive 7 0x200 @10"}));
  // Configured again: the new channels have nothing yet, the value stays.
  tag->Configure(false, true);
  EXPECT_EQ(TakeLog(), (Log{"open main", "open backup", "archive 7 0x0 @10"}));
}

TEST(ConvertRawValueTest, SpecialValues) {
  model::TitRecord tit = model::MakeRecord<model::TitRecord>(1);
  tit.conversion = 1;
  // With conversion on, the marker must come through unscaled; put through the scaling it would
  // become an ordinary number.
  EXPECT_TRUE(model::IsNoValue(ConvertRawValue(TVQ{kNone}, &tit, model::TABLE_TIT)));
  model::TsRecord ts = model::MakeRecord<model::TsRecord>(1);
  EXPECT_TRUE(model::IsNoValue(ConvertRawValue(TVQ{kNone}, &ts, model::TABLE_TS)));
  // Limits equal to the no-value marker are not set.
  EXPECT_EQ(ClassifyLimits(-1e300, &tit), 0u);
  // Ordered comparisons with NaN are false, so it gets no limit bits.
  EXPECT_EQ(ClassifyLimits(kNan, &tit), 0u);
}

}  // namespace
}  // namespace tags
