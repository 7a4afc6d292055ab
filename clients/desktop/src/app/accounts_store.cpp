#include "app/accounts_store.hpp"

#include "shell/io.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <QPointer>

#include <condition_variable>
#include <mutex>

namespace dwen::app {

// One strand on the blocking pool: its handlers run one at a time, in the order posted. The
// count of writes not yet run is kept beside it, for the wait at the store's end.
struct AccountsStore::Queue {
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand{
      boost::asio::make_strand(io::io_runtime().blocking().get_executor())};
  std::mutex mutex;
  std::condition_variable idle;
  int unwritten = 0;
};

AccountsStore::AccountsStore(QObject *parent, Writer writer)
    : QObject(parent), queue_(std::make_shared<Queue>()), writer_(std::move(writer)) {
  if (!writer_) {
    writer_ = [](const core::vault::Accounts &accounts) {
      return core::vault::save_accounts(accounts);
    };
  }
}

AccountsStore::~AccountsStore() {
  (void)finish(exit_bound);
}

bool AccountsStore::finish(std::chrono::milliseconds bound) {
  std::unique_lock lock(queue_->mutex);
  return queue_->idle.wait_for(lock, bound, [this] { return queue_->unwritten == 0; });
}

void AccountsStore::save(const core::vault::Accounts &accounts) {
  ++pending_;
  {
    std::lock_guard lock(queue_->mutex);
    ++queue_->unwritten;
  }
  QPointer<AccountsStore> self(this);
  boost::asio::post(queue_->strand, [self, queue = queue_, writer = writer_, copy = accounts]() {
    const auto written = writer(copy);
    {
      std::lock_guard lock(queue->mutex);
      --queue->unwritten;
    }
    queue->idle.notify_all();
    const QString error = written ? QString() : QString::fromStdString(written.error()).trimmed();
    io::post_to_ui([self, error] {
      if (self.isNull()) {
        return;
      }
      --self->pending_;
      emit self->saved(error);
    });
  });
}

}  // namespace dwen::app
