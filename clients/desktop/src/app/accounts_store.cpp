#include "app/accounts_store.hpp"

#include "shell/io.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <QPointer>

namespace dwen::app {

// One strand on the blocking pool: its handlers run one at a time, in the order posted.
struct AccountsStore::Queue {
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand{
      boost::asio::make_strand(io::io_runtime().blocking().get_executor())};
};

AccountsStore::AccountsStore(QObject *parent, Writer writer)
    : QObject(parent), queue_(std::make_shared<Queue>()), writer_(std::move(writer)) {
  if (!writer_) {
    writer_ = [](const core::vault::Accounts &accounts) {
      return core::vault::save_accounts(accounts);
    };
  }
}

AccountsStore::~AccountsStore() = default;

void AccountsStore::save(const core::vault::Accounts &accounts) {
  ++pending_;
  QPointer<AccountsStore> self(this);
  boost::asio::post(queue_->strand, [self, writer = writer_, copy = accounts]() {
    const auto written = writer(copy);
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
