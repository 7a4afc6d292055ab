// Building message rows: one rich body against the markup parse of the same text, and the rows
// of a 2,000-message conversation with mixed bodies (the row of each index, as a list asks for
// them while scrolling from the bottom to the top).

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "dwen/core/text/markup.hpp"
#include "messages/message_rows.hpp"
#include "ratio.hpp"
#include "shell/palette.hpp"

namespace {

using dwen::core::conversation::ChatMessage;
using dwen::core::conversation::MessageBody;

const std::vector<std::string> &texts() {
  static const std::vector<std::string> all = {
      "hey <@1> did you see the build? 👍",
      "the *new* release is out: https://downloads.example.org/release/v2.4.1/notes.html",
      "try `make clean && make -j8` first, _then_ ask <#9>",
      "> is the staging server down?\n> since this morning\nyes, restarting it <!here>",
      "```\nfn main() {\n    println!(\"hello\");\n}\n```",
      "~old plan~ new plan: ship on friday 🎉🎉 1️⃣ 👩‍💻",
      "ok",
  };
  return all;
}

struct Fixture {
  std::map<std::int64_t, dwen::core::records::User> users;
  std::map<std::int64_t, dwen::core::conversation::Conversation> conversations;
  std::vector<ChatMessage> messages;
  std::vector<MessageBody> bodies;
  Fixture() {
    users[1].display_name = "Ada Lovelace";
    users[2].display_name = "Alan Turing";
    conversations[9].name = "general";
    for (int i = 0; i < 2000; ++i) {
      ChatMessage m;
      m.id = 100 + i;
      m.conversation_id = 9;
      m.user_id = 1 + (i / 3) % 2;
      m.kind = "text";
      m.created_at = "2026-01-05T10:" + std::to_string(10 + (i / 60) % 50) + ":" +
                     std::to_string(10 + i % 50) + "Z";
      if (i % 5 == 0) {
        m.reactions.push_back({"👍", 2, {1, 2}});
      }
      messages.push_back(m);
      bodies.push_back(MessageBody{MessageBody::Rich{texts()[i % texts().size()], {}, false}});
    }
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_ParseBody(benchmark::State &state) {
  for (auto _ : state) {
    for (const auto &text : texts()) {
      benchmark::DoNotOptimize(dwen::core::markup::parse(text));
    }
  }
}
BENCHMARK(BM_ParseBody);

void BM_BuildBody(benchmark::State &state) {
  const auto &f = fixture();
  const dwen::rich::MentionContext mentions{&f.users, &f.conversations, 1};
  for (auto _ : state) {
    for (const auto &text : texts()) {
      benchmark::DoNotOptimize(
          dwen::messages::body_blocks(1, text, false, mentions, dwen::palette::light));
    }
  }
}
BENCHMARK(BM_BuildBody);

// Every row of the conversation, from the last to the first.
void BM_ScrollRows(benchmark::State &state) {
  const auto &f = fixture();
  const dwen::messages::RowContext context{f.users, f.conversations, {1, false}};
  const std::map<std::int64_t, QImage> none;
  for (auto _ : state) {
    for (std::size_t i = f.messages.size(); i-- > 0;) {
      benchmark::DoNotOptimize(dwen::messages::build_row(i > 0 ? &f.messages[i - 1] : nullptr,
                                                         f.messages[i], f.bodies[i], none, i,
                                                         f.messages.size(), false, context));
    }
  }
  state.counters["rows"] = static_cast<double>(f.messages.size());
}
BENCHMARK(BM_ScrollRows)->Unit(benchmark::kMillisecond);

}  // namespace

// Building a body includes its parse; the goal is at most twice the parse alone (the parse's
// time over the build's at least 0.5).
DWEN_RATIO("rich body build vs its markup parse", "BM_BuildBody", "BM_ParseBody", 0.5);
