// Writes of the accounts file, off the UI thread and in the order they were asked for.
//
// The app view changes its in-memory accounts first and then asks for a save of the whole
// record; the copy is written on the I/O runtime's blocking pool, one write after another, so a
// later record never lands before an earlier one and the UI thread never waits for the disk.
// A failed write is reported back on the UI thread; the next save writes everything again.
//
// The blocking pool is never joined, so writes still queued when the program ends would be lost:
// the store finishes them when it goes (the app view goes with the window at exit), waiting a
// bounded time so that a stuck disk cannot hold the exit for long.
#pragma once

#include "dwen/core/keys/vault.hpp"

#include <QObject>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace dwen::app {

class AccountsStore : public QObject {
  Q_OBJECT

 public:
  using Writer = std::function<std::expected<void, std::string>(const core::vault::Accounts &)>;

  // `writer` is vault::save_accounts unless a test gives another.
  explicit AccountsStore(QObject *parent = nullptr, Writer writer = {});
  ~AccountsStore() override;

  // Queues a write of this copy of the record.
  void save(const core::vault::Accounts &accounts);

  // Writes queued or running.
  int pending() const { return pending_; }

  // How long the store's end waits for its queued writes.
  static constexpr std::chrono::milliseconds exit_bound{3000};
  // Waits until every write queued so far has run, at most `bound`; true when they all have.
  // Their answers still arrive later through the UI thread's queue.
  bool finish(std::chrono::milliseconds bound);

 signals:
  // After each write, on the UI thread: the error text, empty on success.
  void saved(const QString &error);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  Writer writer_;
  int pending_ = 0;
};

}  // namespace dwen::app
