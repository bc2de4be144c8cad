#include "client/qt/hosted_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>
#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ui {
namespace {

thread_local HostedMessageLoop* g_hosted = nullptr;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The Qt side: the notifier, the timer and the stack of our runs.
class HostedMessageLoop::Pump : public QObject {
 public:
  explicit Pump(HostedMessageLoop* loop)
      : loop_(loop), notifier_(loop->descriptor(), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { RunPass(); });
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread());
    if (dispatcher == nullptr) throw std::logic_error("hosted loop without Qt's event dispatcher");
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                     [this] { OnAboutToBlock(); });
    Arm();
  }

  ~Pump() override { Disarm(); }

  int Run() {
    QEventLoop loop;
    const int key_depth = std::exchange(loop_->key_depth_, 0);
    // QEventLoop::exec counts itself in the thread's loop level.
    runs_.push_back(RunEntry{&loop, QThread::currentThread()->loopLevel() + 1, false});
    Arm();
    const int code = loop.exec();
    runs_.pop_back();
    loop_->key_depth_ = key_depth;
    return code;
  }

  int depth() const { return static_cast<int>(runs_.size()); }

  // Keys reach the filters only while no loop of Qt's own runs inside our
  // innermost run (or no loop runs at all).
  bool FiltersApply() const {
    const int level = QThread::currentThread()->loopLevel();
    return level == (runs_.empty() ? 0 : runs_.back().level);
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    if (event->timerId() != timer_id_) return;
    // A fresh timer is armed after (or during, in a nested loop) the pass:
    // Qt does not fire a timer again while its own event is handled.
    Disarm();
    RunPass();
  }

 private:
  struct RunEntry {
    QEventLoop* loop;
    int level;
    bool ending;
  };

  void RunPass() {
    loop_->RunOnePass();
    TakeQuit();
    Arm();
  }

  void OnAboutToBlock() {
    // Qt's queue has run empty: what a Windows pump calls idle.
    if (loop_->has_idle_handlers()) {
      loop_->RunOnePass();
      TakeQuit();
    }
    Arm();
  }

  void TakeQuit() {
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
      if (it->ending) continue;
      int code = 0;
      if (!loop_->TakeQuit(&code)) return;
      it->ending = true;
      it->loop->exit(code);
    }
  }

  // Sets the Qt timer for the next due time of our loop, unless it is set
  // for that time or earlier already (an early firing runs an empty pass
  // and arms again).
  void Arm() {
    const int ms = loop_->MillisecondsUntilDue();
    if (ms < 0) {
      Disarm();
      return;
    }
    const int64_t due = NowMs() + ms;
    if (timer_id_ != 0 && armed_due_ <= due) return;
    Disarm();
    timer_id_ = startTimer(ms, Qt::PreciseTimer);
    armed_due_ = due;
  }

  void Disarm() {
    if (timer_id_ == 0) return;
    killTimer(timer_id_);
    timer_id_ = 0;
  }

  HostedMessageLoop* loop_;
  QSocketNotifier notifier_;
  int timer_id_ = 0;
  int64_t armed_due_ = 0;
  std::vector<RunEntry> runs_;
};

HostedMessageLoop::HostedMessageLoop() {
  if (QCoreApplication::instance() == nullptr)
    throw std::logic_error("hosted loop without a QApplication");
  pump_ = std::make_unique<Pump>(this);
  g_hosted = this;
}

HostedMessageLoop::~HostedMessageLoop() {
  pump_.reset();
  if (g_hosted == this) g_hosted = nullptr;
}

HostedMessageLoop* HostedMessageLoop::Current() { return g_hosted; }

int HostedMessageLoop::Run() {
  DCHECK_ON_LOOP_THREAD(this);
  // A quit posted while no run was going ends this one at once.
  int code = 0;
  if (TakeQuit(&code)) return code;
  return pump_->Run();
}

int HostedMessageLoop::run_depth() const { return pump_->depth(); }

void HostedMessageLoop::AddMessageFilter(MessageFilter* filter) {
  DCHECK_ON_LOOP_THREAD(this);
  filters_.AddObserver(filter);
}

void HostedMessageLoop::RemoveMessageFilter(MessageFilter* filter) {
  DCHECK_ON_LOOP_THREAD(this);
  filters_.RemoveObserver(filter);
}

bool HostedMessageLoop::PreTranslateKey(const KeyMessage& message) {
  key_delivered_ = false;
  if (!pump_->FiltersApply()) return false;
  if (dialog_filter_ != nullptr && dialog_filter_->PreTranslateMessage(message)) return true;
  return filters_.AnyNewestFirst(
      [&message](MessageFilter* filter) { return filter->PreTranslateMessage(message); });
}

}  // namespace ui
