// Three threads on one keyring at once, as the UI thread and the two I/O workers use it. Run
// under the tsan preset this checks that every map is reached under its own lock.
#include "dwen/core/keys/keyring.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "dwen/core/keys/trust.hpp"
#include "dwen/core/keys/vault.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace keyring = dwen::core::keyring;
namespace trust = dwen::core::trust;

TEST(KeyringStress, ThreeThreadsKeepEveryMapConsistent) {
  dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
  auto k = keyring::new_keyring_state(dwen::core::api::ApiCtx{}, 1, 1, codec::generate_key(),
                                      codec::generate_key());
  constexpr int rounds = 2000;
  std::atomic<int> cache_hits{0};
  auto work = [&](int thread) {
    boost::asio::io_context io;
    for (int i = 0; i < rounds; ++i) {
      const std::int64_t conversation = thread * 100000 + i;
      keyring::set_send_state(*k, conversation, i + 1, false);
      keyring::mark_rotation(*k, conversation);
      keyring::add_envelope(*k, conversation, i + 1,
                            keyring::Envelope{"e", "i", "c", thread, 1, 1, std::to_string(i)});
      // A shared pair that every thread offers to, and one whose keys are cached.
      keyring::add_envelope(*k, 7, 7, keyring::Envelope{"e", "i", "c", thread, 1, 1, "s"});
      {
        std::lock_guard lock(k->keys_mutex);
        k->keys[{conversation, i + 1}] = dwen::core::message::ConversationKeys{};
      }
      boost::asio::co_spawn(
          io,
          [&, conversation, i]() -> boost::asio::awaitable<void> {
            auto keys = co_await keyring::conversation_keys(k, conversation, i + 1);
            if (keys) {
              ++cache_hits;
            }
          },
          boost::asio::detached);
      io.run();
      io.restart();
      EXPECT_FALSE(keyring::can_reuse_epoch(*k, conversation, i + 1, true));
      (void)keyring::held_epochs(*k);
      // Every change of the trust state goes through trust::update, as the key fetch does.
      trust::update(*k, [&](trust::TrustState &state) {
        return trust::observe_keys(state, thread, {{i, "p", "s"}});
      });
      (void)trust::key_flags(*k, thread);
      trust::clear_renewed(*k, thread);
      {
        std::lock_guard lock(k->user_keys_mutex);
        k->user_keys[thread] = {{i, "p", "s"}};
      }
      keyring::forget_user_keys(*k, thread);
    }
  };
  std::thread a(work, 1), b(work, 2);
  work(3);
  a.join();
  b.join();

  EXPECT_EQ(cache_hits.load(), 3 * rounds);
  EXPECT_EQ(keyring::held_epochs(*k).size(), std::size_t{3 * rounds + 1});
  for (int thread = 1; thread <= 3; ++thread) {
    EXPECT_EQ(keyring::send_state(*k, thread * 100000 + rounds - 1),
              (keyring::SendState{rounds, true}));
    EXPECT_FALSE(trust::key_flags(*k, thread).renewed);
    std::lock_guard lock(k->trust_mutex);
    EXPECT_EQ(k->trust.people.at(thread).size(), std::size_t{rounds});
  }
  dwen::core::vault::set_config_dir_for_tests(std::nullopt);
}

}  // namespace
