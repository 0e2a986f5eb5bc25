#pragma once

// The record-reading engine: turns a parsed TOML value into a typed record, with the exact
// error texts that users and tests rely on. Every table of the program (the format table and
// the settings) is read through it; no record has a hand-written reading loop.
//
// DECLARING A RECORD: a plain struct, then its field table as a free function named
// `record_fields` that takes `registry::record::Of<YourStruct>` (found by argument-dependent
// lookup, so it lives in the struct's own namespace, right after the struct):
//
//     struct KdfProfile {
//       std::uint32_t m_kib = 0;
//       std::uint32_t t = 0;
//       std::optional<std::string> note;          // optional: a table may leave it out
//       bool fast = false;
//       std::uint64_t budget = 0;                 // reported as "usize" (see .usize())
//       std::vector<CollisionPolicy> policies;    // list of an enumeration
//       std::map<std::string, Inner> inner;       // map: ids sorted by key
//     };
//     inline auto record_fields(registry::record::Of<KdfProfile>) {
//       using registry::record::field;
//       return registry::record::fields<KdfProfile>("KdfProfile",
//           field("m_kib", &KdfProfile::m_kib),                   // required
//           field("t", &KdfProfile::t),
//           field("note", &KdfProfile::note),                     // std::optional => optional
//           field("fast", &KdfProfile::fast).defaults_to(true),   // defaulted (both forms)
//           field("budget", &KdfProfile::budget).usize(),
//           field("policies", &KdfProfile::policies),
//           field("inner", &KdfProfile::inner));
//     }
//
// The declaration order of the field table is the order of the array form, of the key list in
// the unknown-field message and of the missing-field search. The struct must be default
// constructible. Record-level option: `.ignoring_unknown_keys()` (table form passes over keys
// that are not fields, whatever their value).
//
// Field modifiers (chainable):
//   .defaults_to(v)   the field may be left out in both forms and then takes v
//                     (for a std::optional member, `.defaults_to(std::nullopt)`);
//   .usize()          64-bit unsigned integers of this field (also inside its lists, maps,
//                     optionals) are named "usize" in messages instead of "u64";
//   .with(fn)         read the value with fn, `sys::Result<V, record::Error>(const toml::node&)`
//                     where V is the member type (or, for a std::optional member, its value
//                     type); the error needs no position, the engine supplies it.
//
// ENUMERATIONS: an enum (class) with a free `record_variants(registry::record::Of<E>)`:
//
//     enum class CollisionPolicy { ask, skip, rename, newer };
//     inline auto record_variants(registry::record::Of<CollisionPolicy>) {
//       return registry::record::variants<CollisionPolicy>("CollisionPolicy",
//           {{"ask", CollisionPolicy::ask}, {"skip", CollisionPolicy::skip},
//            {"rename", CollisionPolicy::rename}, {"newer", CollisionPolicy::newer}});
//     }
//
// CUSTOM VALUE TYPES (not records): a type with a static member
// `sys::Result<T, registry::record::Error> deserialize(const toml::node&)` is read by it
// (`units::ByteSize`, `units::CharRange`, `format::TagType`). A type that has a field table is
// always read as a record, so records may also offer a convenience `deserialize`.
//
// Value types understood by the engine: bool; 8- to 64-bit integers ("u8" … "u64", "i8" …
// "i64"); float ("f32") and double ("f64"); std::string; std::vector<X> ("a sequence");
// std::map<std::string, X> ("a map"); std::array<X, N> ("an array of length N");
// std::optional<X>; records; enumerations; custom types.
//
// READING: two dialects share the engine.
//   record::read<T>(value, Dialect::settings)        settings: serde-style errors with a key
//                                                    path, no position (SettingsError).
//   record::read<T>(value, Dialect::format_table)    format table: the same plus the position
//                                                    of the value at fault.
//   record::read_document<T>(text)                   parse a whole document and read its root
//                                                    in the format-table dialect; errors carry
//                                                    the document and render with line, column,
//                                                    gutter and carets.
//   record::field_id<T>(key), record::variant_id<E>(text)
//                                                    the key and variant matchers.
// All return sys::Result<…, record::Error>; `Error::display()` is the text shown to the user.
// record::parse_document(text) parses a TOML text (syntax faults positioned) for either use.
//
// Where the dialects differ: an array form that is too short reports the position of the
// field that found no element (settings) or the number of elements given (format table); an
// array form that is too long is refused with "fewer elements in array" (settings) or read
// from its leading elements (format table); an enumeration given neither text nor table is
// "invalid type: unit variant, expected string only" (settings) or "wanted string or table"
// (format table).
//
// Per-record conveniences that the tables' descriptions name (`X::deserialize`,
// `X::field_id`) are one-line forwards to record::read / record::field_id; define them after
// the field table, e.g. `inline record::Result<X> X::deserialize(const toml::node& v) {
// return record::read<X>(v, record::Dialect::settings); }`.

#include "sys/result.hpp"

#include <toml++/toml.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace registry::record {

// Where in a document a value or key stands: 1-based line and column (columns count code
// points), end exclusive.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

// One reading failure: a message, the keys that lead to the value at fault (outermost first)
// and, in the format-table dialect, its position and the document it stands in.
class Error {
 public:
  std::string message;
  std::vector<std::string> path;
  std::optional<Position> position;
  std::string document;  // empty unless attached by read_document

  static Error from_message(std::string text) { return Error{std::move(text), {}, {}, {}}; }

  // Puts a key in front of the key path, as an error passes out through a table entry.
  Error& with_key(std::string key) {
    path.insert(path.begin(), std::move(key));
    return *this;
  }

  // The dotted key path, "" when empty.
  [[nodiscard]] std::string dotted_path() const;

  // With a position and a document: "TOML parse error at line L, column C", a gutter line,
  // the faulty line, a row of carets and the message. Otherwise the message and, when the
  // key path is not empty, the line "in `a.b`". Every line ends with a line feed.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = sys::Result<T, Error>;

enum class Dialect { format_table, settings };

// The tag through which record_fields / record_variants declarations are found.
template <class T>
struct Of {};

// ---- value descriptions and messages shared by custom readers -----------------------------

// "boolean `true`", "integer `5`", "floating point `1.0`", "string \"a\\n\"", "sequence",
// "map"; a date-time is described as the string of its text.
[[nodiscard]] std::string describe(const toml::node& value);
// The bare kind of a value: "string", "integer", "float", "boolean", "datetime", "array",
// "table".
[[nodiscard]] std::string_view kind_name(const toml::node& value);
// Shortest decimal text that reads back as the same double, never with an exponent, ".0"
// added when it has no decimal point; "inf", "-inf", "NaN".
[[nodiscard]] std::string float_text(double value);
// A double narrowed to float, rounding to nearest; finite values beyond the float range
// become the largest float or an infinity, never undefined behaviour.
[[nodiscard]] float narrow_to_f32(double value);
// A date, time or date-time as RFC 3339 text (zero offset written "Z").
[[nodiscard]] std::string datetime_text(const toml::node& value);
// Text in double quotes with quotes, backslashes, control and invisible characters escaped.
[[nodiscard]] std::string quoted(std::string_view text);
// `a`, `a` or `b`, one of `a`, `b`, `c`.
[[nodiscard]] std::string name_list(const std::vector<std::string_view>& names);
// The position toml++ recorded for a node or key.
[[nodiscard]] std::optional<Position> position_of(const toml::source_region& region);

[[nodiscard]] Error invalid_type(const toml::node& value, std::string_view expected);
[[nodiscard]] Error invalid_value(const toml::node& value, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t n, std::string_view expected);
[[nodiscard]] Error unknown_field(std::string_view key, const std::vector<std::string_view>& keys);
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error unknown_variant(std::string_view text, const std::vector<std::string_view>& names);

// A text value, or a date-time taken as its text; otherwise the invalid-type error naming
// "a string". For custom readers that convert texts.
[[nodiscard]] Result<std::string> read_text(const toml::node& value);

// Parses a whole document. Syntax faults come back positioned, with the document attached.
[[nodiscard]] Result<toml::table> parse_document(std::string_view text);

// ---- declarations ----------------------------------------------------------------------------

namespace detail {
template <class M>
struct Unwrapped {
  using type = M;
};
template <class X>
struct Unwrapped<std::optional<X>> {
  using type = X;
};
}  // namespace detail

namespace detail {
// A field's default. Not a std::optional: every field of every table has one, and the
// optional's machinery, instantiated once per member type in every file that includes a
// table, cost more than the tables themselves.
template <class M>
struct Fallback {
  bool engaged = false;
  M value{};

  explicit operator bool() const { return engaged; }
  const M& operator*() const { return value; }
};
}  // namespace detail

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;
  using Leaf = typename detail::Unwrapped<M>::type;
  using Reader = Result<Leaf> (*)(const toml::node&);

  std::string_view key;
  M R::*member;
  detail::Fallback<M> fallback{};
  bool usize_name = false;
  Reader reader = nullptr;

  [[nodiscard]] Field defaults_to(M value) const {
    Field copy = *this;
    copy.fallback.engaged = true;  // even when value is an empty optional
    copy.fallback.value = std::move(value);
    return copy;
  }
  [[nodiscard]] Field usize() const {
    Field copy = *this;
    copy.usize_name = true;
    return copy;
  }
  [[nodiscard]] Field with(Reader custom) const {
    Field copy = *this;
    copy.reader = custom;
    return copy;
  }
};

template <class R, class M>
[[nodiscard]] Field<R, M> field(std::string_view key, M R::*member) {
  return Field<R, M>{key, member};
}

namespace detail {
// One element of a field list, told apart from the others by its index.
template <std::size_t I, class F>
struct FieldSlot {
  F value;
};

template <class Indices, class... F>
struct FieldListOf;

// A flat, index-addressed list of fields. A record table can have a hundred fields, and a
// std::tuple that long is instantiated (with its constructor and assignment constraints) in
// every file that includes the table, which made the settings headers slow to compile.
template <std::size_t... I, class... F>
struct FieldListOf<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  explicit FieldListOf(F... fields) : FieldSlot<I, F>{std::move(fields)}... {}

  template <class Fn>
  decltype(auto) apply(Fn&& fn) const {
    return std::forward<Fn>(fn)(static_cast<const FieldSlot<I, F>&>(*this).value...);
  }
};

template <std::size_t I, class F>
const F& slot_value(const FieldSlot<I, F>& slot) {
  return slot.value;
}
}  // namespace detail

template <class... F>
using FieldList = detail::FieldListOf<std::index_sequence_for<F...>, F...>;

// Field I of a record's field list.
template <std::size_t I, class List>
[[nodiscard]] const auto& get(const List& list) {
  return detail::slot_value<I>(list);
}

// Calls fn with every field of the list, in declaration order (as std::apply does a tuple).
template <class Fn, class Indices, class... F>
decltype(auto) apply(Fn&& fn, const detail::FieldListOf<Indices, F...>& list) {
  return list.apply(std::forward<Fn>(fn));
}

template <class R, class... F>
struct Fields {
  std::string_view name;
  FieldList<F...> list;
  bool ignore_unknown = false;

  static constexpr std::size_t size = sizeof...(F);

  [[nodiscard]] Fields ignoring_unknown_keys() const {
    Fields copy = *this;
    copy.ignore_unknown = true;
    return copy;
  }
  [[nodiscard]] std::vector<std::string_view> keys() const {
    return list.apply([](const auto&... f) { return std::vector<std::string_view>{f.key...}; });
  }
};

template <class R, class... F>
  requires(std::is_same_v<typename F::Record, R> && ...)
[[nodiscard]] Fields<R, F...> fields(std::string_view name, F... list) {
  return Fields<R, F...>{name, FieldList<F...>(std::move(list)...)};
}

template <class E>
struct Variants {
  std::string_view name;
  std::vector<std::pair<std::string_view, E>> list;

  [[nodiscard]] std::vector<std::string_view> names() const {
    std::vector<std::string_view> out;
    for (const auto& [text, value] : list) out.push_back(text);
    return out;
  }
};

template <class E>
  requires std::is_enum_v<E>
[[nodiscard]] Variants<E> variants(std::string_view name,
                                   std::initializer_list<std::pair<std::string_view, E>> list) {
  return Variants<E>{name, std::vector<std::pair<std::string_view, E>>(list)};
}

template <class T>
concept Record = requires { record_fields(Of<T>{}); };

template <class T>
concept Enumeration = std::is_enum_v<T> && requires { record_variants(Of<T>{}); };

template <class T>
concept CustomValue = !Record<T> && requires(const toml::node& value) {
  { T::deserialize(value) } -> std::same_as<Result<T>>;
};

// The field table of a record, built once.
template <Record T>
[[nodiscard]] const auto& table_of() {
  static const auto table = record_fields(Of<T>{});
  return table;
}

template <Enumeration E>
[[nodiscard]] const auto& variants_of() {
  static const auto table = record_variants(Of<E>{});
  return table;
}

// ---- reading ---------------------------------------------------------------------------------

namespace detail {

// What a value is read with: the dialect, and whether 64-bit unsigned integers are "usize".
struct Slot {
  Dialect dialect;
  bool usize_name = false;
};

// Gives an error the value's position when it has none yet: errors raised while a container
// is read (and conversions that know no position) end up at the innermost enclosing value.
Error at(Error error, const toml::node& value);

Result<bool> read_bool(const toml::node& value);
Result<std::int64_t> read_integer(const toml::node& value, std::string_view type_name,
                                  std::int64_t min, std::int64_t max);
Result<double> read_f64(const toml::node& value);
Result<float> read_f32(const toml::node& value);
// The enumeration rules: returns the index of the variant.
Result<std::size_t> read_variant(const toml::node& value, const std::vector<std::string_view>& names,
                                 Dialect dialect);
std::string length_text(std::string_view record_name, std::size_t field_count);

template <class T>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class X, class C, class A>
struct IsStringMap<std::map<std::string, X, C, A>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class X, std::size_t N>
struct IsArray<std::array<X, N>> : std::true_type {};

template <std::integral I>
constexpr std::string_view integer_name(bool usize_name) {
  if constexpr (std::is_signed_v<I>) {
    switch (sizeof(I)) {
      case 1: return "i8";
      case 2: return "i16";
      case 4: return "i32";
      default: return "i64";
    }
  } else {
    switch (sizeof(I)) {
      case 1: return "u8";
      case 2: return "u16";
      case 4: return "u32";
      default: return usize_name ? "usize" : "u64";
    }
  }
}

template <class T>
Result<T> read_value(const toml::node& value, Slot slot);

template <Record T>
Result<T> read_record(const toml::node& value, Slot slot);

template <class M>
Result<M> read_member(const toml::node& value, const auto& f, Dialect dialect) {
  using Leaf = typename std::remove_cvref_t<decltype(f)>::Leaf;
  if (f.reader != nullptr) {
    auto leaf = f.reader(value);
    if (!leaf) return sys::fail(std::move(leaf).error());
    return M(std::move(*leaf));
  }
  if constexpr (IsOptional<M>::value) {
    auto leaf = read_value<Leaf>(value, Slot{dialect, f.usize_name});
    if (!leaf) return sys::fail(std::move(leaf).error());
    return M(std::move(*leaf));
  } else {
    return read_value<M>(value, Slot{dialect, f.usize_name});
  }
}

template <class T>
Result<T> read_sequence_elements(const toml::array& array, Slot slot) {
  T out;
  for (const auto& element : array) {
    auto item = read_value<typename T::value_type>(element, slot);
    if (!item) return sys::fail(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

template <class T>
Result<T> read_value(const toml::node& value, Slot slot) {
  if constexpr (Record<T>) {
    return read_record<T>(value, slot);
  } else if constexpr (Enumeration<T>) {
    const auto& table = variants_of<T>();
    auto index = read_variant(value, table.names(), slot.dialect);
    if (!index) return sys::fail(std::move(index).error());
    return table.list[*index].second;
  } else if constexpr (CustomValue<T>) {
    return T::deserialize(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_integral_v<T>) {
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    const std::int64_t max = std::in_range<std::int64_t>(hi) ? static_cast<std::int64_t>(hi)
                                                             : INT64_MAX;
    auto read = read_integer(value, integer_name<T>(slot.usize_name), static_cast<std::int64_t>(lo), max);
    if (!read) return sys::fail(std::move(read).error());
    return static_cast<T>(*read);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return read_f32(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_text(value);
  } else if constexpr (IsVector<T>::value) {
    const auto* array = value.as_array();
    if (array == nullptr) return sys::fail(invalid_type(value, "a sequence"));
    auto out = read_sequence_elements<T>(*array, slot);
    if (!out) return sys::fail(at(std::move(out).error(), value));
    return out;
  } else if constexpr (IsStringMap<T>::value) {
    const auto* table = value.as_table();
    if (table == nullptr) return sys::fail(invalid_type(value, "a map"));
    T out;
    for (const auto& [key, entry] : *table) {
      auto item = read_value<typename T::mapped_type>(entry, slot);
      if (!item) return sys::fail(at(std::move(item).error(), entry).with_key(std::string(key.str())));
      out.emplace(std::string(key.str()), std::move(*item));
    }
    return out;
  } else if constexpr (IsArray<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    const std::string expected = "an array of length " + std::to_string(n);
    const auto* array = value.as_array();
    if (array == nullptr) return sys::fail(invalid_type(value, expected));
    if (array->size() < n) return sys::fail(at(invalid_length(array->size(), expected), value));
    T out{};
    for (std::size_t i = 0; i < n; ++i) {
      auto item = read_value<typename T::value_type>(*array->get(i), slot);
      if (!item) return sys::fail(at(std::move(item).error(), value));
      out[i] = std::move(*item);
    }
    if (array->size() > n && slot.dialect == Dialect::settings)
      return sys::fail(at(invalid_length(array->size(), "fewer elements in array"), value));
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no reading rule for this type: declare record_fields, "
                                  "record_variants or a static deserialize");
  }
}

// Reads field I of a record from one value.
template <std::size_t I, class T, class Table>
Result<void> read_field(T& out, const toml::node& value, const Table& table, Dialect dialect) {
  const auto& f = record::get<I>(table.list);
  using M = typename std::remove_cvref_t<decltype(f)>::Member;
  auto read = read_member<M>(value, f, dialect);
  if (!read) return sys::fail(std::move(read).error());
  out.*(f.member) = std::move(*read);
  return {};
}

// Settles field I when the table or array did not give it: true when it has a default (or
// may stay empty, if `optional_allowed`), false when it must be reported.
template <std::size_t I, class T, class Table>
bool settle_absent(T& out, const Table& table, bool optional_allowed) {
  const auto& f = record::get<I>(table.list);
  using M = typename std::remove_cvref_t<decltype(f)>::Member;
  if (f.fallback) {
    out.*(f.member) = *f.fallback;
    return true;
  }
  if constexpr (IsOptional<M>::value) {
    if (optional_allowed) {
      out.*(f.member) = std::nullopt;
      return true;
    }
  }
  return false;
}

template <class T, class Table, std::size_t... I>
Result<void> dispatch_field(std::size_t index, T& out, const toml::node& value, const Table& table,
                            Dialect dialect, std::index_sequence<I...>) {
  Result<void> result;
  const auto visit = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (index != J) return false;
    result = read_field<J>(out, value, table, dialect);
    return true;
  };
  (void)(visit(std::integral_constant<std::size_t, I>{}) || ...);
  return result;
}

template <class T, class Table, std::size_t... I>
std::optional<std::size_t> first_unsettled(T& out, const Table& table,
                                           const std::array<bool, sizeof...(I)>& given,
                                           std::index_sequence<I...>) {
  std::optional<std::size_t> missing;
  const auto settle = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (given[J] || settle_absent<J>(out, table, true)) return false;
    missing = J;
    return true;  // stops at the first field that must be reported
  };
  (void)(settle(std::integral_constant<std::size_t, I>{}) || ...);
  return missing;
}

template <class T, class Table>
Result<T> read_table_form(const toml::table& source, const toml::node& value, const Table& table,
                          Dialect dialect) {
  constexpr std::size_t n = Table::size;
  const auto keys = table.keys();
  T out{};
  std::array<bool, n> given{};
  for (const auto& [key, entry] : source) {
    const std::string_view name = key.str();
    std::size_t index = 0;
    while (index < n && keys[index] != name) ++index;
    if (index == n) {
      if (table.ignore_unknown) continue;
      auto error = unknown_field(name, keys);
      error.position = position_of(key.source());
      return sys::fail(std::move(error));
    }
    if (given[index]) return sys::fail(at(Error::from_message("duplicate field `" + std::string(name) + "`"), entry));
    given[index] = true;
    auto read = dispatch_field(index, out, entry, table, dialect, std::make_index_sequence<n>{});
    if (!read) return sys::fail(at(std::move(read).error(), entry).with_key(std::string(name)));
  }
  if (auto missing = first_unsettled(out, table, given, std::make_index_sequence<n>{}))
    return sys::fail(at(missing_field(keys[*missing]), value));
  return out;
}

template <class T, class Table, std::size_t... I>
Result<T> read_array_form(const toml::array& source, const toml::node& value, const Table& table,
                          Dialect dialect, std::index_sequence<I...>) {
  constexpr std::size_t n = Table::size;
  T out{};
  std::optional<Error> failure;
  const std::size_t given = source.size();
  auto step = [&](auto index_constant) {
    constexpr std::size_t i = decltype(index_constant)::value;
    if (i < given) {
      auto read = read_field<i>(out, *source.get(i), table, dialect);
      if (!read) failure = std::move(read).error();
      return;
    }
    if (settle_absent<i>(out, table, false)) return;
    const std::size_t reported = dialect == Dialect::settings ? i : given;
    failure = invalid_length(reported, length_text(table.name, n));
  };
  ((failure ? void() : step(std::integral_constant<std::size_t, I>{})), ...);
  if (failure) return sys::fail(at(std::move(*failure), value));
  if (given > n && dialect == Dialect::settings)
    return sys::fail(at(invalid_length(given, "fewer elements in array"), value));
  return out;
}

template <Record T>
Result<T> read_record(const toml::node& value, Slot slot) {
  const auto& table = table_of<T>();
  using Table = std::remove_cvref_t<decltype(table)>;
  if (const auto* source = value.as_table()) {
    auto out = read_table_form<T>(*source, value, table, slot.dialect);
    if (!out) return sys::fail(at(std::move(out).error(), value));
    return out;
  }
  if (const auto* source = value.as_array())
    return read_array_form<T>(*source, value, table, slot.dialect,
                              std::make_index_sequence<Table::size>{});
  return sys::fail(invalid_type(value, "struct " + std::string(table.name)));
}

}  // namespace detail

template <class T>
[[nodiscard]] Result<T> read(const toml::node& value, Dialect dialect) {
  auto out = detail::read_value<T>(value, detail::Slot{dialect});
  if (!out && dialect == Dialect::settings) out.error().position.reset();
  return out;
}

template <class T>
[[nodiscard]] Result<T> read_document(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return sys::fail(std::move(document).error());
  auto out = read<T>(*document, Dialect::format_table);
  if (!out) out.error().document = std::string(text);
  return out;
}

// The position of a key among the record's fields, or the unknown-field error.
template <Record T>
[[nodiscard]] Result<std::size_t> field_id(std::string_view key) {
  const auto keys = table_of<T>().keys();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return sys::fail(unknown_field(key, keys));
}

// The variant named by a text, or the unknown-variant error.
template <Enumeration E>
[[nodiscard]] Result<E> variant_id(std::string_view text) {
  const auto& table = variants_of<E>();
  for (const auto& [name, value] : table.list)
    if (name == text) return value;
  return sys::fail(unknown_variant(text, table.names()));
}

}  // namespace registry::record

namespace registry {
// The error of every settings reader: a message and a key path; display() is its text form.
using SettingsError = record::Error;
}  // namespace registry
