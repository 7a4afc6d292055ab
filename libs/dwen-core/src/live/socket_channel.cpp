/*
 * Joins one sending and one receiving handle through a shared queue, so that one thread can hand
 * items to another. send appends under `mutex` and then wakes the receiver, through the condition
 * variable that receive_for waits on and through the callback installed with set_notify. Each
 * handle clears its own alive flag when it is closed, destroyed or assigned over, and the other
 * side learns of the end from that flag. A handle without a channel reports the closed or empty
 * result.
 */
#include "dwen/core/live/socket.hpp"

namespace dwen::core::socket {

namespace detail {

struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<LiveItem> items;
  bool sender_alive = true;
  bool receiver_alive = true;
  // The wake-up callback runs while `notify_mutex` is held, and the receiver takes it to remove
  // the callback, so closing waits for a running call and no call starts after it. Recursive, so
  // the callback itself may close the receiver; taken before `mutex` wherever both are held.
  std::recursive_mutex notify_mutex;
  std::function<void()> notify;
};

}  // namespace detail

namespace {

void wake(detail::Channel &channel) {
  // Called with `mutex` released, so the callback can itself call try_receive without blocking on
  // a lock its own thread holds.
  channel.changed.notify_all();
  std::lock_guard hold(channel.notify_mutex);
  if (channel.notify) {
    channel.notify();
  }
}

}  // namespace

LiveSender::LiveSender(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}

LiveSender &LiveSender::operator=(LiveSender &&other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

LiveSender::~LiveSender() {
  close();
}

void LiveSender::close() {
  if (!channel_) {
    return;
  }
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_alive = false;
  }
  wake(*channel_);
  channel_.reset();
}

bool LiveSender::send(LiveItem item) {
  if (!channel_) {
    return false;
  }
  {
    std::lock_guard lock(channel_->mutex);
    // Checked under the same lock as the push, so no item lands in the queue after the receiver's
    // close() has cleared it.
    if (!channel_->receiver_alive) {
      return false;
    }
    channel_->items.push_back(std::move(item));
  }
  wake(*channel_);
  return true;
}

bool LiveSender::receiver_closed() const {
  if (!channel_) {
    return true;
  }
  std::lock_guard lock(channel_->mutex);
  return !channel_->receiver_alive;
}

LiveReceiver::LiveReceiver(std::shared_ptr<detail::Channel> channel)
    : channel_(std::move(channel)) {}

LiveReceiver &LiveReceiver::operator=(LiveReceiver &&other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

LiveReceiver::~LiveReceiver() {
  close();
}

void LiveReceiver::close() {
  if (!channel_) {
    return;
  }
  {
    std::lock_guard hold(channel_->notify_mutex);  // waits for a wake-up call in progress
    channel_->notify = nullptr;
  }
  {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_alive = false;
    channel_->items.clear();
  }
  channel_.reset();
}

std::optional<LiveItem> LiveReceiver::try_receive() {
  if (!channel_) {
    return std::nullopt;
  }
  std::lock_guard lock(channel_->mutex);
  if (channel_->items.empty()) {
    return std::nullopt;
  }
  LiveItem item = std::move(channel_->items.front());
  channel_->items.pop_front();
  return item;
}

std::optional<LiveItem> LiveReceiver::receive_for(std::chrono::milliseconds limit) {
  if (!channel_) {
    return std::nullopt;
  }
  std::unique_lock lock(channel_->mutex);
  // Wakes early for an item or for the sender's end. An empty queue afterwards means that the
  // limit passed or the stream is over, and ended() tells which.
  channel_->changed.wait_for(lock, limit,
                             [&] { return !channel_->items.empty() || !channel_->sender_alive; });
  if (channel_->items.empty()) {
    return std::nullopt;
  }
  LiveItem item = std::move(channel_->items.front());
  channel_->items.pop_front();
  return item;
}

bool LiveReceiver::ended() const {
  if (!channel_) {
    return true;
  }
  std::lock_guard lock(channel_->mutex);
  // With the sender gone and two items queued this stays false until both are taken, so a reader
  // that stops on true loses nothing.
  return !channel_->sender_alive && channel_->items.empty();
}

void LiveReceiver::set_notify(std::function<void()> notify) {
  if (!channel_) {
    return;
  }
  std::lock_guard hold(channel_->notify_mutex);
  channel_->notify = std::move(notify);
}

std::pair<LiveSender, LiveReceiver> live_channel() {
  auto channel = std::make_shared<detail::Channel>();
  return {LiveSender(channel), LiveReceiver(channel)};
}

}  // namespace dwen::core::socket
