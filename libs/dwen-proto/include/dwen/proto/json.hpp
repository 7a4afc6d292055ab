#pragma once

// The strict record reader and the ordered writer for every JSON record of the system.
//
// A record declares its members once:
//
//     struct ServerInfo { std::string name; std::optional<std::string> icon_url; std::int64_t n; };
//     template <> struct dwen::proto::json::Record<ServerInfo> {
//         static constexpr std::string_view what = "server info";
//         static constexpr auto fields = std::tuple{
//             json::field("name", &ServerInfo::name),
//             json::field("icon_url", &ServerInfo::icon_url),
//             json::field("n", &ServerInfo::n, json::defaulted),
//         };
//     };
//
// and the same declaration drives `json::read<ServerInfo>(text)` and `json::write(info)`.
//
// Reading rules (a library parser is too lenient here, so the binding is our own, driven by the
// events of Boost.JSON's basic_parser): members in any order; members with undeclared keys skipped
// (their values must still be well-formed JSON); a key given twice in one object refused, anywhere
// in the text; std::optional members absent or null read as absent; members marked `defaulted`
// may be absent and keep the value they had after default construction; every other member is
// required; a record is also read from a JSON array of exactly its member values in declaration
// order (with `short_array` declared true, trailing members that may be absent may also be left
// out), unless `Options::objects_only` is set; integers only from JSON integers within the
// member type's range (1.0, 1e3 and quoted numbers refused); text only from JSON strings; a
// nesting limit (127 levels by default); only white space after the value; invalid UTF-8 refused.
// Any failure is `codec::Error::malformed(what)` with the record's fixed what-text; the parser's
// own message is never shown.
//
// Supported member types: std::string, bool, every integer type, double (any JSON number within
// the range of double), std::optional<T>, std::vector<T>, std::map<std::string, T> (a JSON
// object; a key given twice keeps the later value), nested records, string enums (`Enum<E>`),
// tagged unions (`Union<std::variant<…>>`, tag member "type" or "kind") and boost::json::value
// (any JSON, kept as parsed, duplicate keys refused).
//
// Writing puts members in declaration order as compact JSON; an absent optional member is left
// out, or written as null when the field is marked `write_null`.

#include "dwen/proto/error.hpp"

#include <array>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace dwen::proto::json {

// ---- declarations made by the records -------------------------------------------------------

// Specialise for a record: `what` (the Malformed text) and `fields` (a std::tuple of json::field).
// Optionally `static constexpr bool short_array = true;` to let the array form end early.
template <class T> struct Record {};

// Specialise for a string enum: `static constexpr std::array values = {std::pair{"a"sv, E::A}, …};`
// Optionally `static constexpr bool object_form = true;` to also read the one-member object form
// with a null value ({"a": null}).
template <class E> struct Enum {};

// Specialise for a std::variant of records (or a type derived from one): `what`, `tag` ("type" or
// "kind") and `static constexpr std::array<std::string_view, N> names` (one per alternative, in
// order). Object form: the tag member anywhere among the alternative's members. Array form: the tag
// text followed by the alternative's members in declaration order.
template <class V> struct Union {};

// Field flags.
inline constexpr unsigned defaulted = 1;   // may be absent; keeps its default value
inline constexpr unsigned write_null = 2;  // an absent optional is written as null, not left out

template <class C, class M> struct Field {
  std::string_view key;
  M C::*member;
  unsigned flags;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = 0) {
  return Field<C, M>{key, member, flags};
}

struct Options {
  // Levels of nested arrays and objects, the outermost value counting as the first.
  std::size_t max_depth = 127;
  // Overrides the what-text of the failure (needed for reads of non-record types).
  std::string_view what = {};
  // Records (and tagged unions), nested ones included, only from JSON objects: the array form
  // is refused. The stored files are read so.
  bool objects_only = false;
};

// ---- type traits -----------------------------------------------------------------------------

template <class T>
concept IsRecord = requires {
  Record<T>::what;
  Record<T>::fields;
};
template <class T>
concept IsEnum = std::is_enum_v<T> && requires { Enum<T>::values; };
template <class T>
concept IsUnion = requires {
  Union<T>::tag;
  Union<T>::names;
};

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class T, class C, class A>
struct is_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// ---- the type-erased binding machinery (frames live in json.cpp) ----------------------------

class Reader;

// What a value is read into: scalar events return false to refuse; containers push a frame.
struct SinkOps {
  bool (*null)(void *);
  bool (*boolean)(void *, bool);
  bool (*int64)(void *, std::int64_t);
  bool (*uint64)(void *, std::uint64_t);
  bool (*real)(void *, double);
  bool (*string)(void *, std::string_view);
  bool (*object)(void *, Reader &);
  bool (*array)(void *, Reader &);
};

struct Sink {
  const SinkOps *ops;
  void *target;
};

struct FieldDesc {
  std::string_view key;
  const SinkOps *ops;
  bool may_be_absent;
};

struct RecordDesc {
  const FieldDesc *fields;
  std::size_t count;
  std::uint64_t required;
  bool short_array;
  // Where each member lies within the record, in bytes from its start, in field order.
  const std::ptrdiff_t *(*offsets)();
};

struct VectorDesc {
  void *(*emplace)(void *);
  const SinkOps *element;
};

struct MapDesc {
  void *(*slot)(void *, std::string_view);
  const SinkOps *value;
};

struct EnumDesc {
  const std::string_view *names;
  std::size_t count;
  void (*set)(void *, std::size_t);
  bool object_form;
};

struct UnionDesc {
  std::string_view tag;
  const std::string_view *names;
  const RecordDesc *const *records;
  const SinkOps *const *ops;
  std::size_t count;
  void *(*emplace)(void *, std::size_t);
};

// Entry points of the reader (json.cpp).
bool push_record_object(Reader &, void *target, const RecordDesc *);
bool push_record_array(Reader &, void *target, const RecordDesc *);
bool push_vector(Reader &, void *target, const VectorDesc *);
bool push_map(Reader &, void *target, const MapDesc *);
bool push_enum_object(Reader &, void *target, const EnumDesc *);
bool set_enum(void *target, const EnumDesc *, std::string_view);
bool push_union_object(Reader &, void *target, const UnionDesc *);
bool push_union_array(Reader &, void *target, const UnionDesc *);
extern const SinkOps value_ops;  // boost::json::value
bool read_text(std::string_view text, Sink root, const Options &);
bool read_value(const boost::json::value &value, Sink root, const Options &);

inline bool refuse_null(void *) {
  return false;
}
inline bool refuse_bool(void *, bool) {
  return false;
}
inline bool refuse_int64(void *, std::int64_t) {
  return false;
}
inline bool refuse_uint64(void *, std::uint64_t) {
  return false;
}
inline bool refuse_real(void *, double) {
  return false;
}
inline bool refuse_string(void *, std::string_view) {
  return false;
}
inline bool refuse_container(void *, Reader &) {
  return false;
}

inline constexpr SinkOps refuse_all = {refuse_null,      refuse_bool,     refuse_int64,
                                       refuse_uint64,    refuse_real,     refuse_string,
                                       refuse_container, refuse_container};

template <class T> struct Ops;

template <class T> inline constexpr const SinkOps *ops_of = &Ops<T>::table;

template <> struct Ops<std::string> {
  static bool string(void *t, std::string_view s) {
    static_cast<std::string *>(t)->assign(s.data(), s.size());
    return true;
  }
  static constexpr SinkOps table = {refuse_null, refuse_bool, refuse_int64,     refuse_uint64,
                                    refuse_real, string,      refuse_container, refuse_container};
};

template <> struct Ops<bool> {
  static bool boolean(void *t, bool b) {
    *static_cast<bool *>(t) = b;
    return true;
  }
  static constexpr SinkOps table = {refuse_null, boolean,       refuse_int64,     refuse_uint64,
                                    refuse_real, refuse_string, refuse_container, refuse_container};
};

template <Integer T> struct Ops<T> {
  static bool int64(void *t, std::int64_t v) {
    if (!std::in_range<T>(v))
      return false;
    *static_cast<T *>(t) = static_cast<T>(v);
    return true;
  }
  static bool uint64(void *t, std::uint64_t v) {
    if (!std::in_range<T>(v))
      return false;
    *static_cast<T *>(t) = static_cast<T>(v);
    return true;
  }
  static constexpr SinkOps table = {refuse_null,      refuse_bool,     int64,
                                    uint64,           refuse_real,     refuse_string,
                                    refuse_container, refuse_container};
};

template <> struct Ops<double> {
  static bool int64(void *t, std::int64_t v) {
    *static_cast<double *>(t) = static_cast<double>(v);
    return true;
  }
  static bool uint64(void *t, std::uint64_t v) {
    *static_cast<double *>(t) = static_cast<double>(v);
    return true;
  }
  static bool real(void *t, double v) {
    if (!std::isfinite(v))  // an exponent beyond the range of double
      return false;
    *static_cast<double *>(t) = v;
    return true;
  }
  static constexpr SinkOps table = {refuse_null,   refuse_bool,      int64,           uint64, real,
                                    refuse_string, refuse_container, refuse_container};
};

template <> struct Ops<boost::json::value> {
  static constexpr const SinkOps &table = value_ops;
};

template <class T> struct Ops<std::optional<T>> {
  static T *fill(void *t) { return &static_cast<std::optional<T> *>(t)->emplace(); }
  static bool null(void *t) {
    static_cast<std::optional<T> *>(t)->reset();
    return true;
  }
  static bool boolean(void *t, bool v) { return ops_of<T>->boolean(fill(t), v); }
  static bool int64(void *t, std::int64_t v) { return ops_of<T>->int64(fill(t), v); }
  static bool uint64(void *t, std::uint64_t v) { return ops_of<T>->uint64(fill(t), v); }
  static bool real(void *t, double v) { return ops_of<T>->real(fill(t), v); }
  static bool string(void *t, std::string_view v) { return ops_of<T>->string(fill(t), v); }
  static bool object(void *t, Reader &r) { return ops_of<T>->object(fill(t), r); }
  static bool array(void *t, Reader &r) { return ops_of<T>->array(fill(t), r); }
  static constexpr SinkOps table = {null, boolean, int64, uint64, real, string, object, array};
};

template <class T, class A> struct Ops<std::vector<T, A>> {
  static void *emplace(void *t) { return &static_cast<std::vector<T, A> *>(t)->emplace_back(); }
  static constexpr VectorDesc desc = {emplace, ops_of<T>};
  static bool array(void *t, Reader &r) {
    static_cast<std::vector<T, A> *>(t)->clear();
    return push_vector(r, t, &desc);
  }
  static constexpr SinkOps table = {refuse_null, refuse_bool,   refuse_int64,     refuse_uint64,
                                    refuse_real, refuse_string, refuse_container, array};
};

template <class T, class C, class A> struct Ops<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  static void *slot(void *t, std::string_view key) {
    auto &value = (*static_cast<Map *>(t))[std::string(key)];
    value = T{};
    return &value;
  }
  static constexpr MapDesc desc = {slot, ops_of<T>};
  static bool object(void *t, Reader &r) {
    static_cast<Map *>(t)->clear();
    return push_map(r, t, &desc);
  }
  static constexpr SinkOps table = {refuse_null, refuse_bool,   refuse_int64, refuse_uint64,
                                    refuse_real, refuse_string, object,       refuse_container};
};

template <class T> constexpr bool enum_object_form() {
  if constexpr (requires { Enum<T>::object_form; })
    return Enum<T>::object_form;
  else
    return false;
}

template <IsEnum T> struct Ops<T> {
  static constexpr std::size_t count = Enum<T>::values.size();
  static constexpr auto names = [] {
    std::array<std::string_view, count> out{};
    for (std::size_t i = 0; i < count; ++i)
      out[i] = Enum<T>::values[i].first;
    return out;
  }();
  static void set(void *t, std::size_t i) { *static_cast<T *>(t) = Enum<T>::values[i].second; }
  static constexpr EnumDesc desc = {names.data(), count, set, enum_object_form<T>()};
  static bool string(void *t, std::string_view s) { return set_enum(t, &desc, s); }
  static bool object(void *t, Reader &r) { return push_enum_object(r, t, &desc); }
  static constexpr SinkOps table = {refuse_null,
                                    refuse_bool,
                                    refuse_int64,
                                    refuse_uint64,
                                    refuse_real,
                                    string,
                                    desc.object_form ? object : refuse_container,
                                    refuse_container};
};

template <class T> constexpr bool record_short_array() {
  if constexpr (requires { Record<T>::short_array; })
    return Record<T>::short_array;
  else
    return false;
}

template <class T> struct RecordTables {
  using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;
  static constexpr std::size_t count = std::tuple_size_v<Fields>;
  static_assert(count <= 64, "a record has at most 64 members");

  template <std::size_t I>
  using Member = std::remove_cvref_t<
      decltype(static_cast<T *>(nullptr)->*std::get<I>(Record<T>::fields).member)>;

  template <std::size_t I> static constexpr FieldDesc one() {
    constexpr auto f = std::get<I>(Record<T>::fields);
    return FieldDesc{f.key, ops_of<Member<I>>,
                     is_optional<Member<I>>::value || (f.flags & defaulted) != 0};
  }

  // The members' offsets, measured once on a record made for the purpose: a member pointer
  // gives no offset in a constant expression, and reaching a member by its offset costs the
  // reader a load per key where a function per member cost an indirect call.
  template <std::size_t... I>
  static std::array<std::ptrdiff_t, count> measure(std::index_sequence<I...>) {
    const T probe{};
    const auto *base = reinterpret_cast<const unsigned char *>(&probe);
    return {
        (reinterpret_cast<const unsigned char *>(&(probe.*std::get<I>(Record<T>::fields).member)) -
         base)...};
  }
  static const std::ptrdiff_t *offsets() {
    static const std::array<std::ptrdiff_t, count> table =
        measure(std::make_index_sequence<count>{});
    return table.data();
  }

  template <std::size_t... I>
  static constexpr std::array<FieldDesc, count> all(std::index_sequence<I...>) {
    return {one<I>()...};
  }

  static constexpr std::array<FieldDesc, count> fields = all(std::make_index_sequence<count>{});
  static constexpr std::uint64_t required = [] {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i)
      if (!fields[i].may_be_absent)
        mask |= std::uint64_t{1} << i;
    return mask;
  }();
  static constexpr RecordDesc desc = {fields.data(), count, required, record_short_array<T>(),
                                      &offsets};
};

template <IsRecord T> struct Ops<T> {
  static bool object(void *t, Reader &r) {
    return push_record_object(r, t, &RecordTables<T>::desc);
  }
  static bool array(void *t, Reader &r) { return push_record_array(r, t, &RecordTables<T>::desc); }
  static constexpr SinkOps table = {refuse_null, refuse_bool,   refuse_int64, refuse_uint64,
                                    refuse_real, refuse_string, object,       array};
};

template <class... A> std::variant<A...> &variant_base(std::variant<A...> &v) {
  return v;
}
template <class T>
using VariantOf = std::remove_reference_t<decltype(variant_base(std::declval<T &>()))>;

template <class T, class V> struct UnionTables;
template <class T, class... A> struct UnionTables<T, std::variant<A...>> {
  using V = std::variant<A...>;
  static_assert((IsRecord<A> && ...), "every alternative of a tagged union is a record");
  static_assert(Union<T>::names.size() == sizeof...(A), "one name per alternative");
  static constexpr std::array<const RecordDesc *, sizeof...(A)> records = {
      &RecordTables<A>::desc...};
  static constexpr std::array<const SinkOps *, sizeof...(A)> ops = {ops_of<A>...};
  template <std::size_t I> static void *emplace_one(void *t) {
    return &static_cast<V &>(*static_cast<T *>(t)).template emplace<I>();
  }
  template <std::size_t... I>
  static void *emplace_at(void *t, std::size_t i, std::index_sequence<I...>) {
    void *out = nullptr;
    (void)((i == I ? (out = emplace_one<I>(t), true) : false) || ...);
    return out;
  }
  static void *emplace(void *t, std::size_t i) {
    return emplace_at(t, i, std::index_sequence_for<A...>{});
  }
  static constexpr UnionDesc desc = {Union<T>::tag, Union<T>::names.data(), records.data(),
                                     ops.data(),    sizeof...(A),           emplace};
};

template <IsUnion T> struct Ops<T> {
  static constexpr const UnionDesc *desc = &UnionTables<T, VariantOf<T>>::desc;
  static bool object(void *t, Reader &r) { return push_union_object(r, t, desc); }
  static bool array(void *t, Reader &r) { return push_union_array(r, t, desc); }
  static constexpr SinkOps table = {refuse_null, refuse_bool,   refuse_int64, refuse_uint64,
                                    refuse_real, refuse_string, object,       array};
};

template <class T> constexpr std::string_view what_of(const Options &options) {
  if (!options.what.empty())
    return options.what;
  if constexpr (IsRecord<T>)
    return Record<T>::what;
  else if constexpr (requires { Union<T>::what; })
    return Union<T>::what;
  else
    return "JSON";
}

// ---- writer ---------------------------------------------------------------------------------

void write_string(std::string &out, std::string_view s);
void write_raw(std::string &out, const boost::json::value &v);
void write_double(std::string &out, double v);

template <class T> void write_value(std::string &out, const T &v);

template <class T> void write_members(std::string &out, const T &v, bool first) {
  std::apply(
      [&](const auto &...f) {
        auto one = [&](const auto &fd) {
          const auto &m = v.*(fd.member);
          using M = std::remove_cvref_t<decltype(m)>;
          if constexpr (is_optional<M>::value) {
            if (!m && (fd.flags & write_null) == 0)
              return;
          }
          if (!first)
            out.push_back(',');
          first = false;
          write_string(out, fd.key);
          out.push_back(':');
          write_value(out, m);
        };
        (one(f), ...);
      },
      Record<T>::fields);
}

template <class T> void write_value(std::string &out, const T &v) {
  if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view>) {
    write_string(out, v);
  } else if constexpr (std::same_as<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (Integer<T>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  } else if constexpr (std::same_as<T, double>) {
    write_double(out, v);
  } else if constexpr (std::same_as<T, boost::json::value>) {
    write_raw(out, v);
  } else if constexpr (is_optional<T>::value) {
    if (v)
      write_value(out, *v);
    else
      out += "null";
  } else if constexpr (is_vector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto &e : v) {
      if (!first)
        out.push_back(',');
      first = false;
      write_value(out, e);
    }
    out.push_back(']');
  } else if constexpr (is_map<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto &[k, e] : v) {
      if (!first)
        out.push_back(',');
      first = false;
      write_string(out, k);
      out.push_back(':');
      write_value(out, e);
    }
    out.push_back('}');
  } else if constexpr (IsEnum<T>) {
    for (const auto &[name, value] : Enum<T>::values) {
      if (value == v) {
        write_string(out, name);
        return;
      }
    }
    out += "null";  // a value outside the declared list; cannot come from the reader
  } else if constexpr (IsRecord<T>) {
    out.push_back('{');
    write_members(out, v, true);
    out.push_back('}');
  } else if constexpr (IsUnion<T>) {
    std::visit(
        [&](const auto &alt) {
          out.push_back('{');
          write_string(out, Union<T>::tag);
          out.push_back(':');
          write_string(out, Union<T>::names[static_cast<const VariantOf<T> &>(v).index()]);
          write_members(out, alt, false);
          out.push_back('}');
        },
        static_cast<const VariantOf<T> &>(v));
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

}  // namespace detail

// ---- reading and writing ---------------------------------------------------------------------

// Reads a T from JSON text by the rules above.
template <class T> codec::Result<T> read(std::string_view text, const Options &options = {}) {
  T out{};
  if (!detail::read_text(text, detail::Sink{detail::ops_of<T>, &out}, options))
    return std::unexpected(codec::Error::malformed(detail::what_of<T>(options)));
  return out;
}

// Reads a T from an already parsed value (a member kept as boost::json::value, a live payload)
// by the same rules. Duplicate keys cannot be seen in a value, so values read from outside must
// come from `json::parse`, which refuses them.
template <class T, class V>
  requires std::same_as<V, boost::json::value>
codec::Result<T> read(const V &value, const Options &options = {}) {
  T out{};
  if (!detail::read_value(value, detail::Sink{detail::ops_of<T>, &out}, options))
    return std::unexpected(codec::Error::malformed(detail::what_of<T>(options)));
  return out;
}

// Parses JSON text into a value by the same strict rules (duplicate keys, nesting, UTF-8,
// trailing text); the failure is Malformed `options.what` ("JSON" when empty).
codec::Result<boost::json::value> parse(std::string_view text, const Options &options = {});

// Appends the compact JSON of `v` to `out`.
template <class T> void write_to(std::string &out, const T &v) {
  detail::write_value(out, v);
}

// The compact JSON of `v`, members in declaration order.
template <class T> std::string write(const T &v) {
  std::string out;
  out.reserve(128);
  detail::write_value(out, v);
  return out;
}

}  // namespace dwen::proto::json
