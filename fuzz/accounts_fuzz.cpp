// The accounts file and the legacy single-session file, as their text comes back from disk.
//
// Whatever the bytes, both readers give a record or an error value. What reads must write and
// read back to the same record, and writing that again must give the same text. A legacy session
// that reads is folded into an accounts record the way the first load does it, and that record
// must survive its own file form with the session active.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "dwen/core/keys/vault.hpp"

namespace {

namespace vault = dwen::core::vault;

void check_accounts(std::string_view text) {
  auto accounts = vault::read_accounts(text);
  if (!accounts) {
    (void)accounts.error().to_string();
    return;
  }
  const std::string written = vault::write_accounts(*accounts);
  auto again = vault::read_accounts(written);
  if (!again || !(*again == *accounts)) {
    std::abort();
  }
  if (vault::write_accounts(*again) != written) {
    std::abort();
  }
}

void check_saved(std::string_view text) {
  auto saved = vault::read_saved(text);
  if (!saved) {
    (void)saved.error().to_string();
    return;
  }
  const std::string written = vault::write_saved(*saved);
  auto again = vault::read_saved(written);
  if (!again || !(*again == *saved)) {
    std::abort();
  }
  if (vault::write_saved(*again) != written) {
    std::abort();
  }

  vault::Accounts folded;
  vault::upsert_account(folded, *saved);
  if (!folded.active || *folded.active != saved->server || folded.sessions.size() != 1) {
    std::abort();
  }
  auto reread = vault::read_accounts(vault::write_accounts(folded));
  if (!reread || !(*reread == folded)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  check_accounts(text);
  check_saved(text);
  return 0;
}
