// The user-interface thread's message loop, served by Qt's: one thread, one
// wait. Our IoMessageLoop (timers, descriptors, posted tasks, pass-end work)
// runs a pass whenever its poller's descriptor turns readable (a
// QSocketNotifier: ready I/O, a posted task, a quit) or its next timer comes
// due (a precise single-shot Qt timer, re-armed whenever Qt's loop is about
// to sleep and after every pass). So an idle client sleeps, and inside any
// of Qt's nested loops (message boxes, dialogs, menus, drags) our timers,
// descriptors and tasks go on.
//
// Run is a QEventLoop on a stack of our runs; runs nest, and Quit (from any
// thread) ends the innermost of ours that is not already ending, returning
// its code. A quit that finds no run waits for the next one. Qt's own
// nested loops inside our run keep going until they end by themselves.
//
// Message filters see the key events that Qt's loop dispatches (not those
// sent from inside a handler), while no loop of Qt's own runs inside our
// innermost run: a modal message box keeps the main window's accelerators
// to itself. Each key goes first to the dialog filter slot, then to the
// filters, the most recently added first; one that answers true consumes
// the key. Filters may be added and removed at any time, during a key too.
//
// Idle handlers are asked at every pass, and when Qt's loop is about to
// sleep (after the input was handled), as a Windows pump asks them when its
// queue runs empty.
//
// Thread contract: built, run and destroyed on the thread that owns the
// QApplication, after it is made and before it goes. Quit, PostTask and
// descriptor() from any thread, as for every IoMessageLoop.
#pragma once

#include <memory>

#include "client/qt/key_message.h"
#include "common/base/message_loop.h"
#include "common/base/observer_list.h"

namespace ui {

class MessageFilter {
 public:
  virtual ~MessageFilter() = default;
  // True consumes the key.
  virtual bool PreTranslateMessage(const KeyMessage& message) = 0;
};

class HostedMessageLoop : public base::MessagePumpLoop {
 public:
  HostedMessageLoop();
  ~HostedMessageLoop() override;

  // The calling thread's loop when it is a hosted one, else null.
  static HostedMessageLoop* Current();

  int Run() override;
  // Our runs in progress.
  int run_depth() const;

  // Not owned; remove a filter before it is destroyed.
  void AddMessageFilter(MessageFilter* filter);
  void RemoveMessageFilter(MessageFilter* filter);
  // The one dialog filter (null: none), offered every key first.
  void SetDialogFilter(MessageFilter* filter) { dialog_filter_ = filter; }
  MessageFilter* dialog_filter() const { return dialog_filter_; }

  // Offers a key to the dialog filter and the filters; true when one
  // consumed it. The application calls it for the keys it dispatches.
  bool PreTranslateKey(const KeyMessage& message);
  // Called by a filter that has delivered the key to its target without
  // consuming it (an embedded component that did not take it): the key is
  // not delivered again once the filters are through. Cleared by the next
  // PreTranslateKey.
  void MarkKeyDelivered() { key_delivered_ = true; }
  bool key_delivered() const { return key_delivered_; }

  // Marks a key being delivered in the current run; keys delivered
  // meanwhile (to a parent, to the focus widget) are the same key. A nested
  // run starts unmarked.
  class KeyDelivery {
   public:
    explicit KeyDelivery(HostedMessageLoop* loop) : loop_(loop) { ++loop_->key_depth_; }
    ~KeyDelivery() { --loop_->key_depth_; }
    KeyDelivery(const KeyDelivery&) = delete;
    KeyDelivery& operator=(const KeyDelivery&) = delete;

   private:
    HostedMessageLoop* loop_;
  };
  bool in_key_delivery() const { return key_depth_ > 0; }

 private:
  class Pump;
  std::unique_ptr<Pump> pump_;
  base::ObserverList<MessageFilter> filters_;
  MessageFilter* dialog_filter_ = nullptr;
  int key_depth_ = 0;
  bool key_delivered_ = false;
};

}  // namespace ui
