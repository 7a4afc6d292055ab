/*
 * Holds the drawn fields of one message row for QML, and turns the same fields into plain maps for
 * other readers. The getters reach the fields through f(), which asks the parent list to make them
 * again once slim() has dropped them. The list answers by filling this same object through
 * restore() or set(), so a read can change what is held. set() compares new parts with held ones,
 * stores them, then emits a signal for each part that differs.
 */
#include "messages/row_data.hpp"

#include <utility>

#include "messages/message_row.hpp"
#include "workspace/message_list.hpp"

namespace dwen::messages {

// Compares by position with draws_as() instead of QVariant equality, so order counts: the same
// blocks in another order are different. Two empty lists are the same.
bool same_blocks(const QVariantList &a, const QVariantList &b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (!a[i].value<BodyBlock>().draws_as(b[i].value<BodyBlock>())) {
      return false;
    }
  }
  return true;
}

namespace {

QVariantList file_maps(const QVariantList &files) {
  QVariantList out;
  out.reserve(files.size());
  for (const QVariant &value : files) {
    const auto file = value.value<RowFile>();
    QVariantMap f{{"id", static_cast<qint64>(file.id)},
                  {"name", file.name},
                  {"picture", file.picture},
                  {"icon", file.icon},
                  {"size", file.size},
                  {"tooltip", file.tooltip}};
    if (file.picture) {
      f["width"] = file.width;
      f["height"] = file.height;
      // The key is left out until the preview is decoded, so a reader of the map tests for its
      // presence instead of getting a null image.
      if (file.hasPreview()) {
        f["preview"] = file.preview;
      }
    }
    out.push_back(f);
  }
  return out;
}

}  // namespace

QVariantMap row_map(const RowFields &fields) {
  QVariantMap out;
  const auto &l = fields.layout;
  out["id"] = static_cast<qint64>(l.id);
  out["conversationId"] = static_cast<qint64>(l.conversation_id);
  out["separator"] = l.separator;
  out["system"] = l.system;
  out["grouped"] = l.grouped;
  out["divider"] = l.divider;
  out["first"] = l.first;
  out["last"] = l.last;
  out["clock"] = l.clock;
  if (l.system) {
    out["systemBefore"] = l.system_before;
    out["systemName"] = l.system_name;
    out["systemAfter"] = l.system_after;
    return out;
  }
  const auto &h = fields.header;
  out["authorName"] = h.author_name;
  out["trustMark"] = h.trust_mark;
  out["trustMarkChanged"] = h.trust_mark_changed;
  out["authorSeed"] = h.author_seed;
  out["author"] = h.author;
  out["edited"] = h.edited;
  out["tint"] = h.tint;
  const auto &b = fields.body;
  out["bodyKind"] = b.kind;
  if (b.kind == QLatin1String("rich")) {
    out["me"] = b.me;
    out["shownText"] = b.shown_text;
    out["blocks"] = fields.blocks;
    out["files"] = file_maps(fields.files);
  } else if (b.kind == QLatin1String("text")) {
    // Any kind other than "rich" and "text", an empty one included, falls through to the notice
    // keys below.
    out["plainText"] = b.plain_text;
  } else {
    out["notice"] = b.notice;
    out["canRetry"] = b.can_retry;
  }
  QVariantList chips;
  for (const QVariant &value : fields.reactions) {
    const auto chip = value.value<RowChip>();
    chips.push_back(QVariantMap{{"id", chip.id},
                                {"emoji", chip.emoji},
                                {"asText", chip.asText},
                                {"count", chip.count},
                                {"mine", chip.mine},
                                {"tooltip", chip.tooltip}});
  }
  out["reactions"] = chips;
  QVariantList buttons;
  for (const QVariant &value : fields.actions) {
    const auto button = value.value<RowAction>();
    buttons.push_back(QVariantMap{{"id", button.id},
                                  {"icon", button.icon},
                                  {"tooltip", button.tooltip},
                                  {"action", button.action}});
  }
  out["actions"] = buttons;
  out["threadSummary"] = fields.thread.summary;
  if (fields.thread.summary) {
    out["replyCount"] = fields.thread.reply_count;
    out["lastReply"] = fields.thread.last_reply;
    QVariantList repliers;
    for (const QVariant &value : fields.thread.repliers) {
      const auto replier = value.value<RowReplier>();
      repliers.push_back(QVariantMap{{"seed", replier.seed}, {"user", replier.user}});
    }
    out["repliers"] = repliers;
  }
  return out;
}

// id_ is declared before f_ in the class, so it is read from the fields before they are moved
// away.
MessageRowData::MessageRowData(RowFields fields, QObject *parent)
    : QObject(parent), id_(fields.layout.id), f_(std::make_unique<RowFields>(std::move(fields))) {}

const RowFields &MessageRowData::f() const {
  if (!f_) {
    // Its list makes it again in place (restore), or brings it up to date (set).
    if (const auto *list = qobject_cast<const workspace::MessageList *>(parent())) {
      // The result is dropped because the call is wanted for its effect on f_. The key is built
      // from id_, which is why slim() leaves that in place.
      list->row_at(
          list->index_of(workspace::RowKey{.id = static_cast<qint64>(id_), .revision = 0}));
    }
  }
  // Tested again because the list may not have filled it, and a row without a MessageList as
  // parent was not asked for at all. The empty fields are static since a reference to them is
  // returned.
  if (!f_) {
    static const RowFields none;  // its message is gone from its list
    return none;
  }
  return *f_;
}

// References taken earlier from fields() dangle after this.
void MessageRowData::slim() {
  f_.reset();
}

void MessageRowData::restore(RowFields fields) {
  id_ = fields.layout.id;
  f_ = std::make_unique<RowFields>(std::move(fields));
}

void MessageRowData::set(RowFields fields) {
  id_ = fields.layout.id;
  // Noted before f_ is filled below, as afterwards a slimmed row could not be told from a whole
  // one.
  const bool whole = f_ != nullptr;
  if (!whole) {
    f_ = std::make_unique<RowFields>();
  }
  RowFields &held = *f_;
  // Assigned first and announced after, so that a view reading one part finds every part new.
  const bool layout = !whole || fields.layout != held.layout;
  const bool header = !whole || fields.header != held.header;
  const bool body = !whole || fields.body != held.body;
  const bool blocks = !whole || !same_blocks(fields.blocks, held.blocks);
  const bool files = !whole || fields.files != held.files;
  const bool reactions = !whole || fields.reactions != held.reactions;
  const bool actions = !whole || fields.actions != held.actions;
  const bool thread = !whole || fields.thread != held.thread;
  held.layout = std::move(fields.layout);
  held.header = std::move(fields.header);
  held.body = std::move(fields.body);
  if (blocks) {
    held.blocks = std::move(fields.blocks);
  }
  held.files = std::move(fields.files);
  held.reactions = std::move(fields.reactions);
  held.actions = std::move(fields.actions);
  held.thread = std::move(fields.thread);
  // From here on the flags are locals and held is not touched, so a slot that slims this row does
  // not disturb the signals still to come.
  if (layout) {
    emit layoutChanged();
  }
  if (header) {
    emit headerChanged();
  }
  if (body) {
    emit bodyChanged();
  }
  if (blocks) {
    emit blocksChanged();
  }
  if (files) {
    emit filesChanged();
  }
  if (reactions) {
    emit reactionsChanged();
  }
  if (actions) {
    emit actionsChanged();
  }
  if (thread) {
    emit threadChanged();
  }
}

}  // namespace dwen::messages
