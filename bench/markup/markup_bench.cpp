// Parsing a corpus of chat messages into blocks, against the CommonMark reference parser on the
// same texts.

#include <benchmark/benchmark.h>

#include <cmark.h>

#include <random>
#include <string>
#include <vector>

#include "dwen/core/text/markup.hpp"
#include "ratio.hpp"

namespace {

// Messages as people write them: short lines, mentions, links, a little emphasis, code now and
// then, quotes and the odd long paste.
const std::vector<std::string> &corpus() {
  // Built on the first call and kept for the life of the process, so both parsers read the very
  // same strings.
  static const std::vector<std::string> messages = [] {
    const std::vector<std::string> pieces = {
        "hey <@1042> did you see the build?",
        "lgtm, merging now",
        "the *new* release is out: https://downloads.example.org/release/v2.4.1_final/notes.html.",
        "try `make clean && make -j8` first",
        "> is the staging server down?\nyes, restarting it",
        "_maybe_ we should ask <#77> about it",
        "~old plan~ new plan: ship on friday <!here>",
        "```\nfn main() {\n    println!(\"hello\");\n}\n```",
        "ok 👍",
        "see (https://wiki.example.com/Team_Notes#section-3) and the `config.yaml` there",
        "I think the issue is in the parser, it splits on every `\\n` and then *re-joins* them",
        "> one\n> two\n>three\nand my answer",
        "thanks!",
        "lunch? 🍕 at 12:30",
    };
    // A fixed seed, with plain remainders of the generator's standard sequence instead of a
    // library distribution, gives the same corpus on every run and platform. Adding or reordering
    // a draw changes all messages after it.
    std::mt19937 random(11);
    std::vector<std::string> out;
    for (int i = 0; i < 4000; ++i) {
      std::string m = pieces[random() % pieces.size()];
      if (random() % 4 == 0)
        m += "\n" + pieces[random() % pieces.size()];
      // About one message in 50, some 80 of the 4,000, grows by 40 lines, so long inputs are
      // measured beside the one-liners.
      if (random() % 50 == 0) {
        for (int k = 0; k < 40; ++k)
          m += "\nline " + std::to_string(k) + " of a long paste with *some* words";
      }
      out.push_back(std::move(m));
    }
    return out;
  }();
  return messages;
}

std::size_t corpus_bytes() {
  std::size_t n = 0;
  for (const auto &m : corpus())
    n += m.size();
  return n;
}

// The blocks are destroyed at the end of each inner pass, so their release is timed too, as the
// tree's is in BM_CmarkParse.
void BM_MarkupParse(benchmark::State &state) {
  for (auto _ : state) {
    for (const auto &m : corpus()) {
      auto blocks = dwen::core::markup::parse(m);
      benchmark::DoNotOptimize(blocks.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}

void BM_CmarkParse(benchmark::State &state) {
  for (auto _ : state) {
    for (const auto &m : corpus()) {
      cmark_node *doc = cmark_parse_document(m.data(), m.size(), CMARK_OPT_DEFAULT);
      benchmark::DoNotOptimize(doc);
      // The caller owns the tree; without this call every pass over the corpus would leak 4,000 of
      // them.
      cmark_node_free(doc);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}

}  // namespace

BENCHMARK(BM_MarkupParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkParse)->Unit(benchmark::kMillisecond);

// The two names must match the functions registered above; renaming one means changing its string
// here.
DWEN_RATIO("markup parse vs cmark on a chat corpus", "BM_MarkupParse", "BM_CmarkParse", 1.0);
