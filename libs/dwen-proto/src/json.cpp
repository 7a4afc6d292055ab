// The strict record reader. Boost.JSON's DOM parser keeps only one of two equal keys and has no
// notion of a record's members, so the binding is our own: a handler for basic_parser routes each
// event to the frame of the container it belongs to, and values go straight into the members of
// the record being read. Already parsed values are replayed through the same frames, so both
// sides follow one set of rules.

#include "dwen/proto/json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>

#include <cstring>
#include <memory>
#include <unordered_set>

namespace dwen::proto::json {
namespace detail {

namespace {

// The kind of an open container decides how next(), on_key() and on_end() treat its events, and
// which descriptor type the frame's desc points to. Several types have two JSON forms, so they
// have an object kind and an array kind.
enum class Kind : std::uint8_t {
  RecordObject,
  RecordArray,
  Vector,
  Map,
  EnumObject,
  SkipObject,
  SkipArray,
  ValueObject,
  ValueArray,
  UnionObject,
  UnionArray,
};

// These kinds receive a serial in push(); unknown_key() uses it to tell the keys of one object
// from those of another.
constexpr bool is_object_kind(Kind k) {
  switch (k) {
  case Kind::RecordObject:
  case Kind::Map:
  case Kind::EnumObject:
  case Kind::SkipObject:
  case Kind::ValueObject:
  case Kind::UnionObject:
    return true;
  default:
    return false;
  }
}

// One open container. The reader keeps these on a stack, and the last one receives the next event.
struct Frame {
  Kind kind = Kind::SkipArray;
  void *target = nullptr;
  // Cast according to kind: RecordDesc, VectorDesc, MapDesc, EnumDesc or UnionDesc; null for the
  // skip and value kinds. Changing kind without changing this to match would make the next cast
  // wrong.
  const void *desc = nullptr;
  // Bit i is set once member i has been given. A record is therefore limited to 64 members, since
  // a shift by 64 or more is undefined.
  std::uint64_t seen = 0;
  // The meaning depends on kind: in a record array the index of the next member, in a record
  // object the place where the next key search starts, in an enum object the number of keys read.
  std::uint32_t count = 0;
  std::uint32_t serial = 0;
  // A record's member offsets (RecordDesc::offsets).
  const std::ptrdiff_t *offsets = nullptr;
  // A tagged union in object form is gathered whole first: its tag may come last.
  std::unique_ptr<boost::json::value> gathered;
};

bool skip_scalar_null(void *) {
  return true;
}
bool skip_scalar_bool(void *, bool) {
  return true;
}
bool skip_scalar_int64(void *, std::int64_t) {
  return true;
}
bool skip_scalar_uint64(void *, std::uint64_t) {
  return true;
}
bool skip_scalar_real(void *, double) {
  return true;
}
bool skip_scalar_string(void *, std::string_view) {
  return true;
}
bool skip_object(void *, Reader &);
bool skip_array(void *, Reader &);

// Accepts and drops any value. Containers still open a skip frame, so that their events are
// consumed in step and repeated keys inside a skipped object are refused too.
const SinkOps skip_ops = {skip_scalar_null,   skip_scalar_bool, skip_scalar_int64,
                          skip_scalar_uint64, skip_scalar_real, skip_scalar_string,
                          skip_object,        skip_array};

// The value of an enum's one-member object form must be null.
const SinkOps null_only_ops = {skip_scalar_null, refuse_bool,   refuse_int64,     refuse_uint64,
                               refuse_real,      refuse_string, refuse_container, refuse_container};

bool union_tag(void *frame, std::string_view tag);
const SinkOps union_tag_ops = {refuse_null, refuse_bool, refuse_int64,     refuse_uint64,
                               refuse_real, union_tag,   refuse_container, refuse_container};

// Gives count when the name is absent, so callers compare the result with count before using it as
// an index.
std::size_t find_name(const std::string_view *names, std::size_t count, std::string_view s) {
  for (std::size_t i = 0; i < count; ++i)
    if (names[i] == s)
      return i;
  return count;
}

}  // namespace

// Routes each event to its destination. A value event asks next() for a sink and calls the sink's
// operation for that type; a container operation pushes a frame, which takes the events that
// follow until on_end() pops it. Any false result means the input is refused and reading must
// stop.
class Reader {
 public:
  explicit Reader(Sink root, bool objects_only = false)
      : root_(root), objects_only_(objects_only) {}

  bool objects_only() const { return objects_only_; }

  // The result is true so that sinks can return this call directly. Growth of the vector may move
  // every frame, so a Frame reference held across a push is no longer valid.
  bool push(Kind kind, void *target, const void *desc, const std::ptrdiff_t *offsets = nullptr) {
    Frame f;
    f.kind = kind;
    f.target = target;
    f.desc = desc;
    f.offsets = offsets;
    if (is_object_kind(kind))
      f.serial = ++serials_;
    frames_.push_back(std::move(f));
    return true;
  }

  // Gives access to the new frame so the caller can finish setting it up; the reference must not
  // be kept past the next push or pop.
  Frame &push_gathering(Kind kind, void *target, const void *desc) {
    push(kind, target, desc);
    return frames_.back();
  }

  bool on_null() {
    Sink s;
    return next(s) && s.ops->null(s.target);
  }
  bool on_bool(bool b) {
    Sink s;
    return next(s) && s.ops->boolean(s.target, b);
  }
  bool on_int64(std::int64_t v) {
    Sink s;
    return next(s) && s.ops->int64(s.target, v);
  }
  bool on_uint64(std::uint64_t v) {
    Sink s;
    return next(s) && s.ops->uint64(s.target, v);
  }
  bool on_double(double v) {
    Sink s;
    return next(s) && s.ops->real(s.target, v);
  }
  bool on_string(std::string_view v) {
    Sink s;
    return next(s) && s.ops->string(s.target, v);
  }
  bool on_object_begin() {
    Sink s;
    return next(s) && s.ops->object(s.target, *this);
  }
  bool on_array_begin() {
    Sink s;
    return next(s) && s.ops->array(s.target, *this);
  }
  bool on_key(std::string_view key);
  bool on_end();

  // An empty stack alone is not enough, because it is also empty before the first value;
  // root_used_ tells the two apart.
  bool done() const { return root_used_ && frames_.empty(); }

 private:
  bool next(Sink &out);
  bool unknown_key(const Frame &f, std::string_view key);

  Sink root_;
  bool objects_only_ = false;
  bool root_used_ = false;
  // The sink chosen by the last key, waiting for its value. Outside that interval it is
  // refuse_all, so a value without a key is not stored in an earlier member.
  Sink pending_{&refuse_all, nullptr};
  std::vector<Frame> frames_;
  // Only ever incremented, even when objects close, so two sibling objects do not share entries in
  // unknown_.
  std::uint32_t serials_ = 0;
  // Keys of members that no record declares, each prefixed by the serial of its object, so a key
  // given twice is refused there too. Left empty by records whose keys are all declared.
  std::unordered_set<std::string> unknown_;
};

namespace {

// The member at `index` of the record a frame reads.
void *member(const Frame &f, std::size_t index) {
  // Offsets count bytes from the start of the record, hence the cast to unsigned char before
  // adding.
  return static_cast<unsigned char *>(f.target) + f.offsets[index];
}

bool skip_object(void *, Reader &r) {
  return r.push(Kind::SkipObject, nullptr, nullptr);
}
bool skip_array(void *, Reader &r) {
  return r.push(Kind::SkipArray, nullptr, nullptr);
}

// boost::json::value: any JSON, kept as parsed.
bool value_null(void *t) {
  *static_cast<boost::json::value *>(t) = nullptr;
  return true;
}
bool value_bool(void *t, bool b) {
  *static_cast<boost::json::value *>(t) = b;
  return true;
}
bool value_int64(void *t, std::int64_t v) {
  *static_cast<boost::json::value *>(t) = v;
  return true;
}
bool value_uint64(void *t, std::uint64_t v) {
  *static_cast<boost::json::value *>(t) = v;
  return true;
}
bool value_real(void *t, double v) {
  *static_cast<boost::json::value *>(t) = v;
  return true;
}
bool value_string(void *t, std::string_view v) {
  static_cast<boost::json::value *>(t)->emplace_string().assign(v.data(), v.size());
  return true;
}
bool value_object(void *t, Reader &r) {
  // The frame's target is the array or object inside the value, not the value itself, because
  // next() and on_key() add to that container directly.
  auto &obj = static_cast<boost::json::value *>(t)->emplace_object();
  return r.push(Kind::ValueObject, &obj, nullptr);
}
bool value_array(void *t, Reader &r) {
  auto &arr = static_cast<boost::json::value *>(t)->emplace_array();
  return r.push(Kind::ValueArray, &arr, nullptr);
}

// Handles the first element of a union in array form and rewrites the open frame in place to read
// a record. For ["a", 1, 2], "a" selects the alternative, then 1 and 2 go to its members 0 and 1,
// and the same closing bracket ends both.
bool union_tag(void *frame, std::string_view tag) {
  auto &f = *static_cast<Frame *>(frame);
  const auto *d = static_cast<const UnionDesc *>(f.desc);
  std::size_t i = find_name(d->names, d->count, tag);
  if (i == d->count)
    return false;
  // The rest of the array is the alternative's members in declaration order.
  f.target = d->emplace(f.target, i);
  // The local d still points to the union's descriptor, so replacing desc here does not disturb
  // the lookups below.
  f.desc = d->records[i];
  f.offsets = d->records[i]->offsets();
  f.kind = Kind::RecordArray;
  f.count = 0;
  f.seen = 0;
  return true;
}

bool walk(const boost::json::value &v, Reader &r, std::size_t depth, std::size_t max_depth);

}  // namespace

// Chooses the destination of the next value and advances the frame. It is called once per value,
// before the value's type has been checked, so a refused value has already moved the position on.
bool Reader::next(Sink &out) {
  if (frames_.empty()) {
    // The root sink serves a single top-level value; a second one is refused.
    if (root_used_)
      return false;
    root_used_ = true;
    out = root_;
    return true;
  }
  Frame &f = frames_.back();
  switch (f.kind) {
  case Kind::RecordArray: {
    const auto *d = static_cast<const RecordDesc *>(f.desc);
    // An element beyond the last declared member is refused, and the check also keeps the index
    // within fields.
    if (f.count >= d->count)
      return false;
    out = Sink{d->fields[f.count].ops, member(f, f.count)};
    f.seen |= std::uint64_t{1} << f.count;
    ++f.count;
    return true;
  }
  case Kind::Vector: {
    const auto *d = static_cast<const VectorDesc *>(f.desc);
    out = Sink{d->element, d->emplace(f.target)};
    ++f.count;
    return true;
  }
  case Kind::SkipArray:
    out = Sink{&skip_ops, nullptr};
    return true;
  case Kind::ValueArray: {
    auto &arr = *static_cast<boost::json::array *>(f.target);
    // The null is a placeholder that the sink overwrites. Its address stays good while a nested
    // container fills it, because this array does not grow again until that container has closed.
    arr.emplace_back(nullptr);
    out = Sink{&value_ops, &arr.back()};
    return true;
  }
  case Kind::UnionArray:
    // The target is the frame itself, which union_tag() rewrites. The pointer is used at once,
    // before any push could move the frame.
    out = Sink{&union_tag_ops, &f};
    return true;
  default:
    // In an object the key has chosen the sink.
    out = pending_;
    // Each key pays for one value only; the next value needs a new on_key() call.
    pending_ = Sink{&refuse_all, nullptr};
    return true;
  }
}

// Skips the value of an undeclared key but refuses the key's second appearance in the same object.
// The serial has a fixed width, so entries cannot run together: "x" in objects 1 and 2 gives two
// different entries, while "x" twice in object 2 fails to insert.
bool Reader::unknown_key(const Frame &f, std::string_view key) {
  std::string entry(sizeof f.serial + key.size(), '\0');
  std::memcpy(entry.data(), &f.serial, sizeof f.serial);
  std::memcpy(entry.data() + sizeof f.serial, key.data(), key.size());
  if (!unknown_.insert(std::move(entry)).second)
    return false;
  pending_ = Sink{&skip_ops, nullptr};
  return true;
}

// Checks the key against the open object and leaves the sink for its value in pending_. Array
// frames have no keys and fall to the default refusal.
bool Reader::on_key(std::string_view key) {
  if (frames_.empty())
    return false;
  Frame &f = frames_.back();
  switch (f.kind) {
  case Kind::RecordObject: {
    const auto *d = static_cast<const RecordDesc *>(f.desc);
    // Members mostly come in declaration order (the writer puts them so), so the search starts
    // after the member matched last (kept in `count`) and goes round once: a key in order is
    // then found at its first look.
    std::size_t i = f.count;
    // With three members and the search starting at 2, the order is 2, 0, 1. After the last member
    // was matched the start equals count, and the wrap comes before the first look.
    for (std::size_t looked = 0; looked < d->count; ++looked, ++i) {
      if (i == d->count)
        i = 0;
      const FieldDesc &fd = d->fields[i];
      if (fd.key.size() == key.size() && std::memcmp(fd.key.data(), key.data(), key.size()) == 0) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        // A declared key given twice is refused, whatever its values are.
        if (f.seen & bit)
          return false;
        f.seen |= bit;
        f.count = static_cast<std::uint32_t>(i + 1);
        pending_ = Sink{fd.ops, member(f, i)};
        return true;
      }
    }
    return unknown_key(f, key);
  }
  case Kind::SkipObject:
    return unknown_key(f, key);
  case Kind::Map: {
    const auto *d = static_cast<const MapDesc *>(f.desc);
    pending_ = Sink{d->value, d->slot(f.target, key)};
    return true;
  }
  case Kind::EnumObject: {
    const auto *d = static_cast<const EnumDesc *>(f.desc);
    // The object form of an enum has one key, the name, as in {"name": null}; a second key is
    // refused here and an empty object in on_end().
    if (f.count != 0)
      return false;
    std::size_t i = find_name(d->names, d->count, key);
    if (i == d->count)
      return false;
    d->set(f.target, i);
    ++f.count;
    pending_ = Sink{&null_only_ops, nullptr};
    return true;
  }
  case Kind::ValueObject:
  case Kind::UnionObject: {
    // A union object collects its members in the gathered value exactly as a plain JSON object
    // would, so both kinds share the duplicate check below.
    auto &obj = f.kind == Kind::ValueObject ? *static_cast<boost::json::object *>(f.target)
                                            : f.gathered->get_object();
    // emplace() leaves an existing entry untouched and reports it, which is how a repeated key is
    // noticed.
    auto [it, fresh] = obj.emplace(boost::json::string_view(key.data(), key.size()), nullptr);
    if (!fresh)
      return false;
    pending_ = Sink{&value_ops, &it->value()};
    return true;
  }
  default:
    return false;
  }
}

// Closes the innermost container and makes the checks that need its whole content, such as missing
// members. The frame is moved out before the pop, so the gathered value lives until the function
// returns.
bool Reader::on_end() {
  if (frames_.empty())
    return false;
  Frame f = std::move(frames_.back());
  frames_.pop_back();
  switch (f.kind) {
  case Kind::RecordObject:
  case Kind::RecordArray: {
    const auto *d = static_cast<const RecordDesc *>(f.desc);
    // Every required bit must be present: required 101 with seen 011 leaves 001, which differs
    // from 101, so the record is refused.
    if ((f.seen & d->required) != d->required)
      return false;
    // A shorter array passes only where the descriptor allows it, and even then the check above
    // demands the required members.
    if (f.kind == Kind::RecordArray && f.count != d->count && !d->short_array)
      return false;
    return true;
  }
  case Kind::EnumObject:
    return f.count == 1;
  case Kind::UnionArray:
    return false;  // an empty array has no tag
  case Kind::UnionObject: {
    const auto *d = static_cast<const UnionDesc *>(f.desc);
    const auto &obj = f.gathered->get_object();
    // The tag can be looked up only now, since it may stand anywhere in the object; one that is
    // missing or not a string refuses the union.
    const auto *tag = obj.if_contains(boost::json::string_view(d->tag.data(), d->tag.size()));
    if (!tag || !tag->is_string())
      return false;
    const auto &name = tag->get_string();
    std::size_t i = find_name(d->names, d->count, std::string_view(name.data(), name.size()));
    if (i == d->count)
      return false;
    // The alternative is created first and then filled by replaying the gathered object into a new
    // reader, which keeps the objects_only setting.
    void *alt = d->emplace(f.target, i);
    // The tag is not a member of the alternative, so it is skipped like any undeclared key.
    Reader inner(Sink{d->ops[i], alt}, objects_only_);
    // No depth limit is needed in the replay: the gathered value was built from events that had
    // already passed the limit of the outer read.
    return walk(*f.gathered, inner, 1, std::numeric_limits<std::size_t>::max()) && inner.done();
  }
  default:
    return true;
  }
}

const SinkOps value_ops = {value_null, value_bool,   value_int64,  value_uint64,
                           value_real, value_string, value_object, value_array};

bool push_record_object(Reader &r, void *target, const RecordDesc *d) {
  return r.push(Kind::RecordObject, target, d, d->offsets());
}
// With objects_only set, a record given as an array is refused at its opening bracket, before any
// member is touched.
bool push_record_array(Reader &r, void *target, const RecordDesc *d) {
  return !r.objects_only() && r.push(Kind::RecordArray, target, d, d->offsets());
}
bool push_vector(Reader &r, void *target, const VectorDesc *d) {
  return r.push(Kind::Vector, target, d);
}
bool push_map(Reader &r, void *target, const MapDesc *d) {
  return r.push(Kind::Map, target, d);
}
bool push_enum_object(Reader &r, void *target, const EnumDesc *d) {
  return r.push(Kind::EnumObject, target, d);
}
// The string form of an enum; push_enum_object() serves the object form. An unlisted name leaves
// the target unchanged.
bool set_enum(void *target, const EnumDesc *d, std::string_view s) {
  std::size_t i = find_name(d->names, d->count, s);
  if (i == d->count)
    return false;
  d->set(target, i);
  return true;
}
bool push_union_object(Reader &r, void *target, const UnionDesc *d) {
  Frame &f = r.push_gathering(Kind::UnionObject, target, d);
  // Must start as an object and not as null, because on_key() and on_end() call get_object() on
  // it, the latter even for an empty object.
  f.gathered = std::make_unique<boost::json::value>(boost::json::object());
  return true;
}
// Opens the array without choosing an alternative; the first element does that through
// union_tag().
bool push_union_array(Reader &r, void *target, const UnionDesc *d) {
  return !r.objects_only() && r.push(Kind::UnionArray, target, d);
}

namespace {

// Events of basic_parser, handed to the reader. Strings and keys split by the parser (long
// escaped ones) are put together first, so sinks always see whole texts.
struct Handler {
  // basic_parser reads these four limits from its handler. The largest size_t value means that no
  // size limit applies here; only nesting is bounded, through max_depth.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Handler(Sink root, bool objects_only) : reader(root, objects_only) {}

  Reader reader;
  // Shared by keys and strings, so it must be empty again after each finished text; otherwise one
  // text would run into the next.
  std::string parts;

  // The parser expects an error code along with a false result. Each refusal by the reader becomes
  // the same syntax error, and read_text() reduces it to false.
  static bool fail(boost::system::error_code &ec) {
    ec = boost::json::error::syntax;
    return false;
  }
  static bool check(bool ok, boost::system::error_code &ec) { return ok || fail(ec); }

  bool on_document_begin(boost::system::error_code &) { return true; }
  bool on_document_end(boost::system::error_code &) { return true; }
  bool on_array_begin(boost::system::error_code &ec) { return check(reader.on_array_begin(), ec); }
  bool on_array_end(std::size_t, boost::system::error_code &ec) {
    return check(reader.on_end(), ec);
  }
  bool on_object_begin(boost::system::error_code &ec) {
    return check(reader.on_object_begin(), ec);
  }
  bool on_object_end(std::size_t, boost::system::error_code &ec) {
    return check(reader.on_end(), ec);
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code &) {
    parts.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code &ec) {
    // A text that arrives in one piece is passed on as a view, without copying it into parts.
    if (parts.empty())
      return check(reader.on_string(std::string_view(s.data(), s.size())), ec);
    parts.append(s.data(), s.size());
    bool ok = reader.on_string(parts);
    parts.clear();
    return check(ok, ec);
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code &) {
    parts.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code &ec) {
    if (parts.empty())
      return check(reader.on_key(std::string_view(s.data(), s.size())), ec);
    parts.append(s.data(), s.size());
    bool ok = reader.on_key(parts);
    parts.clear();
    return check(ok, ec);
  }
  // Pieces of a number can be ignored, because the parser delivers the converted value in one of
  // the three number events below.
  bool on_number_part(boost::json::string_view, boost::system::error_code &) { return true; }
  bool on_int64(std::int64_t v, boost::json::string_view, boost::system::error_code &ec) {
    return check(reader.on_int64(v), ec);
  }
  bool on_uint64(std::uint64_t v, boost::json::string_view, boost::system::error_code &ec) {
    return check(reader.on_uint64(v), ec);
  }
  bool on_double(double v, boost::json::string_view, boost::system::error_code &ec) {
    return check(reader.on_double(v), ec);
  }
  bool on_bool(bool b, boost::system::error_code &ec) { return check(reader.on_bool(b), ec); }
  bool on_null(boost::system::error_code &ec) { return check(reader.on_null(), ec); }
  bool on_comment_part(boost::json::string_view, boost::system::error_code &ec) { return fail(ec); }
  bool on_comment(boost::json::string_view, boost::system::error_code &ec) { return fail(ec); }
};

// Needed for values that were not parsed from text and may hold arbitrary bytes. After the lead
// byte, lo and hi bound the second byte, where the special cases lie; later bytes take the full
// range 80 to BF.
bool valid_utf8(std::string_view s) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  const auto *end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out since they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
      // encode a surrogate.
      if (c == 0xE0)
        lo = 0xA0;
      else if (c == 0xED)
        hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
      // U+10FFFF.
      if (c == 0xF0)
        lo = 0x90;
      else if (c == 0xF4)
        hi = 0x8F;
    } else
      return false;
    // The sequence needs n + 1 bytes. E2 82 at the end of the text has n = 2 with two bytes left,
    // so it is refused before p[2] is read.
    if (static_cast<std::size_t>(end - p) <= n)
      return false;
    if (p[1] < lo || p[1] > hi)
      return false;
    for (std::size_t i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF)
        return false;
    p += n + 1;
  }
  return true;
}

// Replays a parsed value as the events the parser would have sent, recursing once per level. Only
// containers count towards the depth: with a limit of 1, [1] passes, while the inner array of
// [[1]] is at depth 2 and is refused.
bool walk(const boost::json::value &v, Reader &r, std::size_t depth, std::size_t max_depth) {
  switch (v.kind()) {
  case boost::json::kind::null:
    return r.on_null();
  case boost::json::kind::bool_:
    return r.on_bool(v.get_bool());
  case boost::json::kind::int64:
    return r.on_int64(v.get_int64());
  case boost::json::kind::uint64:
    return r.on_uint64(v.get_uint64());
  case boost::json::kind::double_:
    return r.on_double(v.get_double());
  case boost::json::kind::string: {
    std::string_view s(v.get_string().data(), v.get_string().size());
    return valid_utf8(s) && r.on_string(s);
  }
  case boost::json::kind::array:
    if (depth > max_depth || !r.on_array_begin())
      return false;
    for (const auto &e : v.get_array())
      if (!walk(e, r, depth + 1, max_depth))
        return false;
    return r.on_end();
  case boost::json::kind::object:
    if (depth > max_depth || !r.on_object_begin())
      return false;
    for (const auto &m : v.get_object()) {
      std::string_view k(m.key().data(), m.key().size());
      if (!valid_utf8(k) || !r.on_key(k) || !walk(m.value(), r, depth + 1, max_depth))
        return false;
    }
    return r.on_end();
  }
  return false;
}

}  // namespace

// Values are written to the target as they are read, so after a false result it may hold part of
// the input and should not be used.
bool read_text(std::string_view text, Sink root, const Options &options) {
  boost::json::parse_options po;
  po.max_depth = options.max_depth;
  po.allow_comments = false;
  po.allow_trailing_commas = false;
  po.allow_invalid_utf8 = false;
  boost::json::basic_parser<Handler> parser(po, root, options.objects_only);
  boost::system::error_code ec;
  // The false argument says that no more input follows, so a text that breaks off is an error and
  // not a pause.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // Comparing used with the size refuses text left over after the document.
  return !ec && used == text.size() && parser.handler().reader.done();
}

// The outermost value has depth 1, matching the comparison in walk().
bool read_value(const boost::json::value &value, Sink root, const Options &options) {
  Reader reader(root, options.objects_only);
  return walk(value, reader, 1, options.max_depth) && reader.done();
}

// JSON strings escaped the way Boost.JSON's serializer does it: quote, backslash and control
// characters only; everything else, non-ASCII included, is written as it is.
void write_string(std::string &out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the stretch not yet copied. For a"b the quote at index 1 flushes a, moves this to 2
  // and writes the escape; the append after the loop adds b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where plain char is signed, bytes of non-ASCII characters would be negative and count as
    // control characters without this cast.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
    case '"':
      out.push_back('"');
      break;
    case '\\':
      out.push_back('\\');
      break;
    case '\b':
      out.push_back('b');
      break;
    case '\f':
      out.push_back('f');
      break;
    case '\n':
      out.push_back('n');
      break;
    case '\r':
      out.push_back('r');
      break;
    case '\t':
      out.push_back('t');
      break;
    default:
      out += "u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void write_raw(std::string &out, const boost::json::value &v) {
  out += boost::json::serialize(v);
}

void write_double(std::string &out, double v) {
  // Wrapping the number in a value gives it the same text that write_raw() would produce for it.
  out += boost::json::serialize(boost::json::value(v));
}

}  // namespace detail

// Builds a generic value with the reader's own sinks, so a key repeated in any object is an error
// here, where Boost.JSON's own parser would keep one of the two.
codec::Result<boost::json::value> parse(std::string_view text, const Options &options) {
  boost::json::value out;
  if (!detail::read_text(text, detail::Sink{&detail::value_ops, &out}, options))
    return std::unexpected(codec::Error::malformed(options.what.empty() ? "JSON" : options.what));
  return out;
}

}  // namespace dwen::proto::json
