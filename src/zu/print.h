#pragma once
// The value printer: values to text without format verbs.
//
//   Sprint(1, "a", true)         -> "1atrue"        simple layout
//   Sprint(std::vector{1, 2})    -> "{1, 2}"
//   String(std::vector{1, 2})    -> "[]int32{\n  0: 1,\n  1: 2,\n}"   full layout
//   Sprint(1e6)                  -> "1e+06"
//
// Kinds: null, bool, integers, float32/64 (shortest text that reads back), complex,
// texts, byte lists (Bytes), vectors, arrays, maps, variants and optionals (the held
// value), pointers, and records that list their fields (see ZuFields below).
// Hooks: a type with a member String() (text form), Error() (error message) or
// GoString() (literal form used inside containers of the full layout); an exception
// thrown by a hook is printed as "%!v(PANIC=String method: what)".
//
// A record opts in to field printing with
//   static constexpr const char* ZuTypeName = "SbjData";
//   template <class F> void ZuFields(F&& f) const { f("id", id); f("size", size); }
//
// This file is thread safe.
#include <array>
#include <complex>
#include <concepts>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zu {

class Sink;

namespace print_detail {

template <class T>
concept HasString = requires(const T& t) { { t.String() } -> std::convertible_to<std::string_view>; };
template <class T>
concept HasError = requires(const T& t) { { t.Error() } -> std::convertible_to<std::string_view>; };
template <class T>
concept HasGoString = requires(const T& t) { { t.GoString() } -> std::convertible_to<std::string_view>; };
template <class T>
concept HasHook = HasString<T> || HasError<T> || HasGoString<T>;

struct FieldProbe {
  template <class V>
  void operator()(const char*, const V&) const {}
};
template <class T>
concept IsRecord = requires(const T& t) {
  { T::ZuTypeName } -> std::convertible_to<const char*>;
  t.ZuFields(FieldProbe{});
};

template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_array : std::false_type {};
template <class T, std::size_t N> struct is_array<std::array<T, N>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class K, class V, class C, class A> struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_map<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T> struct is_complex : std::false_type {};
template <class T> struct is_complex<std::complex<T>> : std::true_type {};
template <class T> struct is_variant : std::false_type {};
template <class... T> struct is_variant<std::variant<T...>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct PointeeOf { using type = void; };
template <class T, class D> struct PointeeOf<std::unique_ptr<T, D>> { using type = T; };
template <class T> struct PointeeOf<std::shared_ptr<T>> { using type = T; };
template <class T> struct is_smart_ptr : std::false_type {};
template <class T, class D> struct is_smart_ptr<std::unique_ptr<T, D>> : std::true_type {};
template <class T> struct is_smart_ptr<std::shared_ptr<T>> : std::true_type {};

template <class T>
inline constexpr bool is_text = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                std::is_same_v<T, const char*> || std::is_same_v<T, char*>;
template <class T>
inline constexpr bool is_char_array = std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>;
// A char array (a string literal): its text up to the first NUL.
template <std::size_t N>
std::string_view charArrayText(const char (&a)[N]) {
  std::size_t n = 0;
  while (n < N && a[n] != '\0') ++n;
  return {a, n};
}
template <class T>
inline constexpr bool is_bytes = std::is_same_v<T, std::vector<std::uint8_t>>;

// Type names of the full layout.
template <class T>
std::string TypeName();

template <class T>
std::string TypeNameImpl() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) return "bool";
  else if constexpr (std::is_same_v<U, char>) return "char";
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) return "int" + std::to_string(8 * sizeof(U));
  else if constexpr (std::is_integral_v<U>) return "uint" + std::to_string(8 * sizeof(U));
  else if constexpr (std::is_same_v<U, float>) return "float32";
  else if constexpr (std::is_floating_point_v<U>) return "float64";
  else if constexpr (is_complex<U>::value) return sizeof(U) == 8 ? "complex64" : "complex128";
  else if constexpr (is_text<U> || is_char_array<U>) return "string";
  else if constexpr (std::is_same_v<U, std::nullptr_t>) return "nil";
  else if constexpr (is_bytes<U>) return "[]byte";
  else if constexpr (is_vector<U>::value) return "[]" + TypeName<typename U::value_type>();
  else if constexpr (is_array<U>::value)
    return "[" + std::to_string(std::tuple_size_v<U>) + "]" + TypeName<typename U::value_type>();
  else if constexpr (is_map<U>::value)
    return "map[" + TypeName<typename U::key_type>() + "]" + TypeName<typename U::mapped_type>();
  else if constexpr (std::is_pointer_v<U>) return "*" + TypeName<std::remove_pointer_t<U>>();
  else if constexpr (is_smart_ptr<U>::value) return "*" + TypeName<typename U::element_type>();
  else if constexpr (is_optional<U>::value) return "*" + TypeName<typename U::value_type>();
  else if constexpr (is_variant<U>::value) return "interface {}";
  else if constexpr (IsRecord<U>) return U::ZuTypeName;
  else return "value";
}
template <class T>
std::string TypeName() { return TypeNameImpl<T>(); }

// One printing call's state.
struct Printer {
  std::string buf;
  bool sharpV = false;
  bool keeping_simple = false;
  bool isKey = false;
  bool panicking = false;
  bool erroring = false;

  void addCarriedInt(std::uint64_t magnitude, bool negative, int base = 10);
  void addInt(std::int64_t v) { addCarriedInt(v < 0 ? 0 - static_cast<std::uint64_t>(v) : std::uint64_t(v), v < 0); }
  void addUint(std::uint64_t v) { addCarriedInt(v, false); }
  void addFloat(double v, int bits);
  void addComplex(double re, double im, int bits);
  void addBytes(std::span<const std::uint8_t> b);
  void addString(std::string_view s);
  void addPointer(const void* p, std::string_view typeName);
  void addIndent(int depth);
  void addOpener();     // "{" + Newline
  void addSeparator();  // "," + Newline
  void catchPanic(std::string_view hook, const std::exception_ptr& e);

  template <class T>
  void printArg(const T& v);
  // Scalars, texts and byte lists print alike at every depth; false for other values.
  template <class T>
  bool printPlain(const T& v);
  template <class T>
  void printVal(const T& v, int depth);
  template <class T>
  bool handleMethods(const T& v);
  // A record field; a variant field is printed as the value it holds, at the field's
  // own depth.
  template <class T>
  void field(const T& f, int depth) {
    if constexpr (is_variant<std::remove_cvref_t<T>>::value) {
      std::visit([&](const auto& x) { printVal(x, depth); }, f);
    } else {
      printVal(f, depth);
    }
  }
};

template <class T>
bool Printer::handleMethods(const T& v) {
  if (erroring) return false;
  if (sharpV) {
    if constexpr (HasGoString<T>) {
      try {
        buf += std::string_view(v.GoString());
      } catch (...) {
        catchPanic("GoString", std::current_exception());
      }
      return true;
    }
    return false;
  }
  if constexpr (HasString<T>) {
    try {
      buf += std::string_view(v.String());
    } catch (...) {
      catchPanic("String", std::current_exception());
    }
    return true;
  } else if constexpr (HasError<T>) {
    try {
      buf += std::string_view(v.Error());
    } catch (...) {
      catchPanic("Error", std::current_exception());
    }
    return true;
  }
  return false;
}

template <class T>
bool Printer::printPlain(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    buf += "<nil>";
  } else if constexpr (std::is_same_v<U, bool>) {
    buf += v ? "true" : "false";
  } else if constexpr (std::is_same_v<U, char>) {
    addString(std::string_view(&v, 1));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    addInt(v);
  } else if constexpr (std::is_integral_v<U>) {
    addUint(v);
  } else if constexpr (std::is_same_v<U, float>) {
    addFloat(v, 32);
  } else if constexpr (std::is_floating_point_v<U>) {
    addFloat(static_cast<double>(v), 64);
  } else if constexpr (is_complex<U>::value) {
    addComplex(double(v.real()), double(v.imag()), sizeof(U) == 8 ? 32 : 64);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    addString(v ? std::string_view(v) : std::string_view());
  } else if constexpr (is_char_array<U>) {
    addString(charArrayText(v));
  } else if constexpr (is_text<U>) {
    addString(std::string_view(v));
  } else if constexpr (is_bytes<U>) {
    addBytes(v);
  } else {
    return false;
  }
  return true;
}

template <class T>
void Printer::printArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  if (printPlain(v)) return;
  if constexpr (is_variant<U>::value) {
    // A call's own value is the value held, as if it had been passed itself (inside a
    // container a variant is a holder, printed at the next depth).
    std::visit([&](const auto& x) { printArg(x); }, v);
  } else {
    if (handleMethods(v)) return;
    printVal(v, 0);
  }
}

template <class T>
void Printer::printVal(const T& v, int depth) {
  using U = std::remove_cvref_t<T>;
  if (depth > 0 && handleMethods(v)) return;
  const bool oldSharp = sharpV;
  if (printPlain(v)) return;
  if constexpr (is_vector<U>::value || is_array<U>::value || is_map<U>::value) {
    sharpV = !keeping_simple;
    constexpr bool isMap = is_map<U>::value;
    if (keeping_simple) {
      buf += '{';
      bool first = true;
      for (const auto& e : v) {
        if (!first) buf += ", ";
        first = false;
        if constexpr (isMap) {
          isKey = true;
          printVal(e.first, depth + 1);
          isKey = false;
          buf += ':';
          printVal(e.second, depth + 1);
        } else {
          printVal(e, depth + 1);
        }
      }
      buf += '}';
    } else {
      buf += TypeName<U>();
      if (std::size(v) == 0) {
        buf += "{}";
      } else {
        addOpener();
        std::size_t i = 0;
        for (const auto& e : v) {
          if (i > 0) addSeparator();
          addIndent(depth + 1);
          if constexpr (isMap) {
            isKey = true;
            printVal(e.first, depth + 1);
            isKey = false;
            buf += ": ";
            printVal(e.second, depth + 1);
          } else {
            addUint(i);
            buf += ": ";
            printVal(e, depth + 1);
          }
          ++i;
        }
        addSeparator();
        addIndent(depth);
        buf += '}';
      }
    }
  } else if constexpr (IsRecord<U>) {
    sharpV = !keeping_simple;
    if (keeping_simple) {
      buf += '{';
      bool first = true;
      v.ZuFields([&](const char*, const auto& f) {
        if (!first) buf += ", ";
        first = false;
        field(f, depth + 1);
      });
      buf += '}';
    } else {
      buf += U::ZuTypeName;
      addOpener();
      bool first = true;
      v.ZuFields([&](const char* name, const auto& f) {
        if (!first) addSeparator();
        first = false;
        addIndent(depth + 1);
        buf += name;
        buf += ": ";
        field(f, depth + 1);
      });
      addSeparator();
      addIndent(depth);
      buf += '}';
    }
  } else if constexpr (is_variant<U>::value) {
    sharpV = !keeping_simple;
    std::visit([&](const auto& x) { printVal(x, depth + 1); }, v);
  } else if constexpr (is_optional<U>::value) {
    sharpV = !keeping_simple;
    if (v.has_value()) {
      printVal(*v, depth + 1);
    } else {
      buf += sharpV ? TypeName<U>() + "(nil)" : std::string("<nil>");
    }
  } else if constexpr (std::is_pointer_v<U> || is_smart_ptr<U>::value) {
    using Target = std::remove_cv_t<
        std::conditional_t<std::is_pointer_v<U>, std::remove_pointer_t<U>, typename PointeeOf<U>::type>>;
    const void* addr = nullptr;
    if constexpr (std::is_function_v<Target>) {
      addr = reinterpret_cast<const void*>(v);
    } else if constexpr (std::is_pointer_v<U>) {
      addr = static_cast<const void*>(v);
    } else {
      addr = static_cast<const void*>(v.get());
    }
    if constexpr (!std::is_void_v<Target> && !std::is_function_v<Target>) {
      if constexpr (HasHook<Target>) {
        // A pointer borrows its target's hooks (the literal form only in the nested
        // style), before anything else; a null target prints as <nil>.
        constexpr bool hasText = HasString<Target> || HasError<Target>;
        if (!erroring && (sharpV ? HasGoString<Target> : hasText)) {
          if (addr == nullptr) {
            buf += "<nil>";
            return;
          }
          if (handleMethods(*v)) return;
        }
      }
    }
    if constexpr (is_vector<Target>::value || is_array<Target>::value || is_map<Target>::value ||
                  IsRecord<Target>) {
      if (!keeping_simple && depth == 0 && addr != nullptr) {
        sharpV = !keeping_simple;
        buf += '&';
        printVal(*v, depth + 1);
        sharpV = oldSharp;
        return;
      }
    }
    // A pointer to an object is in the nested style itself, like a container;
    // functions and raw addresses keep the style they are printed in.
    if constexpr (!std::is_void_v<Target> && !std::is_function_v<Target>) sharpV = !keeping_simple;
    addPointer(addr, TypeName<U>());
  } else {
    buf += '?';
    buf += TypeName<U>();
    buf += '?';
  }
  sharpV = oldSharp;
}

// Pooled printer records (buffers above 65536 bytes are not kept).
std::unique_ptr<Printer> newPrinter();
void renew(std::unique_ptr<Printer> p);
std::size_t PoolSize();  // for tests

}  // namespace print_detail

// The values in the simple layout, nothing between them.
template <class... A>
std::string Sprint(const A&... a) {
  auto p = print_detail::newPrinter();
  p->keeping_simple = true;
  (p->printArg(a), ...);
  std::string out = p->buf;
  print_detail::renew(std::move(p));
  return out;
}

// One value in the full layout.
template <class T>
std::string String(const T& v) {
  auto p = print_detail::newPrinter();
  p->printArg(v);
  std::string out = p->buf;
  print_detail::renew(std::move(p));
  return out;
}

// The values in the full layout separated by blanks, then Newline.
std::string SprintlnEnd(std::string body);
template <class... A>
std::string Sprintln(const A&... a) {
  auto p = print_detail::newPrinter();
  bool first = true;
  auto one = [&](const auto& x) {
    if (!first) p->buf += ' ';
    first = false;
    p->printArg(x);
  };
  (one(a), ...);
  std::string out = p->buf;
  print_detail::renew(std::move(p));
  return SprintlnEnd(std::move(out));
}

// Hands the text to the writer in one write; the write error is ignored.
// (A Writer and a File are sinks.)
void WriteTo(Sink& w, std::string_view text);
template <class... A>
void Fprint(Sink& w, const A&... a) { WriteTo(w, Sprint(a...)); }
template <class... A>
void Fprintln(Sink& w, const A&... a) { WriteTo(w, Sprintln(a...)); }

}  // namespace zu
