// The configuration tables' storage: the file "configuration.gb", an object
// store (SQLite) with one table per record type, named by the type ("TS",
// "TIT", ... "STATISTICS_DEVICES"), whose objects have one field "raw": the
// row packed field by field. Record types may so gain fields without a
// change of the file's layout; a row read back gets its type's defaults for
// what it lacks. FILE rows live only in memory: that table has no store
// table.
//
// At start, on "Main": OpenFile, LoadTables (or, for a new file, the rows
// made in memory written whole by WriteNewFile). Nothing else is written to
// the file, its log or the log's index until the server's start is over
// and the configuration's writer thread takes the loader over: BeginWriting
// opens the file for writing and switches it to the write-ahead log, and
// from then on the writer stores the changes asked for (Store), each batch
// in one transaction, the rows named by their ids: the loader keeps which
// object of the file holds each row. A start that fails leaves the files
// as it found them: a log found beside the file is read through a
// connection that writes nothing (nor the log's index), and a close before
// BeginWriting never copies the log into the file.
//
// Ids are never given twice over the file's life: the store table
// "LAST_IDS" keeps, per table, the highest id ever given, written with the
// row that takes it, in the same transaction. At load every table's ids go
// on past it, or past the highest id in use for a file kept before the
// record was. What the start decides in memory (a record of the highest
// ids behind the rows, a root user made sure of, see Owe) is written with
// the first Store: a full disk holds up no start.
//
// The write-ahead log: its checkpoints are the writer's (Checkpoint; the
// library runs none of its own after commits), and so is the close that
// ends the log. The library lays a log left by a crash over whatever file
// it finds beside it, so the start first judges, before the library sees
// the log, which file the log was written to, from two numbers of the
// file's header that the loader alone writes (page 1, which each commit
// thus writes into the log and a checkpoint copies into the file): the
// count of commits, one up with each, and the file's history, a random id
// that every start gives the file anew, in a commit of its own that is
// copied into the file (flushed) before any other commit of the run goes
// into the log; a new file has its history from its first write, made
// without a log. Two histories that share counts (a copy put back) so
// never share the id, and neither do two runs of one file. A log belongs
// to the file that holds page 1 of one of its commits (a checkpoint, whole
// or partial, by the server or another program, came that far) or that
// its first commit to write page 1 was made on: one that counts on in the
// file's history, the start's commit of a new history that changes nothing
// else of the page, or another program's, which keeps both numbers
// (LogFitsFile in the source tells it whole). Replaying it then gives every
// commit exactly, whatever reached the disk of a checkpoint before a crash
// or a power cut. A log with changes beside any other file (an older copy
// put back, a file of the version before) or beside no file is refused
// before anything is opened, with a line that names the numbers found and
// tells to move the log aside, keeping it. A log none of whose commits
// wrote page 1 (another program's, or of a version that counted nothing)
// is taken as the library takes it. A copy of the very file a log began on
// cannot be told from it: put back beside the log alone, it takes the log;
// nor can states that other programs' commits made of one state of the
// server, which share its numbers. A log written by the version that kept
// one id for the file's whole life is judged by the same rule, with that
// version's weakness: its copies share ids.
//
// A full disk leaves no room for the memory the log is shared through: the
// file is then held by the server alone (an exclusive lock, the log's index
// in the server's memory) until ShareWithReaders succeeds. A disk without a
// free inode leaves no room for the log either: a file with no log beside
// it is then only read, and its changes are refused, until ShareWithReaders
// succeeds.
//
// A new file is built as "configuration.gb.tmp" beside it and takes its name
// only once it is whole (WriteNewFile), so a start that is killed leaves
// either no "configuration.gb" or a whole one; the temporary file a killed
// start left behind is removed at the next. A file that exists is only read
// until its tables are known to be all there: one that lacks a table is
// refused without a byte written to it.
//
// Thread contract: "Main" until the writer takes it over (DetachFromSequence
// at the handover), then the writer's thread only. LoadTables alone has a
// helper thread of its own read some of the tables while it runs; the
// tables it fills are "Main"'s. Store touches no table in memory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "common/model/config_table.h"
#include "platform/object_store.h"

namespace server {

inline constexpr char kConfigurationFileName[] = "configuration.gb";
// What to do with a configuration file that cannot be used, as the lines
// that refuse it end.
inline constexpr char kStartAfreshHint[] =
    "; move the file away to start afresh with the default configuration";

class ConfigurationLoader {
 public:
  // A change of a row, as the file takes it.
  struct Change {
    enum class Action : uint8_t { kInsert, kUpdate, kDelete };
    Action action;
    model::TableKind kind;
    int32_t id;
    // kInsert, kUpdate: the whole row as it is after the change.
    std::vector<uint8_t> record;
  };

  // `schema`: the tables loaded at start; not owned, outlives the loader.
  explicit ConfigurationLoader(model::ConfigSchema* schema);
  ~ConfigurationLoader();
  ConfigurationLoader(const ConfigurationLoader&) = delete;
  ConfigurationLoader& operator=(const ConfigurationLoader&) = delete;

  // Opens "configuration.gb" in the folder for the start to read, or, when
  // there is none, a new temporary file in its place. A file with a log
  // beside it is read keeping the log and its index as they are (unless
  // another program holds it); else it is opened as usual: on a full disk
  // held alone, without a free inode only read (logged). When it
  // cannot be opened, logs the reason and throws base::kResultFail; when a
  // file that exists lacks tables, throws std::runtime_error naming the file
  // and the tables, and nothing is written to it; when a log with changes
  // lies beside a file it was not written to, or beside none, throws
  // std::runtime_error naming the log, the numbers found and what each way
  // on keeps, before anything is opened.
  void OpenFile(const std::string& directory, base::LogTarget* log);
  // Reads the rows of every stored table into it, two tables at a time (a
  // helper thread reads through a connection of its own). When tables
  // cannot be read, calls `failed` with the first of them in kind order
  // and throws what reading it threw. Every table's ids then go on past
  // the highest given; a record of it that the file lacks, or that is
  // behind, is owed.
  void LoadTables(const std::function<void(const model::ConfigTable&)>& failed);
  // A new file: every row of the tables, and the highest ids given, in one
  // transaction; then the file is closed, renamed to "configuration.gb"
  // (the folder flushed) and opened there again. Throws std::runtime_error
  // when it cannot; the file is then discarded.
  void WriteNewFile();
  // A new file that is not to be: closes and removes it.
  void DiscardNewFile();
  // The start is over (on the writer's thread): opens the file for writing
  // (held alone or only read, as OpenFile says, when it must; when it
  // cannot be opened, its changes are refused until ShareWithReaders
  // succeeds) and switches it to the write-ahead log, so that another
  // program reading it never holds up a commit. What is not as usual (a
  // file that keeps its rollback journal, on a full disk) is told to
  // `say`.
  void BeginWriting(const std::function<void(const std::string&)>& say);

  // True while the file is held by the server alone.
  bool held_alone() const { return held_alone_; }
  // Opens the file held alone (or only read) again as usual, for other
  // programs to read too; true once it is. Else it stays held alone (or closed, when even
  // that cannot be had, and then its changes are refused).
  bool ShareWithReaders();
  // Copies the log into the file without waiting for any reader, and cuts
  // it to nothing once no reader uses it: true then, false while a reader
  // holds some of it back. Throws what the library throws.
  bool Checkpoint();
  // The frames in the log as the last commit or checkpoint left them.
  int64_t log_frames() const { return store_.log_frames(); }
  // The size of "configuration.gb-wal"; 0 when there is none.
  int64_t log_bytes() const;
  // Closes the file; after BeginWriting, the library's checkpoint at the
  // close included.
  void Close();

  // A change made in memory at start, written with the next Store.
  void Owe(Change change);
  // Something of the start is not in the file yet.
  bool owes() const;

  // Stores the changes in one transaction, with what is owed before them
  // (FILE rows are passed over) and the commit's count. The first Store of
  // a run first gives the file its new history (see above); until that is
  // in the file (a program reading it since before the start holds the log
  // back), every Store throws and writes nothing more. When the store fails
  // (a full disk, the file busy past its timeout, a row not found), throws
  // its error: the transaction is rolled back and the loader knows the file
  // as before.
  void Store(std::span<const Change> changes);

  // True when "configuration.gb" did not exist before OpenFile.
  bool new_file() const { return new_file_; }
  // The path of "configuration.gb" (also while a new file is built).
  const std::string& path() const { return path_; }
  // The writer's thread takes the loader over.
  void DetachFromSequence() { DETACH_FROM_SEQUENCE(sequence_checker_); }

 private:
  // One stored table: its store table, where each row lies, and the
  // highest id given.
  struct Stored {
    platform::TableId table = -1;  // -1: no stored table (FILE)
    std::unordered_map<int32_t, int64_t> objects;  // row id -> object id
    int64_t last_ids_object = 0;  // its object in LAST_IDS; 0: none yet
    int32_t last_given = 0;
    bool last_given_owed = false;  // the file's record is behind
  };
  // What Store changed of the loader's own knowledge, to be put back when
  // the transaction is rolled back.
  struct Undo {
    model::TableKind kind;
    int32_t id;
    int64_t object;  // the object the row had before; 0: none
  };

  // Opens the file for the start to read, its log and the log's index kept
  // as they are: read alone through the index, or, with no index beside
  // the log, held alone with the index in memory; false when neither can
  // be had (another program holds the file).
  bool OpenKeepingLog();
  // Opens the file as usual; on a full disk held alone, on a disk without
  // a free inode and with no log beside the file only read, which `say`
  // is told. Throws the library's first failure when none can be had.
  void OpenAsUsual(const std::function<void(const std::string&)>& say);
  // Opens the store at `path` and defines every stored table.
  void OpenStore(const std::string& path);
  // Reads the highest ids given from LAST_IDS.
  void ReadLastIds();
  // Within a transaction: counts the commit in the file's header, and
  // gives the file a new history (see the write-ahead log above).
  void CountCommit(bool new_history);
  // The commit of the run's new history, alone, and the checkpoint that
  // copies it into the file; throws while it is not there.
  void Stamp();
  // Reads one table's rows through `store` (this loader's or another
  // connection to the file).
  void LoadTable(platform::ObjectStore* store, model::ConfigTable* table);
  // One change within Store's transaction.
  void Write(const Change& change, std::vector<Undo>* undo);
  // The records of the highest ids that the file lacks or has behind.
  void WriteLastIds();

  model::ConfigSchema* schema_;
  platform::ObjectStore store_;
  // LAST_IDS, once defined; -1 while the file has none.
  platform::TableId last_ids_ = -1;
  std::array<Stored, model::ConfigSchema::kSlotCount> stored_;
  std::vector<Change> owed_;
  std::string path_;
  bool new_file_ = false;
  bool held_alone_ = false;
  bool read_only_ = false;  // held alone, only read (no inode for a log)
  // Opened by OpenKeepingLog, for the start to read; BeginWriting opens it
  // as usual.
  bool reading_for_start_ = false;
  // The run's new history: committed, and in the file (not only the log).
  bool stamp_committed_ = false;
  bool stamped_ = false;

  SEQUENCE_CHECKER(sequence_checker_);
};

// Changes that insert every row of the tables, in kind order: a
// configuration made in memory, for Store (tools, and the tests and
// benchmarks that make large configurations below the server's requests).
std::vector<ConfigurationLoader::Change> InsertionsOf(const model::ConfigSchema& schema);

}  // namespace server
