/*
 * The out-of-line half of the value printer: these methods append scalars, floats, complex
 * numbers, byte lists, texts and pointers to a Printer's buf while the header's templates walk a
 * value. A mutex-guarded pool recycles Printer records between calls. newPrinter takes one from
 * the pool or makes a new one, and renew clears it and puts it back. catchPanic writes an
 * exception thrown by a hook into the text rather than letting it leave the call.
 */
#include "zu/print.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "zu/init.h"

namespace zu::print_detail {

namespace {

// renew frees, rather than pools, a record whose buffer capacity is beyond this, so one large
// print does not keep its memory.
constexpr std::size_t kMaxPooledBuffer = 65536;

std::mutex poolMu;
std::vector<std::unique_ptr<Printer>>& pool() {
  // Never deleted, so the pool is still usable while static objects are being destroyed.
  static auto* p = new std::vector<std::unique_ptr<Printer>>();  // lives for the process
  return *p;
}

// Shortest text that reads back as the same value, %g style: exponent form when the
// decimal exponent is below -4 or at least 6.
std::string shortestFloat(double v, int bits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char sci[64];
  std::to_chars_result r = bits == 32 ? std::to_chars(sci, sci + sizeof sci, static_cast<float>(v),
                                                      std::chars_format::scientific)
                                      : std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  const std::size_t epos = s.find('e');
  int exp = 0;
  // Skips the 'e' and any '+'. Example: 123.5 gives "1.235e+02", exp 2, so the fixed form "123.5"
  // is returned; 1e6 gives exp 6 and stays "1e+06".
  std::from_chars(s.data() + epos + (s[epos + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(s);
  char fix[400];
  r = bits == 32 ? std::to_chars(fix, fix + sizeof fix, static_cast<float>(v), std::chars_format::fixed)
                 : std::to_chars(fix, fix + sizeof fix, v, std::chars_format::fixed);
  return std::string(fix, static_cast<std::size_t>(r.ptr - fix));
}

}  // namespace

void Printer::addCarriedInt(std::uint64_t magnitude, bool negative, int base) {
  // Room for 64 base-2 digits and a sign; the do-while writes "0" for zero.
  char digits[68];  // formed from the right
  std::size_t i = sizeof digits;
  do {
    const unsigned d = static_cast<unsigned>(magnitude % static_cast<unsigned>(base));
    digits[--i] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  if (negative) digits[--i] = '-';
  buf.append(digits + i, sizeof digits - i);
}

void Printer::addFloat(double v, int bits) { buf += shortestFloat(v, bits); }

void Printer::addComplex(double re, double im, int bits) {
  buf += '(';
  buf += shortestFloat(re, bits);
  const std::string i = shortestFloat(im, bits);
  // A non-negative imaginary part has no sign of its own: (1,2) prints "(1+2i)" and (1,-2) prints
  // "(1-2i)".
  if (i[0] != '+' && i[0] != '-') buf += '+';
  buf += i;
  buf += "i)";
}

void Printer::addBytes(std::span<const std::uint8_t> b) {
  if (!keeping_simple) buf += "[]byte";
  buf += '{';
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i > 0) buf += ", ";
    addUint(b[i]);
  }
  buf += '}';
}

void Printer::addString(std::string_view s) {
  if (!sharpV) {
    buf += s;
    return;
  }
  // Map keys in the nested style take backquotes, other texts double quotes; the text itself is
  // not escaped.
  const char q = isKey ? '`' : '"';
  buf += q;
  buf += s;
  buf += q;
}

void Printer::addPointer(const void* p, std::string_view typeName) {
  const auto u = reinterpret_cast<std::uintptr_t>(p);
  if (sharpV) {
    buf += '(';
    buf += typeName;
    buf += ")(";
    if (u == 0) {
      buf += "nil";
    } else {
      buf += "0x";
      addCarriedInt(u, false, 16);
    }
    buf += ')';
    return;
  }
  if (u == 0) {
    buf += "<nil>";
    return;
  }
  buf += "0x";
  addCarriedInt(u, false, 16);
}

void Printer::addIndent(int depth) { buf.append(static_cast<std::size_t>(depth) * 2, ' '); }

void Printer::addOpener() {
  buf += '{';
  buf += Newline;
}

void Printer::addSeparator() {
  buf += ',';
  buf += Newline;
}

void Printer::catchPanic(std::string_view hook, const std::exception_ptr& e) {
  // A hook that throws while a failure is already being printed is not caught a second time.
  if (panicking) std::rethrow_exception(e);
  const bool oldSharp = sharpV;
  // The message prints bare: "%!v(PANIC=String method: boom)".
  sharpV = false;
  buf += "%!v(PANIC=";
  buf += hook;
  buf += " method: ";
  panicking = true;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    printArg(std::string_view(ex.what()));
  } catch (const std::string& s) {
    printArg(s);
  } catch (const char* s) {
    printArg(s);
  } catch (...) {
    buf += "unknown failure";
  }
  panicking = false;
  buf += ')';
  sharpV = oldSharp;
}

std::unique_ptr<Printer> newPrinter() {
  {
    std::lock_guard lk(poolMu);
    auto& p = pool();
    if (!p.empty()) {
      std::unique_ptr<Printer> r = std::move(p.back());
      p.pop_back();
      return r;
    }
  }
  return std::make_unique<Printer>();
}

void renew(std::unique_ptr<Printer> p) {
  if (p->buf.capacity() > kMaxPooledBuffer) return;  // dropped
  p->buf.clear();
  p->sharpV = p->keeping_simple = p->isKey = p->panicking = p->erroring = false;
  std::lock_guard lk(poolMu);
  pool().push_back(std::move(p));
}

std::size_t PoolSize() {
  std::lock_guard lk(poolMu);
  return pool().size();
}

}  // namespace zu::print_detail

namespace zu {

std::string SprintlnEnd(std::string body) {
  body += Newline;
  return body;
}

}  // namespace zu
