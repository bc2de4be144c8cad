// The item through which links, formulas and the TimedData service see one
// tag. A TagItem mirrors the tag's committed values: a newer one becomes its
// current value, a late one goes to its history and to the links whose
// from-time it reaches. When a link asks for history further back than the
// item holds, it reads the history service, one read at a time, from the
// earliest time asked for up to where its history is already complete (or
// up to the present), and tells the links once each answer is in. It also
// follows the row's configuration node (a new NAME, changed fields) and the
// row's event state, and closes itself when the tag goes. Its texts come
// from the configuration store it is given. Of an answer it keeps only
// what the links ask for when it arrives; a read that no link asks for any
// more is given up.
//
// Ownership: an Item (self-owning; see common/model/item.h). The tag, the
// configuration store and the history service are borrowed: the tag closes
// the item before it goes (TagObserver::OnClosed), and the store and the
// history service outlive every item. The item observes the event manager
// it was made with for as long as both live (the event server stops after
// the real-time server; a manager gone first is no longer touched). A
// history read still open when the item goes is cancelled: its answer never
// reaches the item.
//
// Thread contract: "Main" only; history answers arrive as tasks on its loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/event_manager.h"
#include "common/model/item.h"
#include "common/model/object_tree.h"
#include "common/model/row_ref.h"
#include "common/model/tvq.h"
#include "common/model/pending_request_registry.h"
#include "server/app/tags/tag.h"

namespace model {
class ConfigStore;
}

namespace history {
class HistoryService;
}

namespace tags {

class TagItem : public model::Item,
                private TagObserver,
                private model::ObjectTreeObserver,
                private model::EventObserver {
 public:
  // Becomes the tag's observer and takes its current value and change time;
  // follows the tag's node and the row's event state in `events` (not
  // owned; null: no events). `config` (may be null: texts are then the bare
  // "KIND.id" and the name "#ИМЯ?") gives the row's texts. `parent_logger`
  // (not owned, may be null) carries the lines of a logger named by the
  // row's path.
  TagItem(Tag* tag, const model::ConfigStore* config, history::HistoryService* history,
          model::EventManager* events, base::LogTarget* parent_logger);

  // The row's path ("TS.12", or its ALIAS when asked for and set).
  std::string GetText(bool use_alias) const override;
  // The row's NAME after the names of the groups above it.
  std::string GetDisplayText() const override;
  model::RowRef GetRowRef() const override { return ref_; }

  // Null once the tag has gone.
  Tag* tag() const { return tag_; }
  // A history read is in flight.
  bool loading() const { return loading_; }

 protected:
  // Stops following the tag, its node and the event state; cancels an open
  // history read.
  ~TagItem() override;

  // Reads the history service for what history_from() asks beyond what is
  // complete, unless a read is in flight already; without a history-from,
  // gives up the read in flight.
  void LoadHistory() override;

 private:
  // TagObserver
  void OnValue(Tag* tag, const model::TVQ& tvq) override;
  void OnClosed(Tag* tag) override;

  // ObjectTreeObserver
  void OnObjectRemoved(model::ObjectTreeNode* node) override;
  void OnObjectChanged(model::ObjectTreeNode* node) override;
  void OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) override;

  // EventObserver
  void OnEventStateChanged(model::EventState* state, model::RowRef item) override;

  void OnHistoryRead(base::FileTime from, const std::vector<model::TVQ>& values);
  // Stops following the tag and its node.
  void DetachFromTag();

  const model::RowRef ref_;
  Tag* tag_;                                // null once it has gone
  model::ObjectTreeNode* node_;             // null once it has gone
  const model::ConfigStore* const config_;  // outlives the item, or null
  history::HistoryService* const history_;  // outlives the item
  // The one observed; null for none or once it has gone.
  base::WeakPtr<model::EventManager> event_manager_;
  model::PendingRequestRegistry pending_;
  base::PrefixedLogger logger_;
  bool loading_ = false;
  // The bounds of the read in flight: an answer that moves neither ends
  // the loading, so that a service that gives nothing new is not asked
  // again and again.
  base::FileTime requested_from_ = model::kNever;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace tags
